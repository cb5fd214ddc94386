// The dictionary form of an error as it arrives in a client-Message: the
// input is split at NUL bytes into names and values (code0, fmt0, the
// arguments...), read back with UnMarshall0 and formatted, then turned
// into the text and little-endian forms and read back again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/error.h"
#include "support/strdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StrBufDict dict;
  const char* p = (const char*)data;
  const char* end = p + size;
  int fields = 0;
  while (p < end && fields < 4000) {
    const char* n = (const char*)std::memchr(p, 0, (size_t)(end - p));
    const char* nameEnd = n ? n : end;
    const char* v = nameEnd < end ? nameEnd + 1 : end;
    const char* vn = v < end ? (const char*)std::memchr(v, 0, (size_t)(end - v)) : nullptr;
    const char* valueEnd = vn ? vn : end;
    dict.SetVar(StrRef(p, (int)(nameEnd - p)), StrRef(v, (int)(valueEnd - v)));
    fields++;
    p = valueEnd < end ? valueEnd + 1 : end;
  }
  Error e;
  e.UnMarshall0(&dict);
  StrBuf out;
  e.Fmt(&out);
  e.Fmt(&out, EF_INDENT | EF_NEWLINE | EF_NOXLATE);
  StrBuf text, le;
  e.Marshall1(&text);
  e.Marshall2(&le);
  Error back1, back2;
  back1.UnMarshall1(text);
  back2.UnMarshall2(le);
  StrBufDict again;
  back1.Marshall0(&again);
  return 0;
}
