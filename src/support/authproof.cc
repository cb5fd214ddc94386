/*
 * Implements a challenge-and-proof exchange, ticket keys, sealed values and an X25519-based
 * external exchange, all on OpenSSL's HMAC-SHA256, SHA-256 and X25519. AuthChallengeText formats a
 * challenge and AuthParseChallenge splits one. AuthProof builds the client's answer, and
 * AuthVerify recovers the client key from it and checks that key against a stored key. That key,
 * or one agreed through AuthExternalKey, then drives AuthSeal and AuthUnseal. These XOR a value
 * with an HMAC keystream and append a truncated HMAC check.
 */
#include "support/authproof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstring>

namespace {

constexpr const char kScram[] = "scram-sha256";
constexpr const char kScramMd5[] = "scram-sha256-md5";
// Sixteen digits means SealMac keeps only the first 8 bytes of its HMAC. AuthUnseal splits the
// sealed text at this many characters from its end.
constexpr int kMacHex = 16;  // hex digits of a seal's check value

// HMAC-SHA256 of data's bytes under a key of keyLen bytes, written to out. Callers pass either a
// derived key or, for tickets, the ticket text itself as the key.
void Hmac(const unsigned char* key, int keyLen, const StrPtr& data,
          unsigned char out[kAuthKeyBytes]) {
  unsigned int len = kAuthKeyBytes;
  HMAC(EVP_sha256(), key, keyLen, reinterpret_cast<const unsigned char*>(data.Text()),
       (size_t)data.Length(), out, &len);
}

// Returns the value of one hex digit in either case, or -1. Every caller treats -1 as a parse
// failure.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes two digits per byte, so "4a" gives 0x4a. An odd n or any non-hex digit returns false.
// Since out is cleared before decoding, it may then hold a partial result.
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
  // A new HMAC block is made every kAuthKeyBytes bytes, over label + am + a one-byte block
  // counter. Byte i uses block i / kAuthKeyBytes at offset i % kAuthKeyBytes. Applying the same
  // call to the output returns the original value, which is how AuthUnseal recovers it.
  for (int i = 0; i < value.Length(); i++) {
    if (i % kAuthKeyBytes == 0) {
      StrBuf in(label);
      in.Append(am);
      in.Append((char)(i / kAuthKeyBytes));
      Hmac(key, kAuthKeyBytes, in, block);
    }
    out.Append((char)(value[i] ^ block[i % kAuthKeyBytes]));
  }
  // Only the last keystream block is wiped here; the XORed output goes back to the caller.
  OPENSSL_cleanse(block, sizeof block);
  return out;
}

// Builds the check as HMAC over "seal" + label + am + value, joined without separators. It is
// truncated to kMacHex / 2 = 8 bytes and written as 16 lower-case hex digits.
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

// Each byte gives two lower-case digits, high nibble first: 0xA5 gives "a5". n = 0 yields an empty
// string.
StrBuf AuthHex(const unsigned char* p, int n) {
  static const char hex[] = "0123456789abcdef";
  StrBuf out;
  for (int i = 0; i < n; i++) out.Append(hex[p[i] >> 4]).Append(hex[p[i] & 15]);
  return out;
}

StrBuf AuthChallengeText(const PasswordVerifier& v, const StrPtr& nonce) {
  StrBuf t;
  // Iterations 4096, salt "ab" and nonce N give "scram-sha256$4096$ab$N". The md5 flag only
  // changes the leading kind word.
  t << (v.md5 ? kScramMd5 : kScram) << "$" << v.iterations << "$" << v.salt << "$" << nonce;
  return t;
}

