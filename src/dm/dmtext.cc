#include "dm/dmtext.h"

#include <cstdio>
#include <cstring>
#include <ctime>

StrBuf DmFormatDate(long long t) {
  time_t tt = (time_t)t;
  struct tm tm;
  localtime_r(&tt, &tm);
  char buf[80];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return StrBuf(buf);
}

StrBuf DmFirstLine(const StrPtr& text) {
  const char* nl = static_cast<const char*>(memchr(text.Text(), '\n', text.Length()));
  return StrBuf(StrRef(text.Text(), nl ? (int)(nl - text.Text()) : text.Length()));
}
