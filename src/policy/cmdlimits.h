// PolicyCommandLimits: the limits one command runs under, and the
// command's database keep-alive.  The database and the scans report their
// progress through Check; a limit passed, a client that has gone or a
// process-monitor mark adds a failure to the error (which stops the
// operation) and records why in killedBy.
//
// Limits (0 = none): maxResults (kind 1, result rows gathered),
// maxScanRows (kind 0, rows scanned), maxLockTime (kind 2, milliseconds
// locks have been held).  The value 111 of maxResults or maxScanRows is no
// limit: it asks for the client and monitor poll at every check of its
// kind.  Otherwise that poll runs only on kind-0/1 counts that are a
// multiple of 50000.  Kind 2 never polls.
//
// killedBy: 0 not cut off, then the reasons below; KilledLine appends
// "--- killed by <reason>\n" for a command that was cut off.
#pragma once

#include "db/dbkeepalive.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

enum PolicyKilledBy {
  PKB_NONE = 0,
  PKB_MAXRESULTS = 1,
  PKB_MAXSCANROWS = 2,
  PKB_MAXLOCKTIME = 3,
  PKB_MONITOR = 4,
  PKB_CLIENT = 5,
};

class PolicyCommandLimits : public DbKeepAlive {
 public:
  int maxResults = 0;
  int maxScanRows = 0;
  int maxLockTime = 0;
  // The process monitor's check (null when monitoring is off) and the
  // client's connection (null when there is none); neither is owned.
  DbKeepAlive* monitor = nullptr;
  KeepAlive* connection = nullptr;
  int killedBy = PKB_NONE;

  void Check(int kind, long long count, Error* e) override;
  void ClearKilled() { killedBy = PKB_NONE; }
  bool WasKilled() const { return killedBy > PKB_NONE; }
  void KilledLine(StrBuf* out) const;

  // How often the client and monitor are polled, and the value that asks
  // for a poll at every check.
  static constexpr long long kPollEvery = 50000;
  static constexpr int kPollAlways = 111;

 private:
  void Poll(int kind, long long count, Error* e);
};
