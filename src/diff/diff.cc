/*
 * Turns a DiffAnalysis snake list into text in six forms. DiffFiles, DiffTexts or DiffInPlace
 * builds the two Sequences and the analysis. Print then picks a printer, and each printer walks
 * pairs of consecutive snakes, treating the space between them as a gap. Element text goes through
 * Lines and Text, which add prefixes, translate line ends and add end-of-file markers, and Emit
 * batches it in pending_. An output must be set before Print, or it reports NoOutput, and Close
 * writes what is still pending.
 */
#include "diff/diff.h"

#include "diff/msgdiff.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kFlushAt = 65536;
constexpr int kTextBlock = 1024;
const char kNoNewline[] = "\\ No newline at end of file\n";
}  // namespace

Diff::Diff() = default;
// Errors are dropped here, so a Diff destroyed without Close still flushes its pending text.
Diff::~Diff() {
  Error ignored;
  Close(&ignored);
}

void Diff::SetOutput(const StrPtr& path, Error* e) {
  ownOut_ = std::make_unique<DiffFileOutput>();
  ownOut_->Open(path, e);
  // On failure ownOut_ stays allocated but out_ is null, so Print reports NoOutput and Close does
  // nothing.
  out_ = e->Test() ? nullptr : ownOut_.get();
}

void Diff::SetOutput(DiffOutput* out) {
  ownOut_.reset();
  out_ = out;
}

void Diff::DiffFiles(const StrPtr& fileA, const StrPtr& fileB, const DiffFlags& flags,
                     DiffFileReader* reader, Error* e) {
  // Cleared first so that a file that fails to load leaves no analysis: Print then prints nothing
  // and Differs returns false.
  analysis_.reset();
  a_ = std::make_unique<Sequence>(flags.kind);
  b_ = std::make_unique<Sequence>(flags.kind);
  a_->LoadFile(fileA, reader, e);
  if (e->Test()) return;
  b_->LoadFile(fileB, reader, e);
  if (e->Test()) return;
  analysis_ = std::make_unique<DiffAnalysis>(a_.get(), b_.get(), fast_);
}

void Diff::DiffTexts(const StrPtr& textA, const StrPtr& textB, const DiffFlags& flags) {
  a_ = std::make_unique<Sequence>(flags.kind);
  b_ = std::make_unique<Sequence>(flags.kind);
  a_->LoadText(textA);
  b_->LoadText(textB);
  analysis_ = std::make_unique<DiffAnalysis>(a_.get(), b_.get(), fast_);
}

void Diff::DiffInPlace(const StrPtr& textA, const StrPtr& textB, const DiffFlags& flags) {
  a_ = std::make_unique<Sequence>(flags.kind);
  b_ = std::make_unique<Sequence>(flags.kind);
  a_->UseText(textA);
  b_->UseText(textB);
  analysis_ = std::make_unique<DiffAnalysis>(a_.get(), b_.get(), fast_);
}

// Two or more snakes mean at least one gap between them.
bool Diff::Differs() const { return analysis_ && analysis_->Snakes().size() > 1; }

void Diff::Print(const DiffFlags& flags, Error* e) {
  if (!analysis_) return;
  if (!out_) {
    e->Set(MsgDiff::NoOutput);
    return;
  }
  switch (flags.form) {
    case DiffForm::normal: PrintNormal(e); break;
    case DiffForm::context: PrintContext(flags.ContextLines(), e); break;
    case DiffForm::unified: PrintUnified(flags.ContextLines(), e); break;
    case DiffForm::rcs: PrintRcs(e); break;
    case DiffForm::html: PrintHtml(e); break;
    case DiffForm::summary: PrintSummary(e); break;
  }
}

void Diff::Close(Error* e) {
  if (!out_) return;
  Flush(e);
  out_->Close(e);
  out_ = nullptr;
  ownOut_.reset();
}

void Diff::Emit(const char* p, int n, Error* e) {
  pending_.Append(p, n);
  // Batches small writes; Flush runs once 64 KiB is pending, and errors collect in e.
  if (pending_.Length() >= kFlushAt) Flush(e);
}

void Diff::Flush(Error* e) {
  if (out_ && pending_.Length()) out_->Write(pending_.Text(), pending_.Length(), e);
  // Pending text is cleared even when there is no output, so it is discarded.
  pending_.Clear();
}

