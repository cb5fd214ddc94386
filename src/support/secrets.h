// Which message variables hold secrets, so that no trace or log shows
// their values: passwords, the proofs that answer a challenge, tickets and
// keys.  Every trace of message variables (the rpc traces of variables
// sent and received, the byte dumps of the network layer) asks here.
//
// Secret by name: password, passwd, newpassword, oldpassword, ticket,
// ticketclear, token, token2, key, authkey, and any name holding "passw",
// "ticket", "token" or "secret" (letters compared without case).  A
// message that carries a typed password as its "data" (the answer to a
// password prompt, or the prompt itself) is recognised by its variables:
// "noecho", "newpassword" or "seal", or a func naming a password command
// ("user-passwd", "user-password", "dm-Passwd"); in such a message "data"
// and the unnamed arguments are secret too.
#pragma once

#include <string>

#include "support/strptr.h"

// Whether a variable of this name is secret in every message.
bool SecretVarName(const StrPtr& name);

// Whether, in a message holding `name` (with `value`), "data" and the
// unnamed arguments are secret as well.
bool SecretMessageMark(const StrPtr& name, const StrPtr& value);

// What a trace shows in place of a secret value.
constexpr const char* kSecretMask = "***";

// Renders a stream of frames (a 5-byte header: a check byte and the body
// length, little-endian; then the body's variables: name, NUL, 4-byte
// length, value, NUL) for a byte dump, with the values of secret
// variables (and of every "data" variable: at this level the message
// around a value is not known yet) replaced by "***".  The stream may
// arrive in pieces cut anywhere.  A stream whose header check fails is
// shown as it is from there on.  Keep one per direction of a connection.
class SecretStreamMask {
 public:
  // Appends the rendering of the bytes to `out`, printable ASCII as it is
  // and other bytes as \xx, at most `limit` characters of it (the rest of
  // the bytes are still followed); true when the rendering was cut there.
  bool Render(const char* p, int n, size_t limit, std::string* out);

 private:
  enum State { kHeader, kName, kLength, kValue, kValueEnd, kRaw };
  State state_ = kHeader;
  char held_[5] = {};
  int held_n_ = 0;
  long long body_ = 0;  // body bytes still to come
  long long left_ = 0;  // value bytes still to come
  bool hide_ = false;
  std::string name_;
};
