// Durability of the database through its journal, with a real server:
// a checkpoint plus the journal after it rebuild a database whose dump
// equals the live one's, and counters set by several clients survive a
// SIGKILL of the whole server exactly as far as the clients were told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "common/run_program.h"
#include "harness.h"
#include "common/server_wire.h"

namespace {

// Sets a counter through the server; true when the server said so.
bool SetCounter(int port, const std::string& name, int value) {
  WireClient c;
  if (!c.ConnectTcp(port)) return false;
  WireOutcome o = c.Command("user-counter", CallerVars(), {name, std::to_string(value)});
  return o.released && o.messages.size() == 1 &&
         o.messages[0].Text() == "Counter " + name + " set.";
}

// The counters in a dump, "name=value " in key order.
std::string CountersIn(const std::string& dump) {
  std::string out, line;
  std::istringstream in(dump);
  const std::string prefix = "@pv@ 0 @db.counters@ @";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    size_t at = line.find("@ ", prefix.size());
    out += line.substr(prefix.size(), at - prefix.size()) + "=" +
           line.substr(at + 2, line.size() - at - 3) + " ";
  }
  return out;
}

// How many times `what` occurs in text.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

class DbDurability : public KxdTest {
 protected:
  std::string Root() { return server.Root(); }
  std::string Fresh() { return server.Dir() + "/fresh"; }
};

TEST_F(DbDurability, CheckpointAndJournalRebuildTheLiveDatabase) {
  for (int i = 1; i <= 5; i++) ASSERT_TRUE(SetCounter(server.Port(), "early" + std::to_string(i), i));
  // A checkpoint while the server runs.
  KxResult ck = Kxd({"-r", Root(), "-jc"});
  ASSERT_EQ(ck.status, 0) << ck.err;
  EXPECT_NE(ck.out.find("Checkpointing to checkpoint.1...\nSaving journal to journal.0...\n"
                        "Truncating journal...\n"),
            std::string::npos)
      << ck.out;
  for (int i = 1; i <= 5; i++) ASSERT_TRUE(SetCounter(server.Port(), "late" + std::to_string(i), i * 10));
  ASSERT_TRUE(SetCounter(server.Port(), "early2", 222));
  server.Stop();

  std::string live = DumpOf(Root());
  KxResult rs = ReplayInto(Fresh(), {Root() + "/checkpoint.1", Root() + "/journal"});
  ASSERT_EQ(rs.status, 0);
  EXPECT_NE(rs.out.find("Recovering from " + Root() + "/journal..."), std::string::npos);
  std::string rebuilt = DumpOf(Fresh());
  EXPECT_EQ(WithoutMarkers(rebuilt), WithoutMarkers(live));
  EXPECT_NE(CountersIn(live).find("early2=222 "), std::string::npos) << CountersIn(live);
  EXPECT_NE(CountersIn(live).find("late5=50 "), std::string::npos);

  // The journal alone does not follow an empty database: it is skipped.
  KxResult sk = ReplayInto(server.Dir() + "/other", {Root() + "/journal"}, 1);
  EXPECT_NE(sk.err.find("skipped (out of sequence)"), std::string::npos) << sk.err;
}

TEST_F(DbDurability, KilledServerLosesNothingAcknowledged) {
  // The clients may be writing when the server dies: their writes must fail,
  // not end the test by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_TRUE(SetCounter(server.Port(), "base", 1));

  constexpr int kClients = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> acked[kClients], sent[kClients];
  std::atomic<int> finished{0};
  for (int k = 0; k < kClients; k++) acked[k] = sent[k] = 0;
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; k++) {
    clients.emplace_back([&, k] {
      for (int v = 1; !stop && v < 100000; v++) {
        sent[k] = v;
        if (!SetCounter(server.Port(), "c" + std::to_string(k), v)) break;
        acked[k] = v;
      }
      finished++;
    });
  }
  // Waits until every client has `n` more acknowledged sets than now.
  auto progress = [&](int n) {
    int from[kClients];
    for (int k = 0; k < kClients; k++) from[k] = acked[k];
    for (int waited = 0; waited < 3000 && finished == 0; waited++) {
      bool all = true;
      for (int k = 0; k < kClients; k++) all = all && acked[k] >= from[k] + n;
      if (all) return true;
      usleep(10000);
    }
    return false;
  };
  EXPECT_TRUE(progress(10));
  // A checkpoint and journal rotation while the clients keep writing.
  KxResult ck = Kxd({"-r", Root(), "-jc"});
  EXPECT_EQ(ck.status, 0) << ck.err;
  EXPECT_TRUE(progress(10));
  // Then the whole process group dies without warning.
  kill(-server.Pid(), SIGKILL);
  stop = true;
  for (auto& t : clients) t.join();
  server.Stop();
  EXPECT_EQ(finished.load(), kClients);

  ASSERT_EQ(ReplayInto(Fresh(), {Root() + "/checkpoint.1", Root() + "/journal"}).status, 0);
  std::string counters = CountersIn(DumpOf(Fresh()));
  EXPECT_NE(counters.find("base=1 "), std::string::npos) << counters;
  for (int k = 0; k < kClients; k++) {
    std::string name = "c" + std::to_string(k) + "=";
    size_t at = counters.find(name);
    ASSERT_NE(at, std::string::npos) << counters;
    int got = std::stoi(counters.substr(at + name.size()));
    EXPECT_GE(acked[k].load(), 20);
    // Every acknowledged value is there; at most the one request in
    // flight when the server died went further.
    EXPECT_TRUE(got == acked[k] || (got == sent[k] && sent[k] == acked[k] + 1))
        << name << got << " acked " << acked[k].load() << " sent " << sent[k].load();
  }
}

