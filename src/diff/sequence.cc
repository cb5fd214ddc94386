#include "diff/sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kMul = 293;

inline bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

[[noreturn]] void OutOfMemory() {
  std::fputs("out of memory!\n", stderr);
  std::abort();
}

// A hash of the bytes [p, q) taken eight at a time (the last few padded
// with zeros), for the plain line reader: a byte-at-a-time hash costs a
// multiply per byte, and the diffs of a submit or a merge hash every line
// of every text they compare.  Equal lines hash equal; Equal settles the
// rest.
inline uint32_t WordHash(const char* p, const char* q) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  uint64_t h = (uint64_t)(q - p) * kMix;
  for (; q - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMix;
    h ^= h >> 29;
  }
  if (p < q) {
    uint64_t w = 0;
    std::memcpy(&w, p, (size_t)(q - p));
    h = (h ^ w) * kMix;
    h ^= h >> 29;
  }
  return (uint32_t)(h ^ (h >> 32));
}

// Where a line beginning at p ends (one past its ending, or at end), for
// the readers that accept LF, CR and CR LF.  *body is set to the end of the
// text before the ending.
inline const char* LineEnd(const char* p, const char* end, const char** body) {
  const char* q = p;
  while (q < end && *q != '\n' && *q != '\r') q++;
  *body = q;
  if (q < end) {
    if (*q == '\r' && q + 1 < end && q[1] == '\n') return q + 2;
    return q + 1;
  }
  return q;
}

// The text of element i before its line ending.
inline void Body(const Sequence& s, int i, const char** b, const char** e) {
  const char* p = s.Data() + s.Start(i);
  const char* end = s.Data() + s.End(i);
  const char* q = end;
  if (q > p && q[-1] == '\n') q--;
  if (q > p && q[-1] == '\r') q--;
  *b = p;
  *e = q;
}

inline bool HasEnding(const Sequence& s, int i) {
  return s.End(i) > s.Start(i) && (s.Data()[s.End(i) - 1] == '\n' || s.Data()[s.End(i) - 1] == '\r');
}

class LineReader : public SeqReader {
 public:
  bool Equal(const Sequence& sa, int a, const Sequence& sb, int b) const override {
    int n = sa.End(a) - sa.Start(a);
    return n == sb.End(b) - sb.Start(b) &&
           std::memcmp(sa.Data() + sa.Start(a), sb.Data() + sb.Start(b), n) == 0;
  }
  void Load(Sequence* s) const override {
    const char* base = s->Data();
    const char* p = base;
    const char* end = base + s->Size();
    while (p < end) {
      const char* nl = (const char*)std::memchr(p, '\n', end - p);
      const char* q = nl ? nl + 1 : end;
      s->Add(WordHash(p, q), (uint32_t)(q - base));
      p = q;
    }
  }
};

class WordReader : public LineReader {
 public:
  void Load(Sequence* s) const override {
    const char* base = s->Data();
    const char* p = base;
    const char* end = base + s->Size();
    while (p < end) {
      uint32_t h = 0;
      const char* q = p;
      while (q < end) {
        unsigned char c = (unsigned char)*q++;
        h = h * kMul + c;
        if (IsSpace(c)) break;
      }
      s->Add(h, (uint32_t)(q - base));
      p = q;
    }
  }
};

class DifflReader : public SeqReader {
 public:
  bool Equal(const Sequence& sa, int a, const Sequence& sb, int b) const override {
    const char *pa, *ea, *pb, *eb;
    Body(sa, a, &pa, &ea);
    Body(sb, b, &pb, &eb);
    return ea - pa == eb - pb && std::memcmp(pa, pb, ea - pa) == 0 &&
           HasEnding(sa, a) == HasEnding(sb, b);
  }
  void Load(Sequence* s) const override {
    const char* base = s->Data();
    const char* p = base;
    const char* end = base + s->Size();
    while (p < end) {
      const char* body;
      const char* q = LineEnd(p, end, &body);
      uint32_t h = 0;
      for (const char* r = p; r < body; r++) h = h * kMul + (unsigned char)*r;
      if (q > body) h = h * kMul + '\n';
      s->Add(h, (uint32_t)(q - base));
      p = q;
    }
  }
};

