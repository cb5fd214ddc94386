// Feeds arbitrary bytes to every reader in the support library that takes
// outside input: the text and little-endian error forms, the packing
// reader, template expansion and UTF-8 validation.  Each must yield a
// result (possibly empty) without touching memory outside the input.
#include <cstddef>
#include <cstdint>

#include "support/charset.h"
#include "support/error.h"
#include "support/pack.h"
#include "support/strdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StrRef in((const char*)data, (int)size);

  Error text, le;
  text.UnMarshall1(in);
  le.UnMarshall2(in);
  StrBuf out;
  text.Fmt(&out);
  le.Fmt(&out, EF_INDENT | EF_NEWLINE);
  StrBuf again;
  le.Marshall1(&again);
  le.Marshall2(&again);

  Unpacker u(in);
  while (!u.AtEnd()) {
    u.String();
    u.LEString();
    u.LE64();
  }

  StrBufDict vars;
  vars.SetVar("a", "value");
  vars.SetVar("b", "");
  StrBuf expanded;
  ExpandTemplate(&expanded, in, &vars);
  ExpandPlain(&expanded, in, &vars);

  CharSetUTF8Valid v;
  v.Valid(in.Text(), in.Length() / 2);
  v.Valid(in.Text() + in.Length() / 2, in.Length() - in.Length() / 2);
  return 0;
}
