// Command limits end to end: group limits (highest wins, "unlimited" lifts
// nothing), a scan stopped at the first check past MaxScanRows, the result
// limit of 'changes', the client's overrides and the tracking report's
// "killed by" line.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "common/server_wire.h"

namespace {

class Limits : public KxdTest {
 protected:
  // Adds changes up to `upto` (their db.change rows, by a journal replay).
  void Changes(int upto) {
    std::string jnl;
    char line[256];
    for (; made_ < upto; made_++) {
      int n = made_ + 1;
      snprintf(line, sizeof line,
               "@pv@ 0 @db.change@ %d %d @tester-ws@ @tester@ %d 1 @change %d@ \n", n, n,
               1700000000 + n, n);
      jnl += line;
    }
    jnl += "@ex@ 1 1 \n";  // a restore applies a transaction once it has ended
    ASSERT_TRUE(server.LoadJournal(jnl, "changes.jnl"));
  }
  void Group(const std::string& name, const std::string& fields) {
    KxResult r = Kx({"group", "-i"}, "Group: " + name + "\n" + fields + "Users:\n\ttester\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  WireOutcome Wire(const WireVars& extra, const WireVars& protocol = {{"client", "60"},
                                                                        {"api", "60"}}) {
    WireVars v = CallerVars();
    v.insert(v.end(), extra.begin(), extra.end());
    WireClient c;
    EXPECT_TRUE(c.ConnectTcp(server.Port()));
    return c.Command("user-changes", v, {}, protocol);
  }
  int made_ = 0;
};

const char kScanMsg[] = "Too many rows scanned (over 1000); see 'kx help maxscanrows'.";

TEST_F(Limits, ScanAndResultLimitsFromGroupsAndClient) {
  Group("scan", "MaxScanRows: 1000\n");
  // The scan reports every tenth row: 1009 rows never pass 1000 ...
  Changes(1009);
  KxResult r = Kx({"changes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Change 1009 "), std::string::npos);
  // ... the check at row 1010 does.
  Changes(1010);
  r = Kx({"changes"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(kScanMsg), std::string::npos) << r.err;

  // A second group: "unlimited" does not lift the 1000; a higher value does.
  Group("wide", "MaxScanRows: unlimited\n");
  r = Kx({"changes"});
  EXPECT_NE(r.err.find(kScanMsg), std::string::npos) << r.err;
  Group("wider", "MaxScanRows: 5000\nMaxResults: 5\n");
  r = Kx({"changes"});
  EXPECT_NE(r.err.find("Request too large (over 5); see 'kx help maxresults'."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Kx({"changes", "-m", "5"}).status, 0);  // five results is within the limit

  // The client's values replace the groups' ones (0 leaves them); 111 is
  // no limit.
  for (auto [value, ok] : {std::pair{"100000", true}, {"111", true}, {"0", false}, {"6", false}}) {
    WireOutcome o = Wire({{"maxResults", value}});
    std::string text = o.AllText();
    SCOPED_TRACE(value);
    EXPECT_TRUE(o.released);
    if (ok) {
      EXPECT_EQ(text.find("Request too large"), std::string::npos) << text;
      EXPECT_NE(text.find("Change 1010 "), std::string::npos);
    } else {
      EXPECT_NE(text.find("Request too large (over "), std::string::npos) << text;
    }
  }
}

TEST_F(Limits, TrackingReportNamesTheLimit) {
  Changes(20);
  WireOutcome o = Wire({{"maxScanRows", "10"}}, {{"client", "60"}, {"api", "60"}, {"track", "5"}});
  ASSERT_FALSE(o.messages.empty());
  std::string report = o.messages.back().Text();
  EXPECT_NE(report.find("--- usage "), std::string::npos) << report;
  EXPECT_NE(report.find("\n--- killed by MaxScanRows\n"), std::string::npos) << report;
  EXPECT_NE(o.AllText().find("Too many rows scanned (over 10)"), std::string::npos);

  o = Wire({{"maxLockTime", "1"}, {"maxScanRows", "111"}},
           {{"client", "60"}, {"api", "60"}, {"track", "5"}});
  EXPECT_EQ(o.AllText().find("killed by"), std::string::npos) << o.AllText();
}

// A long scan: 60,000 changelists.  A client that closes its side of the
// connection stops the command at the check of row 50,000 (the client is
// polled every 50,000 rows): the changes of a user who made none are
// looked for, so the scan sends nothing before it is stopped and the
// client, which still reads, gets the message and the tracking report.
// The lock-time limit is checked every 10,000 rows.
TEST_F(Limits, ClientDisconnectAndLockTimeDuringALongScan) {
  Changes(60000);

  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port(), {{"client", "60"}, {"api", "60"}, {"track", "1"}}));
  c.Send("user-changes", CallerVars(), {"-u", "nobody"});
  c.HalfClose();  // the server finds the end of the stream; we still read
  std::string text;
  WireMsg m;
  while (c.Receive(&m) && m.func != "release") text += m.Text() + "\n";
  EXPECT_EQ(m.func, "release");
  EXPECT_NE(text.find("Command terminated because client closed connection."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("--- killed by client disconnect\n"), std::string::npos) << text;
  // A client that stays gets the whole (empty) answer.
  WireClient stays;
  ASSERT_TRUE(stays.Handshake(server.Port()));
  stays.Send("user-changes", CallerVars(), {"-u", "nobody"});
  EXPECT_EQ(stays.Collect().AllText(), "");

  // One millisecond of locks is passed by the check at row 10,000; the
  // client's own limit (KXMAXLOCKTIME through kx) replaces the group's.
  Group("quick", "MaxLockTime: 1\n");
  KxResult r = Kx({"changes", "-m", "1"});
  EXPECT_EQ(r.status, 0) << r.err;  // one row read, no check of the lock time
  r = Kx({"changes"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Operation took too long (over .001 seconds); see 'kx help maxlocktime'."),
            std::string::npos)
      << r.err;
  r = Kx({"changes"}, "", {{"KXMAXLOCKTIME", "600000"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Change 1 on "), std::string::npos);
}

}  // namespace
