// The identifier checks over arbitrary names with every flag set in use:
// each must accept or refuse (a blank-rewriting set may rewrite) and
// never read outside the name.
#include <cstddef>
#include <cstdint>

#include "policy/identifier.h"
#include "support/error.h"
#include "support/strbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kFlagSets[] = {IdentCounter,  IdentFormName,         IdentProtectHost,
                                  IdentProtectName, IdentEmptySlashNumeric, IdentSlashNumeric,
                                  IdentUserArg,  IdentUserArgEmpty,     IdentPath,
                                  IdentAnything, IdentDepot};
  for (int flags : kFlagSets) {
    StrBuf id;
    id.Set((const char*)data, (int)size);
    Error e;
    CheckIdentifier(&id, flags, &e);
  }
  return 0;
}