// Steps through a line body yielding the bytes that count when runs of
// blanks are one space (squash) or nothing (drop), trailing blanks never.
class BlankCursor {
 public:
  BlankCursor(const char* p, const char* e, bool drop) : p_(p), e_(e), drop_(drop) {}
  // Next counted byte, or -1 at the end.
  int Next() {
    if (p_ < e_ && IsBlank((unsigned char)*p_)) {
      while (p_ < e_ && IsBlank((unsigned char)*p_)) p_++;
      if (p_ == e_) return -1;
      if (!drop_) return ' ';
    }
    if (p_ == e_) return -1;
    return (unsigned char)*p_++;
  }

 private:
  const char* p_;
  const char* e_;
  bool drop_;
};

class DiffbReader : public SeqReader {
 public:
  explicit DiffbReader(bool drop) : drop_(drop) {}
  bool Equal(const Sequence& sa, int a, const Sequence& sb, int b) const override {
    const char *pa, *ea, *pb, *eb;
    Body(sa, a, &pa, &ea);
    Body(sb, b, &pb, &eb);
    BlankCursor ca(pa, ea, drop_), cb(pb, eb, drop_);
    for (;;) {
      int x = ca.Next(), y = cb.Next();
      if (x != y) return false;
      if (x < 0) return true;
    }
  }
  void Load(Sequence* s) const override {
    const char* base = s->Data();
    const char* p = base;
    const char* end = base + s->Size();
    while (p < end) {
      const char* body;
      const char* q = LineEnd(p, end, &body);
      uint32_t h = 0;
      BlankCursor c(p, body, drop_);
      for (int x; (x = c.Next()) >= 0;) h = h * kMul + (uint32_t)x;
      s->Add(h, (uint32_t)(q - base));
      p = q;
    }
  }

 private:
  bool drop_;
};

}  // namespace

const SeqReader* SeqReader::ForKind(DiffSeqKind kind) {
  static const LineReader line;
  static const WordReader word;
  static const DifflReader eol;
  static const DiffbReader space(false);
  static const DiffbReader allSpace(true);
  switch (kind) {
    case DiffSeqKind::words: return &word;
    case DiffSeqKind::linesEol: return &eol;
    case DiffSeqKind::linesSpace: return &space;
    case DiffSeqKind::linesAllSpace: return &allSpace;
    case DiffSeqKind::lines: break;
  }
  return &line;
}

Sequence::Sequence(DiffSeqKind kind) : kind_(kind), reader_(SeqReader::ForKind(kind)) {
  offsets_.push_back(0);
}

void Sequence::LoadFile(const StrPtr& path, DiffFileReader* reader, Error* e) {
  path_.Set(path);
  reader->ReadAll(path, &own_, e);
  if (e->Test()) own_.Clear();
  data_.Set(own_);
  Cut();
}

void Sequence::LoadText(const StrPtr& text) {
  own_.Set(text);
  data_.Set(own_);
  Cut();
}

void Sequence::UseText(const StrPtr& text) {
  own_.Clear();
  data_.Set(text);
  Cut();
}

void Sequence::Cut() {
  hashes_.clear();
  offsets_.clear();
  grown_ = false;
  try {
    // A first guess of one element per 32 bytes, capped: past the cap the
    // first growth sizes the tables from the elements' average length, so
    // the tables follow the number of elements, not the size of the text.
    size_t room = std::min<size_t>((size_t)data_.Length() / 32, 1 << 16) + 200;
    hashes_.reserve(room);
    offsets_.reserve(room + 1);
    offsets_.push_back(0);
    reader_->Load(this);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

// The first growth guesses the final count from the average element length
// so far; later growths double.
void Sequence::Grow() {
  size_t cap = hashes_.capacity();
  size_t want = cap * 2;
  if (!grown_ && !hashes_.empty()) {
    size_t avg = offsets_.back() / hashes_.size();
    if (avg == 0) avg = 1;
    size_t guess = ((size_t)data_.Length() / 10 * 13) / avg;
    if (guess > cap) want = guess;
  }
  grown_ = true;
  hashes_.reserve(want);
  offsets_.reserve(want + 1);
}

void Sequence::Add(uint32_t hash, uint32_t end) {
  if (hashes_.size() == hashes_.capacity()) Grow();
  hashes_.push_back(hash);
  offsets_.push_back(end);
}
