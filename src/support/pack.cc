/*
 * Writes the decimal and little-endian forms, and reads them back through Unpacker. Unpacker
 * checks bounds with Take before touching any byte. Take and Int are the only code that sets
 * overrun_. Once overrun_ is set the cursor sits at the end, so later reads give 0 or empty.
 */
#include "support/pack.h"

void PackInt(StrBuf* out, long long v) {
  char tmp[24];
  out->Append(FormatInt(v, tmp, sizeof tmp));
  // The explicit length 1 makes the terminating NUL itself part of the output.
  out->Append("", 1);
}

void PackString(StrBuf* out, const StrPtr& s) {
  // "abc" packs as '3', NUL, 'a', 'b', 'c'.
  PackInt(out, s.Length());
  out->Append(s.Text(), s.Length());
}

void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

void PutLE64(unsigned char* p, uint64_t v) {
  // 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
  PutLE32(p, (uint32_t)v);
  PutLE32(p + 4, (uint32_t)(v >> 32));
}

uint32_t GetLE32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}

uint64_t GetLE64(const unsigned char* p) {
  return (uint64_t)GetLE32(p) | ((uint64_t)GetLE32(p + 4) << 32);
}

void PackLE32(StrBuf* out, uint32_t v) {
  unsigned char b[4];
  PutLE32(b, v);
  out->Append((const char*)b, 4);
}

void PackLE64(StrBuf* out, uint64_t v) {
  unsigned char b[8];
  PutLE64(b, v);
  out->Append((const char*)b, 8);
}

void PackLEString(StrBuf* out, const StrPtr& s) {
  PackLE32(out, (uint32_t)s.Length());
  out->Append(s.Text(), s.Length());
}

bool Unpacker::Take(int n) {
  // A negative n never passes, so Take(-1) is the way to force an overrun.
  if (n >= 0 && n <= end_ - p_) return true;
  p_ = end_;
  overrun_ = true;
  return false;
}

long long Unpacker::Int() {
  if (p_ >= end_) {
    overrun_ = true;
    return 0;
  }
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    p_++;
  }
  unsigned long long v = 0;
  while (p_ < end_ && *p_) {
    // Non-digits are skipped, not refused, so "1x2" reads as 12.
    if (*p_ >= '0' && *p_ <= '9') v = v * 10 + (unsigned)(*p_ - '0');
    p_++;
  }
  if (p_ < end_) p_++;  // the NUL
  return neg ? -(long long)v : (long long)v;
}

StrRef Unpacker::String() {
  long long n = Int();
  // A negative or too-large length also moves the cursor to the end, so no later read resumes
  // inside the string's bytes.
  if (overrun_ || n < 0 || n > Remaining()) {
    Take(-1);
    return StrRef();
  }
  return Bytes((int)n);
}

uint32_t Unpacker::LE32() {
  if (!Take(4)) return 0;
  uint32_t v = GetLE32(p_);
  p_ += 4;
  return v;
}

uint64_t Unpacker::LE64() {
  if (!Take(8)) return 0;
  uint64_t v = GetLE64(p_);
  p_ += 8;
  return v;
}

StrRef Unpacker::LEString() {
  if (!Take(4)) return StrRef();
  uint32_t n = GetLE32(p_);
  p_ += 4;
  // Compared as unsigned, so a length of 2^31 or more cannot turn negative on the way.
  if (n > (uint32_t)Remaining()) {
    Take(-1);
    return StrRef();
  }
  return Bytes((int)n);
}

StrRef Unpacker::Bytes(int n) {
  if (!Take(n)) return StrRef();
  StrRef r((const char*)p_, n);
  p_ += n;
  return r;
}
