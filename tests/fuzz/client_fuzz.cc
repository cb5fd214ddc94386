// Feeds arbitrary bytes to kx's configuration file reader as the text of
// a .kxconfig: every line is taken, warned about or skipped, never read
// past its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kxsettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KxConfig c;
  Error e;
  c.Parse(std::string((const char*)data, size), &e);
  StrBuf text;
  e.Fmt(&text);
  (void)c.Get("KXPORT");
  return 0;
}