// Splits token on '$' into exactly four fields. A fourth separator fails at n == 3, and fewer than
// three separators leave n below 4. c is reset first, so on failure it may still hold fields set
// before the failing check, such as md5.
bool AuthParseChallenge(const StrPtr& token, AuthChallenge* c) {
  *c = AuthChallenge();
  const char* p = token.Text();
  const char* end = p + token.Length();
  StrRef f[4];
  int n = 0;
  while (n < 4) {
    const char* d = static_cast<const char*>(std::memchr(p, '$', (size_t)(end - p)));
    if (!d) {
      // The last field runs to the end of the token and may be empty.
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
  // At most nine digits keep the value below 10^9, so the int cast cannot overflow; "0" is
  // accepted.
  if (f[1].IsEmpty() || f[1].Length() > 9) return false;
  long it = 0;
  for (int i = 0; i < f[1].Length(); i++) {
    if (f[1][i] < '0' || f[1][i] > '9') return false;
    it = it * 10 + (f[1][i] - '0');
  }
  c->iterations = (int)it;
  // Salt and nonce must be hex digits of either case, but their lengths are not checked, and
  // either may be empty.
  for (int i = 0; i < f[2].Length(); i++)
    if (HexVal(f[2][i]) < 0) return false;
  for (int i = 0; i < f[3].Length(); i++)
    if (HexVal(f[3][i]) < 0) return false;
  c->salt.Set(f[2]);
  c->nonce.Set(f[3]);
  return true;
}

// StoredKey = SHA-256(ClientKey). Both AuthProof and AuthVerify derive it through this.
void AuthStoredKey(const unsigned char clientKey[kAuthKeyBytes],
                   unsigned char storedKey[kAuthKeyBytes]) {
  unsigned int len = kAuthKeyBytes;
  EVP_Digest(clientKey, kAuthKeyBytes, storedKey, &len, EVP_sha256(), nullptr);
}

// XORs ClientKey into HMAC(StoredKey, am). Hex-encoding the result gives 2 * kAuthKeyBytes
// lower-case digits, the exact length AuthVerify requires.
StrBuf AuthProof(const unsigned char clientKey[kAuthKeyBytes], const StrPtr& am) {
  unsigned char storedKey[kAuthKeyBytes], sig[kAuthKeyBytes];
  AuthStoredKey(clientKey, storedKey);
  Hmac(storedKey, kAuthKeyBytes, am, sig);
  for (int i = 0; i < kAuthKeyBytes; i++) sig[i] ^= clientKey[i];
  StrBuf out = AuthHex(sig, kAuthKeyBytes);
  OPENSSL_cleanse(sig, sizeof sig);
  return out;
}

// Undoes AuthProof: XORing the proof with HMAC(storedKey, am) recovers a client key, and the proof
// holds only when that key hashes back to storedKey. clientKey is written even when the check
// fails. The final comparison uses CRYPTO_memcmp, so its time does not depend on where the bytes
// differ.
bool AuthVerify(const unsigned char storedKey[kAuthKeyBytes], const StrPtr& am,
                const StrPtr& proofHex, unsigned char clientKey[kAuthKeyBytes]) {
  StrBuf proof;
  // The length check guarantees proof holds exactly kAuthKeyBytes bytes for the indexing below.
  if (proofHex.Length() != 2 * kAuthKeyBytes ||
      !Unhex(proofHex.Text(), proofHex.Length(), &proof))
    return false;
  unsigned char sig[kAuthKeyBytes], check[kAuthKeyBytes];
  Hmac(storedKey, kAuthKeyBytes, am, sig);
  for (int i = 0; i < kAuthKeyBytes; i++) clientKey[i] = (unsigned char)proof[i] ^ sig[i];
  AuthStoredKey(clientKey, check);
  return CRYPTO_memcmp(check, storedKey, kAuthKeyBytes) == 0;
}

// The ticket text is the HMAC key and the fixed string "Client Key" is the data, so one ticket
// always gives the same client key.
void AuthTicketClientKey(const StrPtr& ticket, unsigned char clientKey[kAuthKeyBytes]) {
  Hmac(reinterpret_cast<const unsigned char*>(ticket.Text()), ticket.Length(),
       StrRef("Client Key"), clientKey);
}

// Only upper-case hex is accepted, matching what AuthTicketText produces. Lower-case digits or a
// length of 31 or 33 fail.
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

// Output is hex(value XOR keystream) followed by 16 check digits, so a 5-byte value gives 10 + 16
// = 26 characters.
StrBuf AuthSeal(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
                const StrPtr& value) {
  StrBuf x = Stream(key, label, am, value);
  StrBuf out = AuthHex(reinterpret_cast<const unsigned char*>(x.Text()), x.Length());
  out.Append(SealMac(key, label, am, value));
  return out;
}

// Splits off the last kMacHex characters as the check and recovers the value from the rest with
// the same keystream. It then recomputes the check over that value and compares in constant time.
// value is written only on success.
bool AuthUnseal(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
                const StrPtr& sealed, StrBuf* value) {
  if (sealed.Length() < kMacHex) return false;
  StrBuf x;
  if (!Unhex(sealed.Text(), sealed.Length() - kMacHex, &x)) return false;
  StrBuf v = Stream(key, label, am, x);
  StrBuf mac = SealMac(key, label, am, v);
  // The check is compared as text, so upper-case check digits fail even when their bytes match,
  // because SealMac writes lower case.
  if (CRYPTO_memcmp(mac.Text(), sealed.Text() + sealed.Length() - kMacHex, kMacHex) != 0)
    return false;
  *value = v;
  return true;
}

// External checks.

namespace {

const char kExternalKind[] = "ext-x25519$";

// Decodes exactly n hex digits into n / 2 raw bytes; the callers pass 64 to fill a 32-byte key.
// out is untouched on failure.
bool UnhexFixed(const char* p, int n, unsigned char* out) {
  StrBuf x;
  if (!Unhex(p, n, &x) || x.Length() != n / 2) return false;
  std::memcpy(out, x.Text(), (size_t)n / 2);
  return true;
}

}  // namespace

// Generates an X25519 key and exports its raw private and public halves. Any library failure or a
// length other than 32 returns false. Both objects are freed on every path.
bool AuthExternalKeyPair(unsigned char priv[32], unsigned char pub[32]) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  size_t n = 32, m = 32;
  ok = ok && EVP_PKEY_get_raw_private_key(key, priv, &n) == 1 && n == 32 &&
       EVP_PKEY_get_raw_public_key(key, pub, &m) == 1 && m == 32;
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Produces "ext-x25519$", then 64 lower-case hex digits of pub, then "$" and the nonce.
// AuthParseExternal reads this layout back.
StrBuf AuthExternalChallenge(const unsigned char pub[32], const StrPtr& nonce) {
  StrBuf s(kExternalKind);
  s.Append(AuthHex(pub, 32)).Append('$').Append(nonce);
  return s;
}

bool AuthParseExternal(const StrPtr& token, unsigned char pub[32]) {
  // k is the prefix length without the array's terminating NUL. The minimum length is the prefix,
  // 64 key digits, '$' and 32 nonce digits. Every nonce character must be hex before the key is
  // decoded.
  const int k = (int)sizeof kExternalKind - 1;
  if (token.Length() < k + 64 + 1 + 32 || std::memcmp(token.Text(), kExternalKind, (size_t)k) != 0 ||
      token[k + 64] != '$')
    return false;
  for (int i = k + 65; i < token.Length(); i++)
    if (!std::isxdigit((unsigned char)token[i])) return false;
  return UnhexFixed(token.Text() + k, 64, pub);
}

// Derives the raw X25519 secret of priv and peerPub, then hashes "kx external", the secret and am
// into key. This binds the key to this one challenge text.
bool AuthExternalKey(const unsigned char priv[32], const unsigned char peerPub[32],
                     const StrPtr& am, unsigned char key[kAuthKeyBytes]) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPub, 32);
  EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
  unsigned char shared[32];
  size_t n = sizeof shared;
  // A low-order peer key gives an all-zero secret: the library refuses it.
  bool ok = peer && ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, shared, &n) == 1 && n == sizeof shared;
  if (ok) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned int len = 0;
    ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(md, "kx external", 11) == 1 &&
         EVP_DigestUpdate(md, shared, sizeof shared) == 1 &&
         EVP_DigestUpdate(md, am.Text(), (size_t)am.Length()) == 1 &&
         EVP_DigestFinal_ex(md, key, &len) == 1 && len == kAuthKeyBytes;
    EVP_MD_CTX_free(md);
  }
  // The secret and all OpenSSL objects are released on every path, whether derivation or hashing
  // failed.
  OPENSSL_cleanse(shared, sizeof shared);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(mine);
  return ok;
}

