// kxdiff_bench: runs one diff or merge on files, for timing beside peer
// tools.
//
//   kxdiff_bench diff FLAGS A B OUT        differences of A and B in the
//                                          form of FLAGS ("" normal) to OUT
//   kxdiff_bench merge BASE THEIRS YOURS OUT
//                                          merged text (texts tagged as
//                                          result) to OUT
// Exit status: 0 done, 2 failure (message on standard error).
#include <cstdio>
#include <cstring>
#include <memory>

#include "diff/diff.h"
#include "diff/merge.h"

namespace {

int Fail(const Error& e) {
  std::fprintf(stderr, "%s\n", e.Text().Text());
  return 2;
}

int RunDiff(char** argv) {
  DiffFlags f = ParseDiffFlags(argv[0]);
  Error e;
  Diff d;
  d.SetOutput(StrRef(argv[3]), &e);
  if (e.Test()) return Fail(e);
  d.DiffFiles(StrRef(argv[1]), StrRef(argv[2]), f, &e);
  if (e.Test()) return Fail(e);
  d.Print(f, &e);
  d.Close(&e);
  return e.Test() ? Fail(e) : 0;
}

int RunMerge(char** argv) {
  Error e;
  Merge m;
  m.Load(StrRef(argv[0]), StrRef(argv[1]), StrRef(argv[2]), DiffFlags(), 0, &e);
  if (e.Test()) return Fail(e);
  DiffFileOutput out;
  out.Open(StrRef(argv[3]), &e);
  if (e.Test()) return Fail(e);
  char buf[4096];
  int len, tag;
  while ((tag = m.Read(buf, sizeof buf, &len)) != 0)
    if (tag & MergeBitResult) out.Write(buf, len, &e);
  out.Close(&e);
  return e.Test() ? Fail(e) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && !std::strcmp(argv[1], "diff")) return RunDiff(argv + 2);
  if (argc == 6 && !std::strcmp(argv[1], "merge")) return RunMerge(argv + 2);
  std::fprintf(stderr,
               "usage: kxdiff_bench diff FLAGS A B OUT\n"
               "       kxdiff_bench merge BASE THEIRS YOURS OUT\n");
  return 2;
}
