// PasswordHash: the stored form of a user's password, and the check of a
// candidate against it.
//
// The stored text is "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>":
// PBKDF2-HMAC-SHA256 of the password, with the lower-case hexadecimal text
// of the salt as the PBKDF2 salt, 32 bytes of output printed as lower-case
// hexadecimal.  The password challenge hands the first three parts to the
// client, which rebuilds the whole text from the password it knows, so the
// layout must not change.
//
// The caller supplies the random salt (this layer makes no system calls);
// kPasswordSaltBytes random bytes are expected.  Nothing here fails:
// PasswordCheck answers false for any stored text that is not of this form.
#pragma once

#include "support/strbuf.h"

constexpr int kPasswordIterations = 10000;
constexpr int kPasswordSaltBytes = 16;

// The stored form of password over the given salt bytes.
StrBuf PasswordHash(const StrPtr& password, const unsigned char* salt, int saltLen,
                    int iterations = kPasswordIterations);

// True when stored has the derived form above (whatever its parameters).
bool PasswordIsDerived(const StrPtr& stored);

// True when candidate is the password that stored was derived from
// (compared in constant time).
bool PasswordCheck(const StrPtr& stored, const StrPtr& candidate);
