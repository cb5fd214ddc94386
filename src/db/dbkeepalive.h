// DbKeepAlive: how the database lets the command layer stop a long
// operation.  The database calls Check with kind 0 and the rows scanned so
// far, kind 1 with the rows returned, kind 2 with the milliseconds locks
// have been held; the implementation sets an error to stop the operation.
// DbQueryKeepAlive passes every call on and, on kind-0 calls whose count
// is a multiple of 10000, also passes a kind-2 call with the lock time.
#pragma once

#include "support/error.h"

enum DbKeepAliveKind { DKA_SCANNED = 0, DKA_RETURNED = 1, DKA_LOCKTIME = 2 };

class DbKeepAlive {
 public:
  virtual ~DbKeepAlive() = default;
  virtual void Check(int kind, long long count, Error* e) = 0;
};

class DbQueryKeepAlive : public DbKeepAlive {
 public:
  // lockStartMs: the monotonic millisecond clock when the locks were taken.
  DbQueryKeepAlive(DbKeepAlive* inner, long long lockStartMs)
      : inner_(inner), start_(lockStartMs) {}
  void Check(int kind, long long count, Error* e) override;

 private:
  DbKeepAlive* inner_;
  long long start_;
};

// Milliseconds of a monotonic clock.
long long DbNowMs();
