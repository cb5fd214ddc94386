// AuthProof: the challenge, the client's proof and the sealed values of a
// password or ticket exchange (both sides use these routines).
//
// Challenge (the "token" of client-Crypto), fields separated by "$":
//
//   field | meaning
//   ------+----------------------------------------------------------------
//   0     | kind: "scram-sha256" or "scram-sha256-md5" (support/passwordhash.h)
//   1     | iterations, decimal
//   2     | salt text of the user's verifier
//   3     | nonce: 32 or more hexadecimal digits, fresh for every challenge
//
// The authentication message AM is the whole challenge text.  A client
// holding ClientKey answers with the proof
//
//   proof = ClientKey XOR HMAC-SHA256(SHA-256(ClientKey), AM)   (64 hex digits)
//
// and the server, holding only StoredKey = SHA-256(ClientKey), recovers
// ClientKey = proof XOR HMAC-SHA256(StoredKey, AM) and accepts when its
// SHA-256 is StoredKey.  A reader of the server's tables learns StoredKey
// but cannot build a proof; an observer of one exchange learns nothing
// that answers another nonce.
//
// Tickets are 32 upper-case hexadecimal digits (128 random bits); the
// ticket's ClientKey is HMAC-SHA256(ticket text, "Client Key") and the
// server keeps only its StoredKey.
//
// Sealing: once both sides share a ClientKey, a value (a new ticket, a new
// password) travels as hex(value XOR keystream), the keystream being
// HMAC-SHA256(ClientKey, label + AM + counter byte) blocks, followed by 16
// hex digits of HMAC-SHA256(ClientKey, "seal" + label + AM + value) so a
// changed text is refused.
//
// External checks (an auth-check trigger verifies passwords): the server
// stores nothing it could check a proof against, so the client sends the
// password itself -- never in the clear, but sealed (as above) with a key
// agreed through an ephemeral X25519 exchange made for this one challenge:
//
//   challenge  "ext-x25519$" server public key (64 hex) "$" nonce (32+ hex)
//   answer     client public key (64 hex) "$" AuthSeal(key, "external", AM,
//              password)
//   key        SHA-256("kx external" + X25519 shared secret + AM)
//
// The key then serves as the client key of the exchange: a ticket or a new
// password is sealed with it.
#pragma once

#include "support/passwordhash.h"

struct AuthChallenge {
  bool md5 = false;
  int iterations = 0;
  StrBuf salt;
  StrBuf nonce;
};

// The challenge text for a verifier and a nonce.
StrBuf AuthChallengeText(const PasswordVerifier& v, const StrPtr& nonce);
// Parses a challenge; false when it is not of the form above.
bool AuthParseChallenge(const StrPtr& token, AuthChallenge* c);

// The proof of a client key for authentication message am (hex).
StrBuf AuthProof(const unsigned char clientKey[kAuthKeyBytes], const StrPtr& am);
// True when proofHex proves the key whose StoredKey is given; the client
// key is written to clientKey.
bool AuthVerify(const unsigned char storedKey[kAuthKeyBytes], const StrPtr& am,
                const StrPtr& proofHex, unsigned char clientKey[kAuthKeyBytes]);

// A ticket's client key and stored key.
void AuthTicketClientKey(const StrPtr& ticket, unsigned char clientKey[kAuthKeyBytes]);
void AuthStoredKey(const unsigned char clientKey[kAuthKeyBytes],
                   unsigned char storedKey[kAuthKeyBytes]);
// True when text has the shape of a ticket.
bool AuthIsTicket(const StrPtr& text);
// A ticket text from 16 random bytes.
StrBuf AuthTicketText(const unsigned char random[16]);

StrBuf AuthSeal(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
                const StrPtr& value);
bool AuthUnseal(const unsigned char key[kAuthKeyBytes], const char* label, const StrPtr& am,
                const StrPtr& sealed, StrBuf* value);

// Lower-case hexadecimal.
StrBuf AuthHex(const unsigned char* p, int n);

// External checks.  A fresh key pair (false when the library fails).
bool AuthExternalKeyPair(unsigned char priv[32], unsigned char pub[32]);
// The challenge text for a server public key and a nonce (hex).
StrBuf AuthExternalChallenge(const unsigned char pub[32], const StrPtr& nonce);
// True when token is an external challenge; its public key to pub.
bool AuthParseExternal(const StrPtr& token, unsigned char pub[32]);
// The shared key of priv and the peer's public key for am; false when the
// peer's key is unusable.
bool AuthExternalKey(const unsigned char priv[32], const unsigned char peerPub[32],
                     const StrPtr& am, unsigned char key[kAuthKeyBytes]);
// The client's answer: sealed password with its public key; and the
// server's side: the password from an answer (false when it does not open).
StrBuf AuthExternalAnswer(const StrPtr& am, const StrPtr& password,
                          unsigned char key[kAuthKeyBytes], bool* ok);
bool AuthExternalOpen(const unsigned char priv[32], const StrPtr& am, const StrPtr& answer,
                      StrBuf* password, unsigned char key[kAuthKeyBytes]);

// Overwrites a secret's bytes, then empties it.
void AuthWipe(StrBuf* secret);
