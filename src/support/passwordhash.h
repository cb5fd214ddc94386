// PasswordHash: the stored form of a user's password (a verifier), the
// older stored forms it replaces, and the check of a candidate password.
//
// The server never keeps anything a client could answer a challenge with:
// it keeps two keys derived from the password, as salted challenge-response
// schemes of the standard kind do (RFC 5802 / RFC 7677):
//
//   SaltedPassword = PBKDF2-HMAC-SHA256(P, salt text, iterations, 32 bytes)
//   ClientKey      = HMAC-SHA256(SaltedPassword, "Client Key")
//   StoredKey      = SHA-256(ClientKey)
//   ServerKey      = HMAC-SHA256(SaltedPassword, "Server Key")
//
// P is the password itself for the kind "scram-sha256", and the upper-case
// hexadecimal MD5 of the password for the kind "scram-sha256-md5" (records
// converted from the oldest stored form, whose password the server never
// knew).  The salt text is the lower-case hexadecimal of random bytes.
//
// Stored text (USpassword), fields separated by "$":
//
//   field | meaning
//   ------+----------------------------------------------------------------
//   0     | kind: "scram-sha256" or "scram-sha256-md5"
//   1     | iterations, decimal, 1 .. 100000000
//   2     | salt text (lower-case hexadecimal)
//   3     | StoredKey, 64 lower-case hexadecimal digits
//   4     | ServerKey, 64 lower-case hexadecimal digits
//
// Older stored forms that are still read (and rewritten in the form above
// at the user's next successful login):
//   "pbkdf2-sha256$<iterations>$<salt text>$<SaltedPassword hex>"
//   a bare 32-digit upper-case hexadecimal MD5 of the password; its
//   verifier uses a salt derived from the user name (PasswordVerifierOf).
// Both are password equivalents for the challenge of this server's older
// builds, which is why they are replaced.
//
// The caller supplies random salts (this layer makes no system calls).
// Nothing here fails: a stored text of no known form reads as "no
// verifier" and checks false.
#pragma once

#include "support/strbuf.h"

constexpr int kPasswordIterations = 10000;
constexpr int kPasswordMinIterations = 4096;   // the least a client accepts
constexpr int kPasswordMaxIterations = 10000000;
constexpr int kPasswordSaltBytes = 16;
constexpr int kAuthKeyBytes = 32;

struct PasswordVerifier {
  bool md5 = false;      // kind "scram-sha256-md5"
  int iterations = 0;
  StrBuf salt;           // salt text
  unsigned char storedKey[kAuthKeyBytes] = {};
  unsigned char serverKey[kAuthKeyBytes] = {};
  bool current = false;  // read from the current stored form
};

// The stored verifier of password over the given salt bytes.
StrBuf PasswordHash(const StrPtr& password, const unsigned char* salt, int saltLen,
                    int iterations = kPasswordIterations);

// The verifier of any stored form; user names the record (the oldest form
// takes its salt from it).  False for an empty or unknown stored text.
bool PasswordVerifierOf(const StrPtr& stored, const StrPtr& user, PasswordVerifier* v);
// The stored text of a verifier (the current form).
StrBuf PasswordVerifierText(const PasswordVerifier& v);

// True when stored is a derived form (current or "pbkdf2-sha256").
bool PasswordIsDerived(const StrPtr& stored);

// True when candidate is the password that stored was made from, for the
// current and "pbkdf2-sha256" forms (compared in constant time).
bool PasswordCheck(const StrPtr& stored, const StrPtr& candidate);

// The client's keys from a password and the challenge's parameters.
void PasswordClientKey(const StrPtr& password, bool md5, const StrPtr& salt, int iterations,
                       unsigned char clientKey[kAuthKeyBytes]);
