/*
 * Parses one side of a map line into tokens, and records the literal prefix before the first
 * wildcard and the literal tail after the last. Match uses these to reject most paths cheaply
 * before a backtracking walk fills the per-slot captures. Expand and ExpandWith write another half
 * from those captures, and Validate checks the wildcard rules on the token list.
 */
#include "map/maphalf.h"

#include "map/msgmap.h"
#include "support/error.h"

void MapHalf::Set(const StrPtr& text) {
  text_.Set(text);
  toks_.clear();
  const char* s = text_.Text();
  int n = text_.Length();
  int stars = 0, dots = 0;
  wildCount_ = 0;
  for (int i = 0; i < n;) {
    // By default each byte is a one-byte literal at offset i.
    MapToken t{mtCHAR, 0, s[i], i, 1};
    if (s[i] == '/') {
      t.kind = mtSLASH;
    } else if (s[i] == '.' && i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.') {
      int slot = kMapDotsSlot + dots++;
      // The slot is capped at 255 to fit the field; such high slots fail Validate and are never
      // recorded.
      t = MapToken{mtDOTS, (unsigned char)(slot > 255 ? 255 : slot), 0, i, 3};
    } else if (s[i] == '*') {
      int slot = kMapStarSlot + stars++;
      t = MapToken{mtSTAR, (unsigned char)(slot > 255 ? 255 : slot), 0, i, 1};
    } else if (s[i] == '%' && i + 2 < n && s[i + 1] == '%' && s[i + 2] >= '0' && s[i + 2] <= '9') {
      // The digit is the slot, so "%%3" uses slot 3, and a repeated "%%3" shares that slot.
      t = MapToken{mtPERC, (unsigned char)(s[i + 2] - '0'), 0, i, 3};
    }
    if (MapIsWild(t.kind)) wildCount_++;
    toks_.push_back(t);
    i += t.len;
  }
  toks_.push_back(MapToken{mtEOS, 0, 0, n, 0});

  int nt = (int)toks_.size() - 1;
  fixedLen_ = 0;
  while (fixedLen_ < nt && !MapIsWild(toks_[fixedLen_].kind)) fixedLen_++;
  tailStart_ = nt;
  while (tailStart_ > fixedLen_ && !MapIsWild(toks_[tailStart_ - 1].kind)) tailStart_--;
}

bool MapHalf::Match(const StrPtr& path, MapParams* params) const {
  const char* s = path.Text();
  int n = path.Length();
  // Each literal token stands for one byte, so prefix token i is compared with path byte i.
  if (n < fixedLen_) return false;
  const MapToken* tk = toks_.data();
  for (int i = 0; i < fixedLen_; i++)
    if (!MapCharEq(tk[i].ch, s[i])) return false;
  if (!wildCount_) return n == fixedLen_;

  int nt = (int)toks_.size() - 1;
  int tailLen = nt - tailStart_;
  // The tailLen literals after the last wildcard must equal the last tailLen bytes of the path.
  if (n - fixedLen_ < tailLen) return false;
  for (int k = 0; k < tailLen; k++)
    if (!MapCharEq(tk[tailStart_ + k].ch, s[n - tailLen + k])) return false;

  // Backtracking walk: one point per wildcard entered, captures longest
  // first, shortened one byte at a time.
  struct Point { int tok, start, end; };
  // One point per wildcard is entered. Up to 24 fit in the local array; more use the heap.
  Point local[24];
  std::vector<Point> heap;
  Point* stack = local;
  if (wildCount_ > 24) {
    heap.resize(wildCount_);
    stack = heap.data();
  }
  int sp = 0;
  int t = fixedLen_, pos = fixedLen_;
  for (;;) {
    const MapToken& k = tk[t];
    if (k.kind == mtEOS) {
      // At the end, the match succeeds only if the whole path is used; otherwise it falls through
      // to backtracking.
      if (pos == n) break;
    } else if (!MapIsWild(k.kind)) {
      if (pos < n && MapCharEq(k.ch, s[pos])) {
        t++;
        pos++;
        continue;
      }
    } else {
      // Captures are greedy: "..." runs up to the known tail, and "*" or "%%d" runs up to the next
      // "/".
      int end = pos;
      if (k.kind == mtDOTS) {
        end = n - tailLen;  // the tail is already known to match
        if (end < pos) end = pos;
      } else {
        while (end < n && s[end] != '/') end++;
      }
      stack[sp++] = Point{t, pos, end};
      t++;
      pos = end;
      continue;
    }
    // Backtrack: shorten the most recent capture that can shrink.
    bool resumed = false;
    // Points whose capture is already empty are popped. The newest capture that can still shrink
    // loses one byte, and the walk resumes after it.
    while (sp > 0) {
      Point& b = stack[sp - 1];
      if (b.end > b.start) {
        b.end--;
        // Skip ends where the next literal cannot match.
        const MapToken& nx = tk[b.tok + 1];
        // When a literal follows the wildcard, ends are skipped until that literal could match at
        // b.end.
        if (nx.kind == mtCHAR || nx.kind == mtSLASH)
          while (b.end > b.start && !MapCharEq(nx.ch, s[b.end])) b.end--;
        t = b.tok + 1;
        pos = b.end;
        resumed = true;
        break;
      }
      sp--;
    }
    // Every capture is exhausted, so no match is possible.
    if (!resumed) return false;
  }
  // Slots not used by this half are left as they were in params.
  if (params) {
    for (int i = 0; i < sp; i++) {
      int slot = tk[stack[i].tok].slot;
      if (slot < kMapSlots) {
        params->start[slot] = stack[i].start;
        params->end[slot] = stack[i].end;
      }
    }
  }
  return true;
}