TEST_F(DbDurability, OfflineModeMessages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{"-jd"}, 255, "Must specify dump file."},
      {{"-jr"}, 255, "Must specify checkpoint/journal files."},
      {{"-jq"}, 255, "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'."},
      {{"-xq"}, 255, "Unknown -x operation.  Try 'f', 'i', 'u', 'v', or 'x'."},
      {{"-xf"}, 255, "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'."},
      {{"-xf", "1"}, 255, "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'."},
      {{"-xU"}, 255, "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'."},
      {{"-xf", "925"}, 0, "db.revcx: 0 rows added, 0 replaced, 0 deleted.\n"},
      {{"-xv"}, 0, "Validating db.counters\n"},
      {{"-xi"}, 0, "Server switched to Unicode mode.\n"},
      {{"-c", "exit 3"}, 3, ""},
  };
  ASSERT_TRUE(SetCounter(server.Port(), "x", 1));
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", Root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KxResult r = Kxd(args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.args[0] << "\n" << r.out << r.err;
  }
  // A bad journal says where the restore stopped.
  KxdServer::WriteFile(server.Dir() + "/bad.jnl",
                       "@pv@ 0 @db.counters@ @a@ 1 \n@pv@ 0 @db.counters@ @b@x 2 \n");
  KxResult bad = Kxd({"-r", Root(), "-jr", server.Dir() + "/bad.jnl"});
  EXPECT_EQ(bad.status, 255);
  EXPECT_NE(bad.err.find("Journal file '" + server.Dir() + "/bad.jnl' replay failed at line 2!"),
            std::string::npos)
      << bad.err;
}

// A restore from a pipe ("-jr -") that ends on a whole transaction looks
// complete; a dump carries begin and end markers so that one cut short
// (the program writing it failed) is told from a whole one.  A dump
// without them (written before them) is still replayed: from a file as
// before, from standard input with a warning that its end could not be
// checked.
TEST_F(DbDurability, RestoreTellsADumpCutShortFromAWholeOne) {
  for (int i = 1; i <= 3; i++) ASSERT_TRUE(SetCounter(server.Port(), "c" + std::to_string(i), i));
  server.Stop();
  ASSERT_EQ(Kxd({"-r", Root(), "-jd", "whole"}).status, 0);
  std::string whole = KxdServer::ReadFile(Root() + "/whole");
  ASSERT_EQ(whole.rfind("@ex@ -1 ", 0), 0u) << whole.substr(0, 200);
  size_t last = whole.rfind("@ex@ ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(whole.substr(last, 8), "@ex@ -2 ") << whole.substr(last);
  EXPECT_EQ(whole.back(), '\n');
  // Cut after the first table (db.counters), on its transaction's end.
  size_t firstTable = whole.find("@ex@ ", whole.find("@pv@ "));
  ASSERT_NE(firstTable, std::string::npos);
  std::string cut = whole.substr(0, whole.find('\n', firstTable) + 1);
  ASSERT_NE(cut.find("@c3@ 3 \n"), std::string::npos) << cut;
  // As a dump written before the dump markers: the tables' own markers
  // stay.
  std::string older;
  for (size_t at = 0; at < whole.size();) {
    size_t end = whole.find('\n', at) + 1;
    if (whole.compare(at, 6, "@ex@ -") != 0) older += whole.substr(at, end - at);
    at = end;
  }
  ASSERT_EQ(Count(older, "@ex@ "), Count(whole, "@ex@ ") - 2);
  KxdServer::WriteFile(server.Dir() + "/older", older);

  const std::string cutMsg = "ends before the end marker of its dump";
  const std::string unchecked = "Journal file '-' does not end on a dump's end marker";
  struct Case {
    const char* name;
    std::string input;  // on standard input when the file is "-"
    std::string file;
    int status;
    bool cutShort;   // says the dump was cut short
    bool unchecked;  // says its end could not be checked
  } cases[] = {
      {"a whole dump through a pipe", whole, "-", 0, false, false},
      {"a dump cut on a table's end through a pipe", cut, "-", 255, true, false},
      {"an older dump through a pipe", older, "-", 0, false, true},
      {"an older dump from a file", "", server.Dir() + "/older", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDir(Fresh());
    ProgramResult r = RunProgram({KxdProgram(), "-r", Fresh(), "-J", "off", "-jr", c.file}, c.input,
                                 {{"KXROOT", ""}, {"KXJOURNAL", ""}, {"KXLOG", ""}}, "", 300, true);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err.find("Journal file '-' " + cutMsg) != std::string::npos, c.cutShort) << r.err;
    EXPECT_EQ(r.err.find(unchecked) != std::string::npos, c.unchecked) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(WithoutMarkers(DumpOf(Fresh())), WithoutMarkers(whole));
    }
  }
}

