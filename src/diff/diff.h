// Diff: compares two files and prints their differences in one of six
// forms (normal, context, unified, RCS edit script, HTML, summary).
//
// Use: set the output (a named file or a caller's DiffOutput), run DiffFiles
// (or DiffTexts), then Print, then Close.  The Diff owns the two sequences
// and the analysis; the caller's DiffOutput is borrowed.
//
// Line-end mode for printed element text: 0 raw; 1 each CR printed as LF;
// 2 and 3 CR LF printed as LF.  `fast` lowers the search budget (used for
// archive deltas, where a short script matters less than time).
//
// Forms, for each gap between consecutive snakes s and t (A lines
// s.u+1..t.x, B lines s.v+1..t.y, counted from 1):
//   normal   "Ac B" / "Ad b" / "aA B" headers, "< " and "> " lines, "---".
//   context  hunks of gaps joined across at most 2K equal lines, each
//            "***************", "*** a,b ****", the A side ("  " context,
//            "! " changed, "- " deleted), "--- c,d ----", the B side ("+ "
//            added).
//   unified  "@@ -a,n +c,m @@", " " context, "-" and "+" lines.
//   rcs      "dL N" for deleted lines, "aL N" and the added lines raw.
//   html     common text, then <font color=red>A</font><font color=blue>B
//            </font> for each gap (words).
//   summary  chunk and line counts of additions, deletions and changes.
// A printed line whose element lacks a line ending (the last line of a
// file) is followed by a newline and "\ No newline at end of file" in the
// normal, context and unified forms, so that the output stays parseable.
#pragma once

#include <cstring>
#include <memory>

#include "diff/analysis.h"
#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"

class Diff {
 public:
  Diff();
  ~Diff();
  Diff(const Diff&) = delete;
  Diff& operator=(const Diff&) = delete;

  void SetFast(bool fast) { fast_ = fast; }
  void SetLineEndMode(int mode) { lineEndMode_ = mode; }

  // Output to a file created for binary write ("-" is standard output);
  // failure: system error "write" with the path.
  void SetOutput(const StrPtr& path, Error* e);
  // Output to the caller's stream (not owned).
  void SetOutput(DiffOutput* out);

  // Reads both files as sequences of the flags' kind and analyses them.
  // A file that cannot be read gives its system error and no analysis.
  void DiffFiles(const StrPtr& fileA, const StrPtr& fileB, const DiffFlags& flags,
                 DiffFileReader* reader, Error* e);
  void DiffFiles(const StrPtr& fileA, const StrPtr& fileB, const DiffFlags& flags, Error* e) {
    DiffFiles(fileA, fileB, flags, DefaultDiffFileReader(), e);
  }
  // The same for contents already in memory (copied).
  void DiffTexts(const StrPtr& textA, const StrPtr& textB, const DiffFlags& flags);
  // The same without copying: the texts must outlive the Diff.
  void DiffInPlace(const StrPtr& textA, const StrPtr& textB, const DiffFlags& flags);

  // Prints the differences in the flags' form.
  void Print(const DiffFlags& flags, Error* e);
  // Flushes and closes the output; a write failure is system error "write"
  // with argument "diff".
  void Close(Error* e);

  const Sequence* A() const { return a_.get(); }
  const Sequence* B() const { return b_.get(); }
  const DiffAnalysis* Analysis() const { return analysis_.get(); }
  // True when the analysis found at least one difference.
  bool Differs() const;

 private:
  void PrintNormal(Error* e);
  void PrintContext(int k, Error* e);
  void PrintUnified(int k, Error* e);
  void PrintRcs(Error* e);
  void PrintHtml(Error* e);
  void PrintSummary(Error* e);

  // Elements [from, to) of s, each preceded by prefix (may be empty).
  void Lines(const Sequence& s, int from, int to, const char* prefix, bool mark, Error* e);
  void Text(const char* p, int n, Error* e);
  void Put(const char* s, Error* e) { Emit(s, (int)std::strlen(s), e); }
  void Emit(const char* p, int n, Error* e);
  void Flush(Error* e);
  // Index of the last gap of the hunk that starts at gap g.
  size_t HunkEnd(size_t g, int k) const;

  std::unique_ptr<Sequence> a_, b_;
  std::unique_ptr<DiffAnalysis> analysis_;
  std::unique_ptr<DiffFileOutput> ownOut_;
  DiffOutput* out_ = nullptr;
  StrBuf pending_;
  bool fast_ = false;
  int lineEndMode_ = 0;
};