// Copies element text in blocks, translating line ends for modes 1-3.
void Diff::Text(const char* p, int n, Error* e) {
  if (lineEndMode_ == 0) {
    Emit(p, n, e);
    return;
  }
  char block[kTextBlock];
  int used = 0;
  for (int i = 0; i < n; i++) {
    char c = p[i];
    // Mode 1 turns "a\rb" into "a\nb". Modes 2 and 3 drop a CR only when an LF follows within the
    // same element, so a lone CR passes through unchanged.
    if (c == '\r') {
      if (lineEndMode_ == 1) c = '\n';
      else if (i + 1 < n && p[i + 1] == '\n') continue;  // CR LF -> LF
    }
    block[used++] = c;
    // Text is copied in 1 KiB blocks so that no element, however long, needs its own allocation.
    if (used == kTextBlock) Emit(block, used, e), used = 0;
  }
  if (used) Emit(block, used, e);
}

void Diff::Lines(const Sequence& s, int from, int to, const char* prefix, bool mark, Error* e) {
  for (int i = from; i < to; i++) {
    if (*prefix) Put(prefix, e);
    int start = s.Start(i), end = s.End(i);
    Text(s.Data() + start, end - start, e);
    // Readers of kinds 2-4 accept a lone CR as a line ending too.
    char last = end > start ? s.Data()[end - 1] : '\n';
    // In mode 1 a trailing CR is printed as LF, so it counts as a line ending for every kind.
    bool crEnds = lineEndMode_ == 1 || (s.Kind() != DiffSeqKind::lines && s.Kind() != DiffSeqKind::words);
    if (mark && last != '\n' && !(last == '\r' && crEnds)) {
      Put("\n", e);
      Put(kNoNewline, e);
    }
  }
}

namespace {
// "%d" or "%d,%d" for lines first..last (1-based).
void Range(char* buf, size_t n, int first, int last) {
  // An empty range, where first == last + 1, prints the line before it. For example, Range(5, 4)
  // gives "4", and Range(3, 5) gives "3,5".
  if (last > first) std::snprintf(buf, n, "%d,%d", first, last);
  else std::snprintf(buf, n, "%d", last);
}
}  // namespace

void Diff::PrintNormal(Error* e) {
  const std::vector<Snake>& sn = analysis_->Snakes();
  char ra[32], rb[32], line[80];
  for (size_t i = 0; i + 1 < sn.size(); i++) {
    const Snake& s = sn[i];
    const Snake& t = sn[i + 1];
    // Example: s.u=2, t.x=4, s.v=2, t.y=3 gives "3,4c3". Removing the B line gives "3,4d2", and
    // removing the A lines gives "2a3".
    bool hasA = t.x > s.u, hasB = t.y > s.v;
    Range(ra, sizeof ra, s.u + 1, t.x);
    Range(rb, sizeof rb, s.v + 1, t.y);
    if (hasA && hasB) std::snprintf(line, sizeof line, "%sc%s\n", ra, rb);
    else if (hasA) std::snprintf(line, sizeof line, "%sd%d\n", ra, s.v);
    else if (hasB) std::snprintf(line, sizeof line, "%da%s\n", s.u, rb);
    else continue;
    Put(line, e);
    Lines(*a_, s.u, t.x, "< ", true, e);
    if (hasA && hasB) Put("---\n", e);
    Lines(*b_, s.v, t.y, "> ", true, e);
  }
}

size_t Diff::HunkEnd(size_t g, int k) const {
  const std::vector<Snake>& sn = analysis_->Snakes();
  // The loop stops while a gap still follows, so the final snake is never absorbed.
  while (g + 2 < sn.size()) {
    const Snake& next = sn[g + 1];
    // A snake with more than 2k equal lines ends the hunk. With k=3, a 6-line snake joins two gaps
    // into one hunk, but a 7-line snake does not.
    if (next.u - next.x > 2 * k) break;
    g++;
  }
  return g;
}

void Diff::PrintContext(int k, Error* e) {
  const std::vector<Snake>& sn = analysis_->Snakes();
  const int na = a_->Count(), nb = b_->Count();
  char line[96];
  for (size_t g = 0; g + 1 < sn.size();) {
    size_t h = HunkEnd(g, k);
    const Snake& first = sn[g];
    const Snake& last = sn[h + 1];
    // The window runs from k lines before the hunk's first gap to k lines after its last gap,
    // clamped to the sequence bounds.
    int a0 = std::max(0, first.u - k), a1 = std::min(na, last.x + k);
    int b0 = std::max(0, first.v - k), b1 = std::min(nb, last.y + k);
    Put("***************\n", e);
    std::snprintf(line, sizeof line, "*** %d,%d ****\n", a0 + 1, a1);
    Put(line, e);
    int pos = a0;
    for (size_t i = g; i <= h; i++) {
      const Snake& s = sn[i];
      const Snake& t = sn[i + 1];
      Lines(*a_, pos, s.u, "  ", true, e);
      // A gap with lines on both sides is a change ("! "); one with A lines only is a deletion.
      Lines(*a_, s.u, t.x, t.y > s.v ? "! " : "- ", true, e);
      pos = t.x;
    }
    Lines(*a_, pos, a1, "  ", true, e);
    std::snprintf(line, sizeof line, "--- %d,%d ----\n", b0 + 1, b1);
    Put(line, e);
    pos = b0;
    for (size_t i = g; i <= h; i++) {
      const Snake& s = sn[i];
      const Snake& t = sn[i + 1];
      Lines(*b_, pos, s.v, "  ", true, e);
      Lines(*b_, s.v, t.y, t.x > s.u ? "! " : "+ ", true, e);
      pos = t.y;
    }
    Lines(*b_, pos, b1, "  ", true, e);
    // The next hunk starts at the gap after this hunk's last.
    g = h + 1;
  }
}

