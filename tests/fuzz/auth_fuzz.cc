// Feeds arbitrary bytes to the readers of the password exchange: the
// challenge a server sends to kx, the stored password forms, and the proofs
// and sealed values a peer sends back.  Each must answer (possibly "no")
// without touching memory outside the input.
#include <cstddef>
#include <cstdint>

#include "support/authproof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StrRef in((const char*)data, (int)size);
  AuthChallenge c;
  if (AuthParseChallenge(in, &c) && c.iterations > 0 && c.iterations <= 64) {
    unsigned char key[kAuthKeyBytes];
    PasswordClientKey(StrRef("pw"), c.md5, c.salt, c.iterations, key);
    AuthProof(key, in);
  }
  PasswordVerifier v;
  // The bare 32-digit form derives a verifier through PBKDF2; the fuzzer
  // would spend its time there, so that length is left to the unit tests.
  if (size != 32) PasswordVerifierOf(in, StrRef("user"), &v);
  PasswordIsDerived(in);
  unsigned char key[kAuthKeyBytes] = {1, 2, 3};
  unsigned char out[kAuthKeyBytes];
  AuthVerify(key, StrRef("am"), in, out);
  StrBuf value;
  AuthUnseal(key, "ticket", StrRef("am"), in, &value);
  AuthIsTicket(in);
  // The external exchange: a challenge kx reads, an answer the server opens.
  unsigned char pub[32];
  AuthParseExternal(in, pub);
  static unsigned char priv[32] = {9, 8, 7};
  unsigned char k2[kAuthKeyBytes];
  AuthExternalOpen(priv, StrRef("am"), in, &value, k2);
  return 0;
}
