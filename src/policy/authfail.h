// AuthFailures: failed password and ticket checks, counted per user and per
// address across all server processes, and the growing delay they impose.
//
// After n failures in a row (within kAuthFailWindow seconds of each other)
// a user or an address must wait DelayMillis(n) after its latest failure
// before its next answer is checked: 250 ms doubling per failure, at most
// kAuthFailMaxDelay ms.  A success clears the user's and the address's
// counts.  The state lives in a small file under the server root, updated
// under an exclusive lock, so parallel connections share it.
//
// File format (text, one entry per line, at most kAuthFailEntries lines,
// older entries dropped first):
//
//   field | meaning
//   ------+-----------------------------------------------------------------
//   1     | key: "u:" + user name or "a:" + address (blanks written as "_")
//   2     | failures in a row, decimal
//   3     | time of the latest failure, milliseconds since the epoch
//
// Fields are separated by one blank.  Damaged lines are ignored.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

constexpr int kAuthFailWindow = 900;
constexpr long long kAuthFailMaxDelay = 8000;
constexpr int kAuthFailEntries = 4000;

class AuthFailures {
 public:
  // path: the state file; now values are milliseconds since the epoch.
  explicit AuthFailures(const StrPtr& path) : path_(path) {}

  static long long DelayMillis(int failures);

  // Milliseconds the user or address must still wait before an answer of
  // theirs is checked (0: check now), the slot being reserved so parallel
  // answers queue behind each other; -1 when the queue is longer than the
  // longest delay (the answer is refused unchecked).
  long long Wait(const StrPtr& user, const StrPtr& address, long long now, Error* e);
  // Records a failure; returns the larger of the two counts.
  int Failed(const StrPtr& user, const StrPtr& address, long long now, Error* e);
  // Clears both counts.
  void Succeeded(const StrPtr& user, const StrPtr& address, Error* e);

 private:
  StrBuf path_;
};