void Diff::PrintUnified(int k, Error* e) {
  const std::vector<Snake>& sn = analysis_->Snakes();
  const int na = a_->Count(), nb = b_->Count();
  char line[96];
  for (size_t g = 0; g + 1 < sn.size();) {
    size_t h = HunkEnd(g, k);
    const Snake& first = sn[g];
    const Snake& last = sn[h + 1];
    int a0 = std::max(0, first.u - k), a1 = std::min(na, last.x + k);
    int b0 = std::max(0, first.v - k), b1 = std::min(nb, last.y + k);
    // A side showing no lines is numbered by the line before it.
    std::snprintf(line, sizeof line, "@@ -%d,%d +%d,%d @@\n", a1 > a0 ? a0 + 1 : a0, a1 - a0,
                  b1 > b0 ? b0 + 1 : b0, b1 - b0);
    Put(line, e);
    int pos = a0;
    for (size_t i = g; i <= h; i++) {
      const Snake& s = sn[i];
      const Snake& t = sn[i + 1];
      // Context lines between gaps are taken from A; each gap prints its A lines, then its B
      // lines.
      Lines(*a_, pos, s.u, " ", true, e);
      Lines(*a_, s.u, t.x, "-", true, e);
      Lines(*b_, s.v, t.y, "+", true, e);
      pos = t.x;
    }
    Lines(*a_, pos, a1, " ", true, e);
    g = h + 1;
  }
}

void Diff::PrintRcs(Error* e) {
  const std::vector<Snake>& sn = analysis_->Snakes();
  char line[64];
  for (size_t i = 0; i + 1 < sn.size(); i++) {
    const Snake& s = sn[i];
    const Snake& t = sn[i + 1];
    if (t.x > s.u) {
      // "d" gives the 1-based first deleted line of A and the count.
      std::snprintf(line, sizeof line, "d%d %d\n", s.u + 1, t.x - s.u);
      Put(line, e);
    }
    if (t.y > s.v) {
      // "a" gives the A line after which the B lines go, numbered in the original A, followed by
      // the raw lines with no marker.
      std::snprintf(line, sizeof line, "a%d %d\n", t.x, t.y - s.v);
      Put(line, e);
      Lines(*b_, s.v, t.y, "", false, e);
    }
  }
}

void Diff::PrintHtml(Error* e) {
  const std::vector<Snake>& sn = analysis_->Snakes();
  for (size_t i = 0; i < sn.size(); i++) {
    const Snake& s = sn[i];
    // Each snake's common text is printed from A; the final snake has no gap after it.
    Lines(*a_, s.x, s.u, "", false, e);
    if (i + 1 == sn.size()) break;
    const Snake& t = sn[i + 1];
    Put("<font color=red>", e);
    Lines(*a_, s.u, t.x, "", false, e);
    Put("</font><font color=blue>", e);
    Lines(*b_, s.v, t.y, "", false, e);
    Put("</font>", e);
  }
}

void Diff::PrintSummary(Error* e) {
  const std::vector<Snake>& sn = analysis_->Snakes();
  long long addC = 0, addL = 0, delC = 0, delL = 0, chC = 0, chA = 0, chB = 0;
  for (size_t i = 0; i + 1 < sn.size(); i++) {
    int da = sn[i + 1].x - sn[i].u, db = sn[i + 1].y - sn[i].v;
    // A gap with lines on both sides is counted as one change, summing each side's lines.
    if (da && db) chC++, chA += da, chB += db;
    else if (da) delC++, delL += da;
    else if (db) addC++, addL += db;
  }
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "add %lld chunks %lld lines\ndeleted %lld chunks %lld lines\n"
                "changed %lld chunks %lld / %lld lines\n",
                addC, addL, delC, delL, chC, chA, chB);
  Put(buf, e);
}
