// The form-definition parser and the form parser: the input up to the
// first NUL is a definition (a fixed client-like definition when it does
// not decode), the rest a filled-in form parsed against it, formatted
// again and parsed once more.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spec/spec.h"
#include "spec/specdata.h"

namespace {
const char kDefinition[] =
    "Client;code:301;rq;ro;len:32;;Update;code:302;type:date;ro;;Owner;code:304;len:32;;"
    "Description;code:306;type:text;len:128;;Root;code:305;rq;type:line;len:64;;"
    "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber;;"
    "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
    "View;code:311;type:wlist;words:2;len:64;;";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = (const char*)data;
  const char* nul = (const char*)std::memchr(p, 0, size);
  StrRef def(p, nul ? (int)(nul - p) : 0);
  StrRef form = nul ? StrRef(nul + 1, (int)(size - (size_t)(nul + 1 - p))) : StrRef(p, (int)size);
  Spec spec;
  Error de;
  spec.Decode(def, &de);
  if (de.Test() || spec.Count() == 0) {
    spec = Spec();
    Error fixed;
    spec.Decode(StrRef(kDefinition), &fixed);
  }
  StrBuf encoded;
  spec.Encode(&encoded);
  for (bool validate : {false, true}) {
    SpecDataTable values;
    Error e;
    spec.Parse(form, &values, &e, validate);
    if (e.Test()) continue;
    StrBuf out;
    spec.Format(&values, &out);
    SpecDataTable again;
    Error e2;
    spec.Parse(out, &again, &e2, validate);
  }
  return 0;
}
