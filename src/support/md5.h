// Md5: an MD5 digest computed piece by piece (OpenSSL underneath), and
// the 32-digit upper-case hexadecimal form digests travel in.
//
// Use: Update any number of times, then Final (or Hex) once; Reset starts
// a new digest.  Not copyable (it owns its OpenSSL context).
#pragma once

#include <stddef.h>

#include "support/strbuf.h"

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Reset();
  void Update(const void* p, size_t n);
  // Ends the digest: its 16 octets.
  void Final(unsigned char digest[16]);
  // Ends the digest: its hexadecimal form.
  StrBuf Hex();

 private:
  struct evp_md_ctx_st* ctx_;
};

// 16 octets as 32 upper-case hexadecimal digits.
StrBuf Md5HexOf(const unsigned char digest[16]);
// The 16 octets of 32 hexadecimal digits (either case); false, with *out
// undefined, for any other text.
bool Md5FromHex(const StrPtr& hex, unsigned char out[16]);