// Client side: reads the server key from challenge am, makes a fresh key pair and derives the
// shared key into key. It returns hex(client public key) + "$" + the sealed password. On any
// failure *ok is false and the result is empty.
StrBuf AuthExternalAnswer(const StrPtr& am, const StrPtr& password,
                          unsigned char key[kAuthKeyBytes], bool* ok) {
  unsigned char serverPub[32], priv[32], pub[32];
  *ok = AuthParseExternal(am, serverPub) && AuthExternalKeyPair(priv, pub) &&
        AuthExternalKey(priv, serverPub, am, key);
  OPENSSL_cleanse(priv, sizeof priv);
  if (!*ok) return StrBuf();
  StrBuf out = AuthHex(pub, 32);
  out.Append('$').Append(AuthSeal(key, "external", am, password));
  return out;
}

// Server side: the answer's first 64 characters are the client's public key and character 64 is
// '$'. The rest is the sealed password, opened with the key derived for am. key stays set on
// success, so later values can be sealed with it.
bool AuthExternalOpen(const unsigned char priv[32], const StrPtr& am, const StrPtr& answer,
                      StrBuf* password, unsigned char key[kAuthKeyBytes]) {
  unsigned char peer[32];
  if (answer.Length() < 65 || answer[64] != '$' || !UnhexFixed(answer.Text(), 64, peer)) return false;
  if (!AuthExternalKey(priv, peer, am, key)) return false;
  StrRef sealed(answer.Text() + 65, answer.Length() - 65);
  return AuthUnseal(key, "external", am, sealed, password);
}

// Cleanses the text's Length() bytes before Clear, so emptying the buffer does not leave the
// secret behind in its storage.
void AuthWipe(StrBuf* secret) {
  OPENSSL_cleanse(const_cast<char*>(secret->Text()), (size_t)secret->Length());
  secret->Clear();
}
