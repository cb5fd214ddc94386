/*
 * Parses a -c value: "default" becomes 0, a positive changelist number is returned as is, and
 * anything else gives NoSuchChange.
 */
#include "dm/files/dmchangearg.h"

#include "dm/files/msgopen.h"

bool DmParseChangeArg(const StrPtr& text, long long* change, Error* e) {
  if (text == "default") {
    *change = 0;
    return true;
  }
  long long n = 0;
  if (!DmChangeNumber(text, &n) || n <= 0) {
    e->Set(MsgOpen::NoSuchChange) << text;
    return false;
  }
  *change = n;
  return true;
}
