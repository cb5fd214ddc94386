/*
 * Formats listing dates and first lines of text, and parses decimal changelist numbers with an
 * upper bound.
 */
#include "dm/dmtext.h"

#include <cstdio>
#include <cstring>
#include <ctime>

StrBuf DmFormatDate(long long t) {
  time_t tt = (time_t)t;
  struct tm tm;
  localtime_r(&tt, &tm);
  char buf[80];
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return StrBuf(buf);
}

StrBuf DmFirstLine(const StrPtr& text) {
  const char* nl = static_cast<const char*>(memchr(text.Text(), '\n', text.Length()));
  // When there is no newline, the whole text is the first line.
  return StrBuf(StrRef(text.Text(), nl ? (int)(nl - text.Text()) : text.Length()));
}

bool DmChangeNumber(const StrPtr& text, long long* change) {
  // An empty text is no number, so 0 must be written as the digit.
  if (text.IsEmpty()) return false;
  long long n = 0;
  for (int i = 0; i < text.Length(); i++) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > kDmMaxChange) return false;  // also keeps n from overflowing
  }
  *change = n;
  return true;
}