void MapHalf::Expand(const StrPtr& from, const MapParams& params, StrBuf* out) const {
  out->Clear();
  for (const MapToken& t : toks_) {
    if (t.kind == mtEOS) break;
    if (!MapIsWild(t.kind)) {
      out->Append(t.ch);
    } else if (t.slot < kMapSlots) {
      // A capture outside `from` adds nothing, as if it were empty.
      int a = params.start[t.slot], b = params.end[t.slot];
      if (a >= 0 && b >= a && b <= from.Length()) out->Append(from.Text() + a, b - a);
    }
  }
  out->Terminate();
}

void MapHalf::ExpandWith(const StrBuf* captures, StrBuf* out) const {
  out->Clear();
  for (const MapToken& t : toks_) {
    if (t.kind == mtEOS) break;
    if (!MapIsWild(t.kind))
      out->Append(t.ch);
    else if (t.slot < kMapSlots)
      out->Append(captures[t.slot]);
  }
  out->Terminate();
}

int MapHalf::SortCompare(const MapHalf& o) const {
  const MapToken* a = toks_.data();
  const MapToken* b = o.toks_.data();
  bool fold = StrPtr::CaseMode() != 0;
  for (;; a++, b++) {
    bool la = a->kind == mtCHAR || a->kind == mtSLASH;
    bool lb = b->kind == mtCHAR || b->kind == mtSLASH;
    if (!la && !lb) return 0;
    if (!la) return -1;
    if (!lb) return 1;
    int x = (unsigned char)a->ch, y = (unsigned char)b->ch;
    if (fold) {
      x = StrPtr::FoldChar(x);
      y = StrPtr::FoldChar(y);
    }
    // The result is the byte difference, after folding when the case mode is not 0.
    if (x != y) return x - y;
  }
}

bool MapHalf::IsTrailingDotsOnly() const {
  int nt = TokenCount();
  if (wildCount_ != 1 || nt < 2) return false;
  const MapToken& last = toks_[nt - 1];
  const MapToken& before = toks_[nt - 2];
  return last.kind == mtDOTS &&
         (before.kind == mtSLASH || (before.kind == mtCHAR && before.ch == '\\'));
}

// The search starts at the first wildcard, so slashes in the prefix do not count.
bool MapHalf::MatchesBelowPrefix() const {
  for (int i = fixedLen_; i < TokenCount(); i++)
    if (toks_[i].kind == mtSLASH || toks_[i].kind == mtDOTS) return true;
  return false;
}

bool MapHalf::Validate(unsigned* used, Error* e) const {
  unsigned set = 0;
  bool prevWild = false;
  for (const MapToken& t : toks_) {
    if (t.kind == mtEOS) break;
    bool wild = MapIsWild(t.kind);
    if (t.kind == mtSTAR && t.slot >= kMapDotsSlot) {
      e->Set(MsgMap::TooManyStars) << text_;
      return false;
    }
    // Each "*" gets its own slot, so only a repeated "%%d" can trip this check.
    if ((t.kind == mtSTAR || t.kind == mtPERC) && (set & (1u << t.slot))) {
      e->Set(MsgMap::DuplicateWild) << text_;
      return false;
    }
    // Slots 20 to 22 allow at most three "..." in a half.
    if (t.kind == mtDOTS && t.slot > kMapDotsSlot + 2) {
      e->Set(MsgMap::TooManyDots) << text_;
      return false;
    }
    // Two adjacent wildcards, such as "*..." or "%%1*", are rejected.
    if (wild && prevWild) {
      e->Set(MsgMap::Juxtaposed) << text_;
      return false;
    }
    if (wild) set |= 1u << t.slot;
    prevWild = wild;
  }
  if (used) *used = set;
  return true;
}
