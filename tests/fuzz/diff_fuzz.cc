// The diff engine's readers and printers and the three-way merge: the
// first byte picks diff flags, the rest is cut at two NUL bytes into base,
// theirs and yours (a missing part is empty).  Every pair is diffed in
// each output form and the three are merged to the end.  Texts are capped
// at a few kilobytes each: the engine's worst case is quadratic by design.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diff/diff.h"
#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "diff/merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 12000) return 0;
  static const char* const kFlags[] = {"", "n", "c", "u", "s", "b", "w", "l", "c3", "u0", "h",
                                       "db", "dw", "dl", "ub", "cw"};
  DiffFlags flags = ParseDiffFlags(kFlags[data[0] % 16]);
  const char* p = (const char*)data + 1;
  const char* end = (const char*)data + size;
  StrRef part[3];
  for (int i = 0; i < 3; i++) {
    const char* nul = p < end ? (const char*)std::memchr(p, 0, (size_t)(end - p)) : nullptr;
    const char* stop = nul ? nul : end;
    part[i] = StrRef(p, (int)(stop - p));
    p = stop < end ? stop + 1 : end;
  }
  for (int a = 0; a < 3; a++) {
    Diff diff;
    StrBuf out;
    DiffBufferOutput sink(&out);
    diff.SetOutput(&sink);
    diff.DiffTexts(part[a], part[(a + 1) % 3], flags);
    Error e;
    diff.Print(flags, &e);
    diff.Close(&e);
  }
  Merge m;
  m.LoadTexts(part[0], part[1], part[2], flags, data[0] >> 4 & 3);
  char buf[512];
  int len = 0;
  for (int guard = 0; guard < 1000000 && m.Read(buf, sizeof buf, &len) != 0; guard++) {
  }
  return 0;
}
