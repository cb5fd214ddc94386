#include "dm/files/dmchangearg.h"

#include "dm/files/msgopen.h"

bool DmParseChangeArg(const StrPtr& text, long long* change, Error* e) {
  if (text == "default") {
    *change = 0;
    return true;
  }
  long long n = 0;
  bool ok = text.Length() > 0 && text.Length() <= 18;
  for (int i = 0; ok && i < text.Length(); i++) {
    char c = text[i];
    ok = c >= '0' && c <= '9';
    n = n * 10 + (c - '0');
  }
  if (!ok || n <= 0) {
    e->Set(MsgOpen::NoSuchChange) << text;
    return false;
  }
  *change = n;
  return true;
}
