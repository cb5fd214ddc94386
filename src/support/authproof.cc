#include "support/authproof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace {

constexpr const char kScram[] = "scram-sha256";
constexpr const char kScramMd5[] = "scram-sha256-md5";
constexpr int kMacHex = 16;  // hex digits of a seal's check value

void Hmac(const unsigned char* key, int keyLen, const StrPtr& data,
          unsigned char out[kAuthKeyBytes]) {
  unsigned int len = kAuthKeyBytes;
  HMAC(EVP_sha256(), key, keyLen, reinterpret_cast<const unsigned char*>(data.Text()),
       (size_t)data.Length(), out, &len);
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unhex(const char* p, int n, StrBuf* out) {
  if (n % 2) return false;
  out->Clear();
  for (int i = 0; i < n; i += 2) {
    int a = HexVal(p[i]), b = HexVal(p[i + 1]);
    if (a < 0 || b < 0) return false;
    out->Append((char)(a * 16 + b));
  }
  return true;
}

// value XOR the keystream of key, label and am.
StrBuf Stream(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
              const StrPtr& value) {
  StrBuf out;
  unsigned char block[kAuthKeyBytes];
  for (int i = 0; i < value.Length(); i++) {
    if (i % kAuthKeyBytes == 0) {
      StrBuf in(label);
      in.Append(am);
      in.Append((char)(i / kAuthKeyBytes));
      Hmac(key, kAuthKeyBytes, in, block);
    }
    out.Append((char)(value[i] ^ block[i % kAuthKeyBytes]));
  }
  OPENSSL_cleanse(block, sizeof block);
  return out;
}

StrBuf SealMac(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
               const StrPtr& value) {
  StrBuf in("seal");
  in << label << am << value;
  unsigned char mac[kAuthKeyBytes];
  Hmac(key, kAuthKeyBytes, in, mac);
  StrBuf hex = AuthHex(mac, kMacHex / 2);
  return hex;
}

}  // namespace

StrBuf AuthHex(const unsigned char* p, int n) {
  static const char hex[] = "0123456789abcdef";
  StrBuf out;
  for (int i = 0; i < n; i++) out.Append(hex[p[i] >> 4]).Append(hex[p[i] & 15]);
  return out;
}

StrBuf AuthChallengeText(const PasswordVerifier& v, const StrPtr& nonce) {
  StrBuf t;
  t << (v.md5 ? kScramMd5 : kScram) << "$" << v.iterations << "$" << v.salt << "$" << nonce;
  return t;
}

bool AuthParseChallenge(const StrPtr& token, AuthChallenge* c) {
  *c = AuthChallenge();
  const char* p = token.Text();
  const char* end = p + token.Length();
  StrRef f[4];
  int n = 0;
  while (n < 4) {
    const char* d = static_cast<const char*>(std::memchr(p, '$', (size_t)(end - p)));
    if (!d) {
      f[n++] = StrRef(p, (int)(end - p));
      break;
    }
    if (n == 3) return false;  // a fifth field
    f[n++] = StrRef(p, (int)(d - p));
    p = d + 1;
  }
  if (n != 4) return false;
  if (f[0] == kScramMd5)
    c->md5 = true;
  else if (f[0] != kScram)
    return false;
  if (f[1].IsEmpty() || f[1].Length() > 9) return false;
  long it = 0;
  for (int i = 0; i < f[1].Length(); i++) {
    if (f[1][i] < '0' || f[1][i] > '9') return false;
    it = it * 10 + (f[1][i] - '0');
  }
  c->iterations = (int)it;
  for (int i = 0; i < f[2].Length(); i++)
    if (HexVal(f[2][i]) < 0) return false;
  for (int i = 0; i < f[3].Length(); i++)
    if (HexVal(f[3][i]) < 0) return false;
  c->salt.Set(f[2]);
  c->nonce.Set(f[3]);
  return true;
}

void AuthStoredKey(const unsigned char clientKey[kAuthKeyBytes],
                   unsigned char storedKey[kAuthKeyBytes]) {
  unsigned int len = kAuthKeyBytes;
  EVP_Digest(clientKey, kAuthKeyBytes, storedKey, &len, EVP_sha256(), nullptr);
}

StrBuf AuthProof(const unsigned char clientKey[kAuthKeyBytes], const StrPtr& am) {
  unsigned char storedKey[kAuthKeyBytes], sig[kAuthKeyBytes];
  AuthStoredKey(clientKey, storedKey);
  Hmac(storedKey, kAuthKeyBytes, am, sig);
  for (int i = 0; i < kAuthKeyBytes; i++) sig[i] ^= clientKey[i];
  StrBuf out = AuthHex(sig, kAuthKeyBytes);
  OPENSSL_cleanse(sig, sizeof sig);
  return out;
}

bool AuthVerify(const unsigned char storedKey[kAuthKeyBytes], const StrPtr& am,
                const StrPtr& proofHex, unsigned char clientKey[kAuthKeyBytes]) {
  StrBuf proof;
  if (proofHex.Length() != 2 * kAuthKeyBytes ||
      !Unhex(proofHex.Text(), proofHex.Length(), &proof))
    return false;
  unsigned char sig[kAuthKeyBytes], check[kAuthKeyBytes];
  Hmac(storedKey, kAuthKeyBytes, am, sig);
  for (int i = 0; i < kAuthKeyBytes; i++) clientKey[i] = (unsigned char)proof[i] ^ sig[i];
  AuthStoredKey(clientKey, check);
  return CRYPTO_memcmp(check, storedKey, kAuthKeyBytes) == 0;
}

void AuthTicketClientKey(const StrPtr& ticket, unsigned char clientKey[kAuthKeyBytes]) {
  Hmac(reinterpret_cast<const unsigned char*>(ticket.Text()), ticket.Length(),
       StrRef("Client Key"), clientKey);
}

bool AuthIsTicket(const StrPtr& text) {
  if (text.Length() != 32) return false;
  for (int i = 0; i < 32; i++) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

StrBuf AuthTicketText(const unsigned char random[16]) {
  static const char hex[] = "0123456789ABCDEF";
  StrBuf out;
  for (int i = 0; i < 16; i++) out.Append(hex[random[i] >> 4]).Append(hex[random[i] & 15]);
  return out;
}

StrBuf AuthSeal(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
                const StrPtr& value) {
  StrBuf x = Stream(key, label, am, value);
  StrBuf out = AuthHex(reinterpret_cast<const unsigned char*>(x.Text()), x.Length());
  out.Append(SealMac(key, label, am, value));
  return out;
}

bool AuthUnseal(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
                const StrPtr& sealed, StrBuf* value) {
  if (sealed.Length() < kMacHex) return false;
  StrBuf x;
  if (!Unhex(sealed.Text(), sealed.Length() - kMacHex, &x)) return false;
  StrBuf v = Stream(key, label, am, x);
  StrBuf mac = SealMac(key, label, am, v);
  if (CRYPTO_memcmp(mac.Text(), sealed.Text() + sealed.Length() - kMacHex, kMacHex) != 0)
    return false;
  *value = v;
  return true;
}
