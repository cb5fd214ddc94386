// The revision-record decoder of the merge call-backs: arbitrary text is
// decoded as one revision record; what decodes is encoded and decoded
// again and must come back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "db/dbrecord.h"
#include "dm/files/lbr_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DbRecord rev;
  Error e;
  if (!DmDecodeRevRecord(StrRef((const char*)data, (int)size), &rev, &e)) return 0;
  StrBuf text;
  DmEncodeRevRecord(StrRef("db.rev"), rev, &text);
  DbRecord back;
  Error e2;
  if (!DmDecodeRevRecord(text, &back, &e2) || !back.Equals(rev)) std::abort();
  return 0;
}
