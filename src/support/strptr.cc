/*
 * Implements the comparisons for the three case modes over raw bytes, the StrPtr members built on
 * them, and decimal parsing.
 */
#include "support/strptr.h"

#include <string.h>

#include <cctype>

int StrCompare(const char* a, int alen, const char* b, int blen, int mode) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  int n = alen < blen ? alen : blen;
  if (mode == 0) {
    // memcmp compares as unsigned bytes; only the sign is promised.
    int c = n > 0 ? memcmp(a, b, (size_t)n) : 0;
    if (c != 0) return c;
    // On a shared prefix the shorter string sorts first: "ab" against "abc" gives -1.
    return alen - blen;
  }
  for (int i = 0; i < n; i++) {
    // Folding maps only A-Z, so bytes outside that range compare by their unsigned value.
    int fx = StrPtr::FoldChar(x[i]), fy = StrPtr::FoldChar(y[i]);
    if (fx != fy) return fx - fy;
  }
  if (alen != blen) return alen - blen;
  // Mode 2 breaks a folded tie exactly: "A" and "a" are equal in mode 1 but differ in mode 2.
  if (mode == 2) return StrCompare(a, alen, b, blen, 0);
  return 0;
}

int StrPtr::Compare(const StrPtr& o) const {
  return StrCompare(buffer_, length_, o.buffer_, o.length_, caseMode_);
}

int StrPtr::ComparePrefix(const StrPtr& o, int n) const {
  // Both sides are clipped to n: with n 2, "abx" and "aby" compare equal.
  int a = length_ < n ? length_ : n;
  int b = o.length_ < n ? o.length_ : n;
  return StrCompare(buffer_, a, o.buffer_, b, caseMode_);
}

int StrPtr::CompareFolded(const StrPtr& o) const {
  return StrCompare(buffer_, length_, o.buffer_, o.length_, 1);
}

int StrPtr::CompareExact(const StrPtr& o) const {
  return StrCompare(buffer_, length_, o.buffer_, o.length_, 0);
}

bool StrPtr::CharEqual(char a, char b) {
  if (caseMode_ == 1) return FoldChar((unsigned char)a) == FoldChar((unsigned char)b);
  return a == b;
}

long long StrPtr::Atoi64() const {
  const char* p = buffer_;
  const char* e = buffer_ + length_;
  while (p < e && isspace((unsigned char)*p)) p++;
  bool neg = false;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  unsigned long long v = 0;
  while (p < e && *p >= '0' && *p <= '9') v = v * 10 + (unsigned)(*p++ - '0');
  // The sign is applied only after all digits are accumulated as unsigned.
  return neg ? -(long long)v : (long long)v;
}

int StrPtr::Atoi() const { return (int)Atoi64(); }

const StrRef& StrRef::Null() {
  static const StrRef null("");
  return null;
}
