// File arguments with their revision specifications: the input's lines are
// command arguments.  Each is split by the four-state parser; what parses
// must name its path up to the first # or @, and the specs written back
// ("path" + lo + "," + hi) must parse to the same specs.  The lines go
// through the per-command rules and the six-spec limit for each rule, and
// the bounds of every parsed argument are taken over a few revisions
// (no tables: names, #have and labels select nothing) and must stay
// within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dm/files/dmrevspec.h"
#include "support/error.h"

namespace {

bool SameSpec(const DmRevSpec& a, const DmRevSpec& b) {
  return a.mark == b.mark && a.op == b.op && a.kind == b.kind && a.value == b.value &&
         a.name == b.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<StrRef> lines;
  const char* p = (const char*)data;
  const char* end = p + size;
  while (p < end && lines.size() < 16) {
    const char* q = p;
    while (q < end && *q != '\n') q++;
    lines.emplace_back(p, (int)(q - p));
    p = q < end ? q + 1 : end;
  }
  const std::vector<DmRevInfo> revs = {{1, 3, 1000}, {2, 7, 2000}, {3, 7, 2000}, {5, 12, 86400}};
  DmRevTables tables;
  for (const StrRef& line : lines) {
    DmFileArg a;
    Error e;
    if (!DmParseFileArg(line, &a, &e)) {
      if (!e.Test()) abort();  // a refusal always says why
      continue;
    }
    if (a.specs < 0 || a.specs > 2 || a.path.Length() > line.Length() ||
        memcmp(a.path.Text(), line.Text(), a.path.Length()) != 0 ||
        memchr(a.path.Text(), '#', a.path.Length()) || memchr(a.path.Text(), '@', a.path.Length()))
      abort();
    if (a.specs == 0 && a.path.Length() != line.Length()) abort();
    if (a.HasRev()) {
      StrBuf again(a.path);
      if (a.IsRange()) again << a.lo.text << ",";
      again << a.hi.text;
      DmFileArg b;
      Error be;
      if (!DmParseFileArg(again, &b, &be) || b.specs != a.specs || !SameSpec(a.hi, b.hi) ||
          (a.IsRange() && !SameSpec(a.lo, b.lo)))
        abort();
    }
    int lo = -1, hi = -1;
    DmRevBounds(a, revs, StrRef("//depot/f"), tables, &lo, &hi, &e);
    if (hi < 0 || hi > 5 || lo < 1) abort();
  }
  for (DmRevAllowed allowed : {DM_REV_NONE, DM_REV_SINGLE, DM_REV_RANGE}) {
    std::vector<DmFileArg> out;
    Error e;
    if (!DmParseFileArgs((int)lines.size(), lines.data(), allowed, &out, &e)) {
      if (!e.Test()) abort();
      continue;
    }
    int specs = 0;
    for (const DmFileArg& a : out) {
      specs += a.specs;
      if ((allowed == DM_REV_NONE && a.HasRev()) || (allowed == DM_REV_SINGLE && a.IsRange()))
        abort();
    }
    if (out.size() != lines.size() || specs > kDmMaxRevSpecs) abort();
  }
  return 0;
}
