/*
 * Derives and parses password verifiers with OpenSSL's PBKDF2, HMAC-SHA256 and digest calls.
 * PasswordVerifierOf turns each stored form into a PasswordVerifier, and PasswordIsDerived and
 * PasswordCheck build on it. PasswordHash and PasswordClientKey run the same PBKDF2 step from the
 * password side. SaltedPassword and ClientKey buffers are wiped with OPENSSL_cleanse once the keys
 * are taken from them.
 */
#include "support/passwordhash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "support/authproof.h"

namespace {

constexpr const char kScram[] = "scram-sha256";
constexpr const char kScramMd5[] = "scram-sha256-md5";
constexpr const char kPbkdf2[] = "pbkdf2-sha256";

// len is in-out for HMAC. SHA-256 always yields 32 bytes, so it is not read back.
void Hmac(const unsigned char* key, int keyLen, const void* data, size_t n,
          unsigned char out[kAuthKeyBytes]) {
  unsigned int len = kAuthKeyBytes;
  HMAC(EVP_sha256(), key, keyLen, static_cast<const unsigned char*>(data), n, out, &len);
}

// The salt is the text's own bytes, for example the 32 hexadecimal characters of 16 salt bytes,
// not the bytes they encode.
void Salted(const StrPtr& p, const char* salt, int saltLen, int iterations,
            unsigned char out[kAuthKeyBytes]) {
  PKCS5_PBKDF2_HMAC(p.Text(), p.Length(), reinterpret_cast<const unsigned char*>(salt), saltLen,
                    iterations, EVP_sha256(), kAuthKeyBytes, out);
}

// Both keys come from one SaltedPassword: StoredKey through AuthStoredKey of ClientKey, and
// ServerKey as a direct HMAC. ClientKey is then wiped.
void KeysOf(const unsigned char salted[kAuthKeyBytes], PasswordVerifier* v) {
  unsigned char clientKey[kAuthKeyBytes];
  Hmac(salted, kAuthKeyBytes, "Client Key", 10, clientKey);
  AuthStoredKey(clientKey, v->storedKey);
  Hmac(salted, kAuthKeyBytes, "Server Key", 10, v->serverKey);
  OPENSSL_cleanse(clientKey, sizeof clientKey);
}

// MD5 gives len 16, so this is 32 upper-case digits, the same text as the oldest stored form.
StrBuf Md5Upper(const StrPtr& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.Text(), (size_t)s.Length(), md, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789ABCDEF";
  StrBuf out;
  for (unsigned i = 0; i < len; i++) out.Append(hex[md[i] >> 4]).Append(hex[md[i] & 15]);
  return out;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails unless n is exactly twice outLen.
bool FromHex(const char* p, int n, unsigned char* out, int outLen) {
  if (n != outLen * 2) return false;
  for (int i = 0; i < outLen; i++) {
    int a = HexVal(p[2 * i]), b = HexVal(p[2 * i + 1]);
    if (a < 0 || b < 0) return false;
    out[i] = (unsigned char)(a * 16 + b);
  }
  return true;
}

// With upperOnly, a-f are refused.
bool IsHex(const char* p, int n, bool upperOnly) {
  for (int i = 0; i < n; i++) {
    char c = p[i];
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (!upperOnly && c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

// The "$"-separated fields of a stored text (at most 6).
std::vector<StrRef> Fields(const StrPtr& s) {
  std::vector<StrRef> f;
  const char* p = s.Text();
  const char* end = p + s.Length();
  // Stops after six fields. No form has six, so text with five or more separators matches none.
  while (f.size() < 6) {
    const char* d = static_cast<const char*>(std::memchr(p, '$', (size_t)(end - p)));
    if (!d) {
      f.emplace_back(p, (int)(end - p));
      break;
    }
    f.emplace_back(p, (int)(d - p));
    p = d + 1;
  }
  return f;
}

int Iterations(const StrPtr& s) {
  // At most nine digits keeps n below 10^9, so it cannot overflow. "0", signs and values above
  // 100000000 give 0, which callers treat as invalid.
  if (s.IsEmpty() || s.Length() > 9) return 0;
  long n = 0;
  for (int i = 0; i < s.Length(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= 100000000 ? (int)n : 0;
}

}  // namespace

void PasswordClientKey(const StrPtr& password, bool md5, const StrPtr& salt, int iterations,
                       unsigned char clientKey[kAuthKeyBytes]) {
  unsigned char salted[kAuthKeyBytes];
  // With md5, the PBKDF2 input is the upper-case hex MD5 of the password, as in records converted
  // from the oldest form.
  StrBuf p = md5 ? Md5Upper(password) : StrBuf(password);
  Salted(p, salt.Text(), salt.Length(), iterations, salted);
  Hmac(salted, kAuthKeyBytes, "Client Key", 10, clientKey);
  OPENSSL_cleanse(salted, sizeof salted);
}

StrBuf PasswordVerifierText(const PasswordVerifier& v) {
  StrBuf out;
  out << (v.md5 ? kScramMd5 : kScram) << "$" << v.iterations << "$" << v.salt << "$"
      << AuthHex(v.storedKey, kAuthKeyBytes) << "$" << AuthHex(v.serverKey, kAuthKeyBytes);
  return out;
}

StrBuf PasswordHash(const StrPtr& password, const unsigned char* salt, int saltLen,
                    int iterations) {
  PasswordVerifier v;
  v.iterations = iterations;
  v.salt = AuthHex(salt, saltLen);
  unsigned char salted[kAuthKeyBytes];
  // The salt text, not the raw bytes, feeds PBKDF2, as the stored salt text does when a verifier
  // is read back.
  Salted(password, v.salt.Text(), v.salt.Length(), iterations, salted);
  KeysOf(salted, &v);
  OPENSSL_cleanse(salted, sizeof salted);
  return PasswordVerifierText(v);
}

bool PasswordVerifierOf(const StrPtr& stored, const StrPtr& user, PasswordVerifier* v) {
  *v = PasswordVerifier();
  if (stored.IsEmpty()) return false;
  std::vector<StrRef> f = Fields(stored);
  if (f.size() == 5 && (f[0] == kScram || f[0] == kScramMd5)) {
    // md5, iterations, salt and current are filled before the remaining fields are checked, so
    // callers must test the return value first.
    v->md5 = f[0] == kScramMd5;
    v->iterations = Iterations(f[1]);
    v->salt.Set(f[2]);
    v->current = true;
    // The salt must be hexadecimal of any length. Each key must be exactly 64 digits, in either
    // case.
    return v->iterations > 0 && IsHex(f[2].Text(), f[2].Length(), false) &&
           FromHex(f[3].Text(), f[3].Length(), v->storedKey, kAuthKeyBytes) &&
           FromHex(f[4].Text(), f[4].Length(), v->serverKey, kAuthKeyBytes);
  }
  if (f.size() == 4 && f[0] == kPbkdf2) {
    // The older derived form holds SaltedPassword itself.
    unsigned char salted[kAuthKeyBytes];
    v->iterations = Iterations(f[1]);
    v->salt.Set(f[2]);
    if (v->iterations <= 0 || !FromHex(f[3].Text(), f[3].Length(), salted, kAuthKeyBytes))
      return false;
    // Only SaltedPassword is stored, so both keys are recomputed here. current and md5 stay false,
    // so writing v back gives a "scram-sha256" record.
    KeysOf(salted, v);
    OPENSSL_cleanse(salted, sizeof salted);
    return true;
  }
  // Exactly 32 digits and upper-case A-F only. Lower-case text falls through to false.
  if (stored.Length() == 32 && IsHex(stored.Text(), 32, true)) {
    // The oldest form: MD5 of the password.  Its verifier takes a salt
    // from the user name, so the challenge stays the same until the
    // record is rewritten.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    StrBuf seed("md5-salt:");
    seed.Append(user);
    // For user "u1" the input is "md5-salt:u1", so every read gives the same salt. Only the first
    // 16 of the 32 digest bytes become the salt text.
    EVP_Digest(seed.Text(), (size_t)seed.Length(), md, &len, EVP_sha256(), nullptr);
    v->md5 = true;
    v->iterations = kPasswordIterations;
    v->salt = AuthHex(md, kPasswordSaltBytes);
    unsigned char salted[kAuthKeyBytes];
    // The stored MD5 text serves as P, just as Md5Upper produces for a typed password.
    // PasswordClientKey with md5 true therefore derives matching keys.
    Salted(stored, v->salt.Text(), v->salt.Length(), v->iterations, salted);
    KeysOf(salted, v);
    OPENSSL_cleanse(salted, sizeof salted);
    return true;
  }
  return false;
}

bool PasswordIsDerived(const StrPtr& stored) {
  std::vector<StrRef> f = Fields(stored);
  PasswordVerifier v;
  // Only the kinds "scram-sha256" and "pbkdf2-sha256" pass the first test. The parse then refuses
  // bad fields. Neither kind reads the user name, so the empty one does no harm.
  return ((f.size() == 5 && f[0] == kScram) || (f.size() == 4 && f[0] == kPbkdf2)) &&
         PasswordVerifierOf(stored, StrRef(""), &v);
}

bool PasswordCheck(const StrPtr& stored, const StrPtr& candidate) {
  PasswordVerifier v;
  if (!PasswordIsDerived(stored) || !PasswordVerifierOf(stored, StrRef(""), &v)) return false;
  unsigned char clientKey[kAuthKeyBytes], storedKey[kAuthKeyBytes];
  // The candidate goes through the same salt, iterations and md5 choice as the record, so only the
  // resulting StoredKeys need comparing.
  PasswordClientKey(candidate, v.md5, v.salt, v.iterations, clientKey);
  AuthStoredKey(clientKey, storedKey);
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  // CRYPTO_memcmp takes the same time wherever the keys differ.
  return CRYPTO_memcmp(storedKey, v.storedKey, kAuthKeyBytes) == 0;
}
