#include "support/passwordhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kScheme[] = "pbkdf2-sha256$";
constexpr int kSchemeLen = sizeof kScheme - 1;
constexpr int kHashBytes = 32;

StrBuf LowerHex(const unsigned char* p, int n) {
  static const char hex[] = "0123456789abcdef";
  StrBuf out;
  for (int i = 0; i < n; i++) out.Append(hex[p[i] >> 4]).Append(hex[p[i] & 15]);
  return out;
}

StrBuf Derive(const StrPtr& password, const char* saltText, int saltLen, int iterations) {
  unsigned char out[kHashBytes];
  PKCS5_PBKDF2_HMAC(password.Text(), password.Length(),
                    reinterpret_cast<const unsigned char*>(saltText), saltLen, iterations,
                    EVP_sha256(), sizeof out, out);
  return LowerHex(out, sizeof out);
}

// The parts of a stored text; false when it is not of the derived form.
struct Parts {
  int iterations = 0;
  const char* salt = nullptr;
  int saltLen = 0;
  const char* hash = nullptr;
  int hashLen = 0;
};

bool Split(const StrPtr& stored, Parts* p) {
  const char* s = stored.Text();
  const char* end = s + stored.Length();
  if (stored.Length() < kSchemeLen || std::memcmp(s, kScheme, kSchemeLen) != 0) return false;
  const char* it = s + kSchemeLen;
  const char* d1 = static_cast<const char*>(std::memchr(it, '$', end - it));
  if (!d1 || d1 == it) return false;
  const char* d2 = static_cast<const char*>(std::memchr(d1 + 1, '$', end - d1 - 1));
  if (!d2) return false;
  long n = 0;
  for (const char* c = it; c < d1; c++) {
    if (*c < '0' || *c > '9' || n > 100000000) return false;
    n = n * 10 + (*c - '0');
  }
  if (n <= 0) return false;
  p->iterations = (int)n;
  p->salt = d1 + 1;
  p->saltLen = (int)(d2 - d1 - 1);
  p->hash = d2 + 1;
  p->hashLen = (int)(end - d2 - 1);
  return p->hashLen > 0;
}

}  // namespace

StrBuf PasswordHash(const StrPtr& password, const unsigned char* salt, int saltLen,
                    int iterations) {
  StrBuf saltHex = LowerHex(salt, saltLen);
  StrBuf out;
  out << kScheme << iterations << "$" << saltHex << "$"
      << Derive(password, saltHex.Text(), saltHex.Length(), iterations);
  return out;
}

bool PasswordIsDerived(const StrPtr& stored) {
  Parts p;
  return Split(stored, &p);
}

bool PasswordCheck(const StrPtr& stored, const StrPtr& candidate) {
  Parts p;
  if (!Split(stored, &p)) return false;
  StrBuf got = Derive(candidate, p.salt, p.saltLen, p.iterations);
  return got.Length() == p.hashLen && CRYPTO_memcmp(got.Text(), p.hash, p.hashLen) == 0;
}
