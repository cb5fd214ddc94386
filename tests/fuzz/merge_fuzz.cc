// Feeds arbitrary bytes to kx's merge assembly as the pieces a server
// streams during a resolve (client-WriteMerge "bits" and "data"): each
// piece is one byte of bits, one byte of length and that many bytes of
// text.  Whatever arrives, the legs are the concatenation of the pieces
// tagged for them, and the result holds every result piece outside
// conflicts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mergeassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MergeAssembler m("base", "theirs", "yours", data[0] & 1);
  std::string theirs;
  for (size_t p = 1; p + 2 <= size;) {
    int bits = data[p];
    size_t n = data[p + 1];
    p += 2;
    if (n > size - p) n = size - p;
    std::string text((const char*)data + p, n);
    p += n;
    if (bits & MergeAssembler::kTheirs) theirs += text;
    m.Add(bits, text);
  }
  m.Finish();
  if (m.Theirs() != theirs) abort();
  if (m.Conflicts() < 0 || m.TheirChanges() < 0) abort();
  return 0;
}
