/*
 * Wraps an OpenSSL digest context fixed to MD5 and converts the 16-byte result to and from
 * hexadecimal text. The constructor already calls Reset, so Update may follow construction
 * directly.
 */
#include "support/md5.h"

#include <openssl/evp.h>

Md5::Md5() : ctx_(EVP_MD_CTX_new()) { Reset(); }

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Reset() { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }

void Md5::Update(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }

void Md5::Final(unsigned char digest[16]) {
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest, &len);
}

StrBuf Md5::Hex() {
  unsigned char d[16];
  Final(d);
  return Md5HexOf(d);
}

StrBuf Md5HexOf(const unsigned char digest[16]) {
  static const char hex[] = "0123456789ABCDEF";
  StrBuf s;
  for (int i = 0; i < 16; i++) {
    // Each octet gives two digits, high nibble first: 0x3A becomes "3A".
    s.Append(hex[digest[i] >> 4]);
    s.Append(hex[digest[i] & 15]);
  }
  return s;
}

bool Md5FromHex(const StrPtr& hex, unsigned char out[16]) {
  if (hex.Length() != 32) return false;
  for (int i = 0; i < 16; i++) {
    int v = 0;
    for (int j = 0; j < 2; j++) {
      char c = hex[i * 2 + j];
      // Either case is read, so "3a" and "3A" both give 0x3A. Any other character returns false at
      // once.
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out[i] = (unsigned char)v;
  }
  return true;
}
