// The process monitor end to end: the monitor command's messages and usage
// lines, rows at command start and their removal, the columns and the
// 80-column rule, tagged records, IDLE rows at level 2, the ten-second rule
// of terminate, a long scan stopped by the mark, clear, and the stale row
// of a child killed with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "harness.h"
#include "processes.h"
#include "common/server_wire.h"

namespace {

// One tagged record: field name to value.
using Record = std::map<std::string, std::string>;

std::vector<Record> Records(const std::string& tagged) {
  std::vector<Record> out;
  Record cur;
  size_t p = 0;
  while (p < tagged.size()) {
    size_t nl = tagged.find('\n', p);
    if (nl == std::string::npos) nl = tagged.size();
    std::string line = tagged.substr(p, nl - p);
    p = nl + 1;
    if (line.empty()) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    size_t sp = line.find(' ');
    cur[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

class Monitor : public KxdTest {
 protected:
  // Adds changes 1 to `upto` (their db.change rows, by a journal replay),
  // each description padded to about `size` bytes.
  void Changes(int upto, int size) {
    std::string jnl;
    char line[256];
    std::string pad(size, 'x');
    for (int n = 1; n <= upto; n++) {
      snprintf(line, sizeof line, "@pv@ 0 @db.change@ %d %d @tester-ws@ @tester@ %d 1 @change %d ",
               n, n, 1700000000 + n, n);
      jnl += line + pad + "@ \n";
    }
    jnl += "@ex@ 1 1 \n";
    ASSERT_TRUE(server.LoadJournal(jnl, "changes.jnl"));
  }
  void Level(int level) {
    ASSERT_EQ(Kx({"counter", "-f", "monitor", std::to_string(level)}).status, 0);
  }
  std::vector<Record> Show() {
    KxResult r = Kx({"-Z", "tag", "monitor", "show", "-a", "-e"});
    EXPECT_EQ(r.status, 0) << r.err;
    return Records(r.out);
  }
  // The first record with field == value, or an empty one.
  Record Find(const std::string& field, const std::string& value) {
    for (const Record& r : Show())
      if (r.count(field) && r.at(field) == value) return r;
    return {};
  }
  // Looks (up to five seconds) until ok(record of field == value) holds;
  // other connections end, and clean up after themselves, on their own time.
  Record Await(const std::string& field, const std::string& value,
               const std::function<bool(const Record&)>& ok) {
    Record r;
    for (int i = 0; i < 50; i++) {
      r = Find(field, value);
      if (ok(r)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
  }
};

bool Present(const Record& r) { return !r.empty(); }

TEST_F(Monitor, MessagesUsageAndTheRowsOfCommands) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } off[] = {
      {{"monitor", "show"}, "Monitor not currently enabled.\n"},
      {{"monitor", "terminate", "12"}, "Monitor not currently enabled.\n"},
      {{"monitor", "stop"}, "Usage: monitor { show | terminate | clear }\n"},
      {{"monitor", "show", "-x"}, "Usage: monitor show [ -a -l -e ]\n"},
      {{"monitor", "show", "all"}, "Usage: monitor show [ -a -l -e ]\n"},
      {{"monitor", "clear"}, "Usage: monitor clear [arg]\n"},
      {{"monitor", "terminate", "1", "2"}, "Usage: monitor terminate [arg]\n"},
      {{"monitor", "clear", "-3"}, "Invalid session identifier: -3\n"},
      {{"monitor", "terminate", "all"}, "Invalid session identifier: all\n"},
  };
  for (const Case& c : off) {
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_NE(Kx({"monitor"}).err.find("Usage: monitor { show | terminate | clear }"),
            std::string::npos);

  Level(1);
  EXPECT_EQ(Kx({"monitor", "clear", "99999999"}).err, "Invalid session identifier: 99999999\n");
  EXPECT_EQ(Kx({"monitor", "terminate", "99999999"}).err,
            "Invalid session identifier: 99999999\n");

  // Each command has its own row while it runs (its own is the only one);
  // at level 1 the row goes when the command ends.
  KxResult r = Kx({"monitor", "show"});
  EXPECT_TRUE(std::regex_match(r.out, std::regex(" *[0-9]+ R tester     00:00:0[0-9] monitor \n")))
      << r.out;
  std::string firstId = r.out.substr(0, 5);
  r = Kx({"-H", "wshost", "monitor", "show", "-e", "-a", "-l"});
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(" *[0-9]+ kx        wshost          R tester     tester-ws  "
                        "00:00:0[0-9] monitor show -e -a -l\n")))
      << r.out;
  EXPECT_EQ(r.out.find(firstId), std::string::npos) << "the first command's row stayed";

  // Without -l the arguments are cut to keep the line within 80 columns;
  // with -l nothing is cut.
  std::vector<std::string> many = {"monitor", "show", "-a"};
  for (int i = 0; i < 30; i++) many.push_back("-e");
  r = Kx(many);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 81u) << r.out;
  many.push_back("-l");
  r = Kx(many);
  EXPECT_GT(r.out.size(), 100u) << r.out;
  EXPECT_NE(r.out.find("-e -e -l\n"), std::string::npos) << r.out;

  // Tagged: one record per row.
  std::vector<Record> recs = Show();
  ASSERT_EQ(recs.size(), 1u);
  Record& me = recs[0];
  EXPECT_EQ(me["status"], "R");
  EXPECT_EQ(me["user"], "tester");
  EXPECT_EQ(me["client"], "tester-ws");
  EXPECT_EQ(me["prog"], "kx");
  EXPECT_EQ(me["command"], "monitor");
  EXPECT_EQ(me["args"], "show -a -e");
  EXPECT_TRUE(std::regex_match(me["time"], std::regex("00:00:0[0-9]"))) << me["time"];
}

// One blocked long scan and one idle connection, watched, marked, killed
// and cleared through kx.  The ten-second rule makes this test take about
// eleven seconds.
TEST_F(Monitor, TerminateIdleRowsStaleRowsAndClear) {
  Level(2);
  Changes(3000, 1000);

  // A: a scan of every changelist (3 MB of descriptions with -l) whose
  // client reads nothing, so the server stops in the middle of it, waiting
  // for flow control (it sends at most 1 MB ahead).  The
  // client asks for a monitor poll at every check (111) and for the
  // tracking report.
  WireClient a;
  ASSERT_TRUE(a.Handshake(server.Port(), {{"client", "60"}, {"api", "60"}, {"track", "1"}}));
  WireVars vars = CallerVars();
  vars.emplace_back("maxScanRows", "111");
  auto sent = std::chrono::steady_clock::now();
  a.Send("user-changes", vars, {"-l"});

  // B: a connection (of user "idler") that has run a command and waits
  // for the next one.
  WireClient b;
  ASSERT_TRUE(b.Handshake(server.Port()));
  b.Send("user-counters", CallerVars("idler"));
  WireMsg m;
  while (b.Receive(&m) && m.func != "release") {
  }
  ASSERT_EQ(m.func, "release");

  Record scan = Await("command", "changes", Present);
  ASSERT_FALSE(scan.empty()) << "the scan's row never appeared:\n"
                              << Kx({"monitor", "show", "-a", "-e"}).out;
  EXPECT_EQ(scan["status"], "R");
  Record idle = Await("user", "idler", Present);
  EXPECT_EQ(idle["command"], "IDLE") << "no IDLE row at level 2";
  EXPECT_EQ(idle["args"], "none");
  ASSERT_FALSE(idle.empty());

  // Too early to terminate; the scan goes on.  (On a machine so loaded
  // that ten seconds have passed already, the refusal cannot be seen.)
  std::string id = scan["id"];
  KxResult early = Kx({"monitor", "terminate", id});
  if (std::chrono::steady_clock::now() < sent + std::chrono::milliseconds(9000)) {
    EXPECT_EQ(early.out, "** process '" + id + "' can't terminate, runtime < 10 seconds **\n");
    EXPECT_EQ(Find("id", id)["status"], "R");
  }

  // The idle connection's child is killed: the next show lists its row as
  // stale, and removes it.
  std::string idleId = idle["id"];
  ASSERT_EQ(kill(std::stoi(idleId), SIGKILL), 0);
  // The signal is delivered when the child next runs: wait for its death.
  ASSERT_TRUE(WaitFor([&] { return ProcessDead(std::stoi(idleId)); }));
  EXPECT_EQ(Find("id", idleId)["status"], "S");
  EXPECT_TRUE(Find("id", idleId).empty()) << "the stale row was not removed";

  // After ten seconds the mark is accepted.
  std::this_thread::sleep_until(sent + std::chrono::milliseconds(11000));
  std::string out;
  for (int i = 0; i < 30; i++) {
    out = Kx({"monitor", "terminate", id}).out;
    if (out.find("marked") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(out, "** process '" + id + "' marked for termination **\n");
  EXPECT_EQ(Find("id", id)["status"], "T");
  KxResult plain = Kx({"monitor", "show"});
  EXPECT_NE(plain.out.find(id + " T tester "), std::string::npos) << plain.out;

  // The scan resumes and stops at its next poll.
  WireOutcome o = a.Collect();
  EXPECT_TRUE(o.released);
  std::string text = o.AllText();
  EXPECT_NE(text.find("Command terminated by 'kx monitor stop'."), std::string::npos);
  EXPECT_EQ(text.find("Change 1 on "), std::string::npos) << "the scan ran to its end";
  EXPECT_NE(text.find("--- killed by 'kx monitor stop'\n"), std::string::npos);

  // clear all clears every row, the caller's own among them.
  KxResult cleared = Kx({"monitor", "clear", "all"});
  EXPECT_NE(cleared.out.find("record cleared **\n"), std::string::npos) << cleared.out;
  for (const Record& r : Show()) {
    EXPECT_NE(r.at("id"), id);
    EXPECT_TRUE(r.at("command") == "monitor" || r.at("command") == "IDLE") << r.at("command");
  }
}

}  // namespace
