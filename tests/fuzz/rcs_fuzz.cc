// Feeds arbitrary bytes to the RCS reader, checks out every revision it
// finds (reading in small blocks), and, for inputs that parse, checks a new
// head revision in and requires the writer's output to parse again.  Each
// step must end with a result or a message, never a crash; memory stays
// proportional to the input because check-out only references its lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lbr/rcsarchive.h"
#include "lbr/rcscheckout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RcsArchive a;
  Error e;
  if (!a.Parse((const char*)data, (long long)size, &e)) return 0;

  std::vector<StrBuf> revs;
  for (const auto& n : a.nodes) revs.emplace_back(n->rev);
  size_t tried = 0;
  for (const StrBuf& rev : revs) {
    if (++tried > 64) break;
    RcsCheckout co;
    Error ce;
    if (!co.Start(&a, rev, StrRef("fuzz,v"), &ce)) continue;
    char buf[512];
    long long total = 0;
    int n;
    while ((n = co.Read(buf, sizeof buf)) > 0) total += n;
    if (total > (long long)size) abort();  // content is made of input lines
  }

  if (size > 65536) return 0;
  Error ie;
  StrBuf rev(a.head.IsEmpty() ? StrRef("1.1") : StrRef(a.head));
  rev.Append(".1");  // on a branch: refused, or fine when head is a branch number
  a.Checkin(StrRef("1.99999"), StrRef("new\ncontent @\n"), StrRef("kx"), StrRef("Exp"), 1, StrRef("fuzz,v"), &ie);
  a.Checkin(rev, StrRef("x\n"), StrRef("kx"), StrRef("Exp"), 1, StrRef("fuzz,v"), &ie);
  StrBuf out;
  a.WriteTo(&out);
  RcsArchive again;
  Error pe;
  if (!again.Parse(out.Text(), out.Length(), &pe)) abort();  // our own output must read back
  return 0;
}
