/*
 * Tests drive PolicyCommandLimits through Check with a kind, a running count and an Error, and
 * read back killedBy, the formatted message and the line KilledLine writes. A table covers the
 * three limits, and a limit of 111 is treated as no limit. Fakes stand in for the client
 * connection and the monitor, so the tests can count how often Check polls them and choose which
 * one stops the command. The killedBy codes 1 to 5 are checked against the names KilledLine
 * prints.
 */
#include "policy/cmdlimits.h"

#include <gtest/gtest.h>

namespace {

// Counts each IsAlive call so the tests can see how often the limits ask about the client;
// clearing alive simulates a closed connection.
struct FakeConnection : KeepAlive {
  bool alive = true;
  int polls = 0;
  bool IsAlive() override {
    polls++;
    return alive;
  }
};

// Check sets an error only while marked, which is how the monitor stops a command; polls counts
// the calls.
struct FakeMonitor : DbKeepAlive {
  bool marked = false;
  int polls = 0;
  void Check(int, long long, Error* e) override {
    polls++;
    if (marked) e->Set(MsgPolicy_Stop());
  }
  // A function-local static builds the id on first use and returns the same object after that.
  static const ErrorId& MsgPolicy_Stop() {
    static const ErrorId id = KX_MSG(E_FAILED, 0, EV_ADMIN, ES_DM, 999, "stopped");
    return id;
  }
};

// Formats the error's text so the table can compare it as a string; an unset error is expected to
// give "".
StrBuf Text(const Error& e) {
  StrBuf b;
  e.Fmt(&b, 0);
  return b;
}

// A count equal to the limit passes and one past it fails, as 1000 against 1010 rows shows. Lock
// time is shown in seconds: 1500 reads "1.50" and 500 reads ".500".
TEST(CommandLimits, LimitsFailOnlyPastTheirValue) {
  struct Case {
    int maxResults, maxScanRows, maxLockTime;
    int kind;
    long long count;
    int killedBy;
    const char* text;
  } cases[] = {
      {0, 1000, 0, DKA_SCANNED, 1000, PKB_NONE, ""},
      {0, 1000, 0, DKA_SCANNED, 1010, PKB_MAXSCANROWS,
       "Too many rows scanned (over 1000); see 'kx help maxscanrows'."},
      {0, 1000, 0, DKA_RETURNED, 5000, PKB_NONE, ""},  // the other kind's limit
      {5, 0, 0, DKA_RETURNED, 6, PKB_MAXRESULTS,
       "Request too large (over 5); see 'kx help maxresults'."},
      {111, 111, 0, DKA_RETURNED, 100000, PKB_NONE, ""},  // 111 is no limit
      {110, 112, 0, DKA_SCANNED, 113, PKB_MAXSCANROWS,
       "Too many rows scanned (over 112); see 'kx help maxscanrows'."},
      {110, 0, 0, DKA_RETURNED, 111, PKB_MAXRESULTS,
       "Request too large (over 110); see 'kx help maxresults'."},
      {0, 0, 1500, DKA_LOCKTIME, 1501, PKB_MAXLOCKTIME,
       "Operation took too long (over 1.50 seconds); see 'kx help maxlocktime'."},
      {0, 0, 500, DKA_LOCKTIME, 501, PKB_MAXLOCKTIME,
       "Operation took too long (over .500 seconds); see 'kx help maxlocktime'."},
      {0, 0, 500, DKA_LOCKTIME, 500, PKB_NONE, ""},
      {1, 1, 1, 7, 1000, PKB_NONE, ""},  // unknown kind
  };
  for (const Case& c : cases) {
    PolicyCommandLimits l;
    l.maxResults = c.maxResults;
    l.maxScanRows = c.maxScanRows;
    l.maxLockTime = c.maxLockTime;
    Error e;
    l.Check(c.kind, c.count, &e);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(l.killedBy, c.killedBy);
    EXPECT_STREQ(Text(e).Text(), c.text);
    // The severity is checked only for rows that are expected to stop the command.
    if (c.killedBy) {
      EXPECT_EQ(e.GetSeverity(), E_FAILED);
    }
  }
}

TEST(CommandLimits, ClientAndMonitorPolledEvery50000OrAlwaysAt111) {
  FakeConnection conn;
  FakeMonitor mon;
  PolicyCommandLimits l;
  l.connection = &conn;
  l.monitor = &mon;
  Error e;
  // Runs 10000 calls with counts 10, 20, ... 100000.
  for (long long n = 10; n <= 100000; n += 10) l.Check(DKA_SCANNED, n, &e);
  // Only 50000 and 100000 are multiples of 50000, so each fake is asked twice.
  EXPECT_EQ(conn.polls, 2);
  EXPECT_EQ(mon.polls, 2);
  l.Check(DKA_LOCKTIME, 50000, &e);  // lock time never polls
  EXPECT_EQ(conn.polls, 2);
  l.maxScanRows = 111;
  for (long long n = 1; n <= 30; n++) l.Check(DKA_SCANNED, n, &e);
  // With the limit at 111, each of the 30 calls polls, adding 30 to the earlier 2.
  EXPECT_EQ(conn.polls, 32);
  EXPECT_FALSE(e.Test());

  // A marked monitor row stops the command; a closed connection comes first.
  mon.marked = true;
  l.Check(DKA_SCANNED, 31, &e);
  EXPECT_EQ(l.killedBy, PKB_MONITOR);
  EXPECT_STREQ(Text(e).Text(), "stopped");

  PolicyCommandLimits gone;
  gone.connection = &conn;
  gone.monitor = &mon;
  conn.alive = false;
  Error e2;
  // 50000 reaches a polling point, so the closed connection is seen at once.
  gone.Check(DKA_RETURNED, 50000, &e2);
  EXPECT_EQ(gone.killedBy, PKB_CLIENT);
  EXPECT_STREQ(Text(e2).Text(), "Command terminated because client closed connection.");
  StrBuf line;
  gone.KilledLine(&line);
  EXPECT_STREQ(line.Text(), "--- killed by client disconnect\n");
  Error e3;
  gone.Check(DKA_LOCKTIME, 50000, &e3);  // a closed client is never seen by kind 2
  EXPECT_FALSE(e3.Test());
}

TEST(CommandLimits, KilledLine) {
  const char* names[] = {"", "MaxResults", "MaxScanRows", "MaxLockTime", "'kx monitor stop'",
                         "client disconnect"};
  // Code 0 writes nothing and is not a kill; codes 1 to 5 print the matching names entry.
  for (int k = 0; k <= 5; k++) {
    PolicyCommandLimits l;
    l.killedBy = k;
    StrBuf line;
    l.KilledLine(&line);
    EXPECT_STREQ(line.Text(), k ? (StrBuf("--- killed by ") << names[k] << "\n").Text() : "");
    EXPECT_EQ(l.WasKilled(), k > 0);
  }
}

}  // namespace