// The journal options of kxd against a stopped server's root.
TEST_F(DbDurability, JournalOptions) {
  ASSERT_TRUE(SetCounter(server.Port(), "review", 3));
  server.Stop();
  // -jj -z with a prefix: only the journal is saved, compressed.
  KxResult jj = Kxd({"-r", Root(), "-z", "-jj", "arch"});
  ASSERT_EQ(jj.status, 0) << jj.err;
  EXPECT_EQ(jj.out, "Saving journal to arch.jnl.0.gz...\nTruncating journal...\n");
  EXPECT_EQ(KxdServer::ReadFile(Root() + "/journal"), "@vv@ 0 @db.counters@ @journal@ 1 \n");
  KxResult gz = KxdServer::Run({"gzip", "-dc", Root() + "/arch.jnl.0.gz"}, "", {}, "");
  EXPECT_NE(gz.out.find("@db.counters@ @review@ 3 \n"), std::string::npos) << gz.out;

  // -jd at release level 19 writes the older counters layout (upgrade
  // capped at 9); -jds has the same records.
  KxResult d19 = Kxd({"-r", Root(), "-p", "19", "-jd", "d19"});
  ASSERT_EQ(d19.status, 0) << d19.err;
  std::string old = KxdServer::ReadFile(Root() + "/d19");
  EXPECT_NE(old.find("@pv@ 0 @db.counters@ @upgrade@ 9 \n"), std::string::npos) << old;
  EXPECT_EQ(old.find("db.archmap"), std::string::npos);
  KxResult ds = Kxd({"-r", Root(), "-jds", "seq"});
  ASSERT_EQ(ds.status, 0) << ds.err;
  std::string now = DumpOf(Root());
  EXPECT_EQ(WithoutMarkers(KxdServer::ReadFile(Root() + "/seq")), WithoutMarkers(now));

  // -jr -b 1 -f into another root with its own journal name (-J): the
  // delete of an absent counter is forgiven and replayed lines are
  // journalled again.
  KxdServer::WriteFile(server.Dir() + "/j.txt",
                       "@dv@ 0 @db.counters@ @nosuch@ 0 \n@pv@ 0 @db.counters@ @n@ 5 \n@ex@ 1 2 \n");
  FreshDir(Fresh());
  KxResult nf = Kxd({"-r", Fresh(), "-J", "other.jnl", "-b", "1", "-jr", server.Dir() + "/j.txt"});
  EXPECT_EQ(nf.status, 255);
  EXPECT_NE(nf.err.find("replay failed at line 1!"), std::string::npos) << nf.err;
  KxResult f = Kxd({"-r", Fresh(), "-J", "other.jnl", "-b", "1", "-f", "-jr", server.Dir() + "/j.txt"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_NE(CountersIn(DumpOf(Fresh())).find("n=5 "), std::string::npos);
  EXPECT_NE(KxdServer::ReadFile(Fresh() + "/other.jnl").find("@pv@ 0 @db.counters@ @n@ 5 \n"),
            std::string::npos);

  // -xr repairs (and reports) every table.
  KxResult xr = Kxd({"-r", Root(), "-xr"});
  EXPECT_EQ(xr.status, 0) << xr.err;
  EXPECT_NE(xr.out.find("Repairing db.counters\n"), std::string::npos);
}

TEST_F(DbDurability, UnicodeSwitchRefusesInvalidText) {
  ASSERT_TRUE(SetCounter(server.Port(), "caf\xe9", 1));
  KxResult r = Kxd({"-r", Root(), "-xi"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Table db.counters has 1 rows with invalid UTF8."), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Database has 1 tables with non-UTF8 text and can't be switched to Unicode mode."),
            std::string::npos)
      << r.err;
}

}  // namespace
