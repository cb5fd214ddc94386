// Crash safety with a real server, in the manner of an embedded database's
// own crash tests: rounds in which several clients make multi-row changes
// (large client views, counters) while the serving children or the whole
// server are killed with SIGKILL at a random instant.  After each round
// kxd -xv is clean, no acknowledged change is lost, no half transaction is
// visible, and the checkpoint plus the journal rebuild tables identical
// (by -jd) to the live ones.
//
// KX_CRASH_ROUNDS sets the number of rounds (bench/run crash runs
// hundreds); the summary is printed as "BENCH crash.rounds", "crash.lost"
// and "crash.corrupt" lines.  The workloads: large client views, counters,
// and submits of several files from one workspace (each submit whole or
// absent across db.rev, db.revcx and db.change, its archives verified).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "processes.h"

namespace {

// A view that maps `lines` directories of one set (a or b).
std::vector<std::string> ViewOf(const std::string& client, char set, int lines) {
  std::vector<std::string> view;
  for (int i = 0; i < lines; i++) {
    std::string d = std::string(1, set) + "/" + std::to_string(i);
    view.push_back("//depot/" + d + "/... //" + client + "/" + d + "/...");
  }
  return view;
}

// The view rows of a client in a dump: how many map set a and set b.
std::pair<int, int> ViewSets(const std::string& dump, const std::string& client) {
  int a = 0, b = 0;
  std::string prefix = "@db.view@ @" + client + "@ ";
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(prefix);
    if (line.rfind("@pv@ ", 0) != 0 || at == std::string::npos) continue;
    if (line.find("//depot/a/", at) != std::string::npos) a++;
    if (line.find("//depot/b/", at) != std::string::npos) b++;
  }
  return {a, b};
}

// The value of a counter in a dump, or -1.
long CounterIn(const std::string& dump, const std::string& name) {
  std::string prefix = "@db.counters@ @" + name + "@ ";
  size_t at = dump.find(prefix);
  if (at == std::string::npos) return -1;
  return std::atol(dump.c_str() + at + prefix.size());
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The rollback files in a directory.
std::vector<std::string> RollbackFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* ent = readdir(d)) {
    std::string n = ent->d_name;
    if (n.size() > 9 && n.compare(n.size() - 9, 9, ".rollback") == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

// Bytes of a rollback file while it is hot (its header's magic word is
// set; a committed one keeps its bytes with the header cleared), else 0.
long HotRollbackSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint32_t magic = 0;
  bool hot = fread(&magic, 4, 1, f) == 1 && magic == 0x4B585242u;
  fclose(f);
  return hot ? FileSize(path) : 0;
}

// What each client was told, and what it was doing when the kill came.
struct Expect {
  std::mutex m;
  std::map<std::string, std::pair<long, long>> counters;  // name -> acked, in flight
  std::map<std::string, std::pair<char, char>> views;     // client -> acked, in flight
  std::set<long> submitted;                               // acknowledged changes
};

// The words of a dump line (its names hold no spaces here).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

class CrashRounds {
 public:
  // journal false: the server runs with journalling off (-J off), so that
  // each multi-table command commits through its commit record, and there
  // is no journal to rebuild from.
  // sync: the server's KXSYNC ("" leaves the default, full).
  CrashRounds(KxdServer* s, int viewLines, bool journal = true, const std::string& sync = "")
      : s_(s), viewLines_(viewLines), journal_(journal) {
    if (!journal) startArgs_ = {"-J", "off"};
    if (!sync.empty()) startEnv_["KXSYNC"] = sync;
  }

  // One round; adds to the totals.  Returns false when the server could
  // not be brought up again (a check that finds a fault records it and
  // the rounds go on).
  bool Round(std::mt19937* rng) {
    if (!s_->Running() && !s_->Start(startArgs_, startEnv_)) return false;
    MakeForms();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    // The workloads: each client thread runs one kind in a loop.
    for (int c = 0; c < 2; c++) clients.emplace_back([&, c] { Views(c, &stop); });
    for (int c = 0; c < 2; c++) clients.emplace_back([&, c] { Counters(c, &stop); });
    clients.emplace_back([&] { Submits(&stop); });
    std::uniform_int_distribution<int> delay(50, 600);
    usleep((useconds_t)delay(*rng) * 1000);
    std::vector<pid_t> kids = ChildrenOf(s_->Pid());
    if (kids.empty() || (*rng)() % 3 == 0) {
      kill(-s_->Pid(), SIGKILL);  // the whole server and its children
      kill(s_->Pid(), SIGKILL);
    } else {
      kill(kids[(*rng)() % kids.size()], SIGKILL);
      usleep(50000);  // the survivors go on meanwhile
    }
    stop = true;
    for (std::thread& t : clients) t.join();
    s_->Stop();
    rounds++;
    Check();  // its findings are failures of their own
    return true;
  }

  // The checks after a round, with the server stopped.
  bool Check() {
    std::string root = s_->Root();
    KxResult xv = Kxd({"-r", root, "-xv"});
    bool ok = true;
    if (xv.status != 0 || xv.out.find("Problems Summary:") != std::string::npos) {
      ADD_FAILURE() << "kxd -xv: " << xv.status << "\n" << xv.out << xv.err;
      corrupt++;
      ok = false;
    }
    std::string live = DumpOf(root, "live.dump");
    {
      std::lock_guard<std::mutex> g(expect_.m);
      for (auto& [name, v] : expect_.counters) {
        long got = CounterIn(live, name);
        if (got != v.first && got != v.second) {
          ADD_FAILURE() << name << " is " << got << ", told " << v.first << ", trying " << v.second;
          lost++;
          ok = false;
        }
        v.first = v.second = got;
      }
      for (auto& [client, v] : expect_.views) {
        auto [a, b] = ViewSets(live, client);
        char now = a == viewLines_ && b == 0 ? 'a' : b == viewLines_ && a == 0 ? 'b' : '?';
        // A workspace whose first save was never acknowledged may not
        // exist at all (on a loaded machine the kill can come first).
        if (now == '?' && a == 0 && b == 0 && v.first == '?') continue;
        if (now == '?') {
          ADD_FAILURE() << client << " has a half view: " << a << " a, " << b << " b";
          corrupt++;
          ok = false;
        } else if (now != v.first && now != v.second) {
          ADD_FAILURE() << client << " view " << now << ", told " << v.first;
          lost++;
          ok = false;
        }
        v.first = v.second = now;
      }
    }
    if (!CheckSubmits(live)) ok = false;
    if (!journal_) return VerifySubmitted() && ok;
    // The checkpoint and the journal rebuild the same tables.
    std::string fresh = s_->Dir() + "/fresh";
    ReplayInto(fresh, {root + "/checkpoint." + std::to_string(checkpoint_), root + "/journal"});
    std::string rebuilt = DumpOf(fresh);
    if (WithoutMarkers(rebuilt) != WithoutMarkers(live)) {
      ADD_FAILURE() << "checkpoint + journal differ from the live tables";
      lost++;
      ok = false;
    }
    if (!VerifySubmitted()) ok = false;
    // Every so many rounds a new checkpoint starts the journal afresh, as
    // an administrator's would: the rebuild above then replays a bounded
    // journal instead of every round so far.
    if (rounds % kRoundsPerCheckpoint == 0) {
      KxResult ck = Kxd({"-r", root, "-jc"});
      EXPECT_EQ(ck.status, 0) << ck.out << ck.err;
      if (ck.status == 0) checkpoint_++;
      else ok = false;
    }
    return ok;
  }

  // The forms the workloads save, made once while the server is up and
  // nothing is killed yet: each view client's with either set of
  // directories, and the submit workspace's.
  void MakeForms() {
    if (!forms_.empty()) return;
    for (int c = 0; c < 2; c++) {
      std::string client = "crash-ws" + std::to_string(c);
      for (char set : {'a', 'b'})
        forms_[client + set] =
            s_->WorkspaceForm({{"KXCLIENT", client}}, "", {.view = ViewOf(client, set, viewLines_)});
    }
    std::string dir = s_->Dir() + "/" + kSubClient;
    MakeDirs(dir);
    std::string sub = kSubClient;
    forms_[sub] = s_->WorkspaceForm({{"KXCLIENT", sub}}, dir,
                                    {.view = {"//depot/" + sub + "/... //" + sub + "/..."}});
  }

  void Views(int c, std::atomic<bool>* stop) {
    std::string client = "crash-ws" + std::to_string(c);
    while (!*stop) {
      char set;
      {
        std::lock_guard<std::mutex> g(expect_.m);
        auto& v = expect_.views[client];
        if (!v.first) v.first = v.second = '?';
        set = v.first == 'a' ? 'b' : 'a';
        v.second = set;
      }
      KxResult r = s_->Kx({"client", "-i"}, forms_[client + set], {{"KXCLIENT", client}});
      if (r.status == 0 && r.out == "Client " + client + " saved.\n") {
        std::lock_guard<std::mutex> g(expect_.m);
        expect_.views[client].first = set;
      }
    }
  }

  void Counters(int c, std::atomic<bool>* stop) {
    for (int i = 0; !*stop; i++) {
      std::string name = "crash" + std::to_string(c) + "." + std::to_string(i % 20);
      long v;
      {
        std::lock_guard<std::mutex> g(expect_.m);
        auto& e = expect_.counters[name];
        if (!e.first && !e.second) e.first = e.second = -1;
        v = std::max(e.first, e.second) + 1;
        e.second = v;
      }
      KxResult r = s_->Kx({"counter", name, std::to_string(v)});
      if (r.status == 0 && r.out == "Counter " + name + " set.\n") {
        std::lock_guard<std::mutex> g(expect_.m);
        expect_.counters[name].first = v;
      }
    }
  }

  // Submits of every file of one workspace, each edited with new text.
  void Submits(std::atomic<bool>* stop) {
    std::string dir = s_->Dir() + "/" + kSubClient;
    std::map<std::string, std::string> env = {{"KXCLIENT", kSubClient}};
    auto kx = [&](const std::vector<std::string>& args, const std::string& in = "") {
      return s_->Kx(args, in, env, dir);
    };
    auto write = [&](int j, const std::string& text) {
      KxdServer::WriteWorkFile(dir + "/f" + std::to_string(j) + ".txt", text);
    };
    auto submit = [&](const std::string& desc) {
      KxResult r = kx({"submit", "-d", desc});
      long n = SubmittedChange(r.out);
      if (n > 0) {
        std::lock_guard<std::mutex> g(expect_.m);
        expect_.submitted.insert(n);
      }
      return r.status == 0 && n > 0;
    };
    if (!subReady_) {
      if (kx({"client", "-i"}, forms_[kSubClient]).status != 0) return;
      kx({"revert", "//..."});
      // A base submit that went through unacknowledged in an earlier round.
      KxResult f = kx({"files", "//depot/" + std::string(kSubClient) + "/..."});
      if (f.status == 0 && std::count(f.out.begin(), f.out.end(), '\n') == kSubFiles)
        subReady_ = true;
    }
    if (!subReady_) {
      std::vector<std::string> add = {"add"};
      for (int j = 0; j < kSubFiles; j++) {
        write(j, "base\n");
        add.push_back("f" + std::to_string(j) + ".txt");
      }
      if (kx(add).status != 0 || !submit("base")) return;
      subReady_ = true;
    }
    kx({"revert", "//..."});  // what a killed submit left open
    for (int i = 0; !*stop; i++) {
      std::vector<std::string> edit = {"edit"};
      for (int j = 0; j < kSubFiles; j++) edit.push_back("f" + std::to_string(j) + ".txt");
      if (kx(edit).status != 0) return;
      for (int j = 0; j < kSubFiles; j++)
        write(j, "round " + std::to_string(rounds) + " try " + std::to_string(i) + " file " +
                     std::to_string(j) + "\n" + std::string(2000 + 100 * j, 'x') + "\n");
      if (!submit("round " + std::to_string(rounds))) return;
    }
  }

  // Every change with revisions of the submit workspace has all its files
  // in db.rev and db.revcx and its row in db.change; every acknowledged
  // one is there.
  bool CheckSubmits(const std::string& live) {
    std::map<long, int> revs, revcx;
    std::set<long> changes;
    std::string prefix = std::string("@//depot/") + kSubClient + "/";
    std::istringstream in(live);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("@pv@ ", 0) != 0) continue;
      std::vector<std::string> w = Words(line);
      if (w.size() > 7 && w[2] == "@db.rev@" && w[3].rfind(prefix, 0) == 0)
        revs[std::atol(w[7].c_str())]++;
      else if (w.size() > 4 && w[2] == "@db.revcx@" && w[4].rfind(prefix, 0) == 0)
        revcx[std::atol(w[3].c_str())]++;
      else if (w.size() > 3 && w[2] == "@db.change@")
        changes.insert(std::atol(w[3].c_str()));
    }
    bool ok = true;
    for (auto& [change, n] : revs) {
      if (n != kSubFiles || revcx[change] != kSubFiles || !changes.count(change)) {
        ADD_FAILURE() << "change " << change << " is half there: " << n << " revisions, "
                      << revcx[change] << " index rows, change row " << changes.count(change);
        corrupt++;
        ok = false;
      }
    }
    {
      std::lock_guard<std::mutex> g(expect_.m);
      // A loss is counted once: the change is no longer expected after.
      for (auto it = expect_.submitted.begin(); it != expect_.submitted.end();) {
        if (!revs.count(*it)) {
          ADD_FAILURE() << "acknowledged change " << *it << " is missing";
          lost++;
          ok = false;
          it = expect_.submitted.erase(it);
        } else {
          ++it;
        }
      }
    }
    return ok;
  }

  // The archives of every submitted revision hold what their digests say.
  bool VerifySubmitted() {
    if (!subReady_) return true;
    if (!s_->Start(startArgs_, startEnv_)) {
      ADD_FAILURE() << "the server did not start for verify: " << s_->StartError();
      corrupt++;
      return false;
    }
    KxResult v = s_->Kx({"verify", "-q", "//depot/" + std::string(kSubClient) + "/..."});
    s_->Stop();
    if (v.status != 0) {
      ADD_FAILURE() << "verify: " << v.out << v.err;
      corrupt++;
      return false;
    }
    return true;
  }

  size_t Submitted() {
    std::lock_guard<std::mutex> g(expect_.m);
    return expect_.submitted.size();
  }

  int rounds = 0, lost = 0, corrupt = 0;

 private:
  static constexpr const char* kSubClient = "crash-sub";
  static constexpr int kSubFiles = 6;
  static constexpr int kRoundsPerCheckpoint = 20;
  int checkpoint_ = 1;  // the newest checkpoint (the fixture takes the first)
  bool subReady_ = false;
  std::map<std::string, std::string> forms_;  // by client (and view set)
  KxdServer* s_;
  int viewLines_;
  bool journal_;
  std::vector<std::string> startArgs_;
  std::map<std::string, std::string> startEnv_;
  Expect expect_;
};

class DbCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start()) << server.StartError();
    ASSERT_EQ(server.Kx({"counter", "start", "1"}).status, 0);
    server.Stop();
    KxResult ck = Kxd({"-r", server.Root(), "-jc"});
    ASSERT_EQ(ck.status, 0) << ck.err;
  }
  KxdServer server;
};

// Runs `want` rounds (KX_CRASH_ROUNDS when set) of a server with or
// without a journal at sync level `sync` ("" for the default) and prints
// their figures as crash.<name>.* (crash.* when name is empty): every round
// run, no change lost, no table corrupt, and submits among them.  A kill
// can come before any submit is acknowledged (a loaded machine is slow to
// set up the submit workspace), so the rounds go on, up to kExtraRounds
// more, until one is.  KX_CRASH_SEED fixes the random delays and victims.
void RunRounds(KxdServer* server, int want, bool journal, const std::string& sync,
               const std::string& name) {
  constexpr int kExtraRounds = 8;
  if (const char* n = getenv("KX_CRASH_ROUNDS")) want = std::max(1, std::atoi(n));
  unsigned seed = (unsigned)time(nullptr);
  if (const char* s = getenv("KX_CRASH_SEED")) seed = (unsigned)std::strtoul(s, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  CrashRounds rounds(server, 1500, journal, sync);
  for (int i = 0; i < want || (rounds.Submitted() == 0 && i < want + kExtraRounds); i++)
    if (!rounds.Round(&rng)) {
      ADD_FAILURE() << "the server did not come back: " << server->StartError();
      break;
    }
  const std::string bench = "BENCH crash." + (name.empty() ? "" : name + ".");
  std::printf("%srounds %d rounds\n%slost %d changes\n%scorrupt %d tables\n%ssubmits %zu changes\n",
              bench.c_str(), rounds.rounds, bench.c_str(), rounds.lost, bench.c_str(),
              rounds.corrupt, bench.c_str(), rounds.Submitted());
  EXPECT_GE(rounds.rounds, want);
  EXPECT_GT(rounds.Submitted(), 0u);  // the submit checks had work
}

TEST_F(DbCrash, KilledServersLoseNothingAcknowledged) {
  RunRounds(&server, 4, true, "", "");
}

// The same rounds with journalling off: every submit (db.rev, db.revcx,
// db.change and the rest) and every client form (db.domain, db.view) is
// whole or absent after each kill, with no journal to tell the tables
// which side of the commit a dead writer was on.
TEST_F(DbCrash, KilledServersWithoutJournalKeepTransactionsWhole) {
  RunRounds(&server, 3, false, "", "nojournal");
}

// The same rounds at the levels that do not sync the tables (journal, off):
// their rollback records are proven whole by a closing tag rather than a
// hash of the image, which a killed process cannot tear.
TEST_F(DbCrash, KilledServersAtLevelJournalLoseNothingAcknowledged) {
  RunRounds(&server, 2, true, "journal", "journal");
}

TEST_F(DbCrash, KilledServersAtLevelOffLoseNothingAcknowledged) {
  RunRounds(&server, 2, true, "off", "off");
}

// The case that once corrupted db.view: a 30,000-line view replaced by
// another while the serving child is killed midway through writing it.
TEST_F(DbCrash, ChildKilledWhileReplacingALargeView) {
  ASSERT_TRUE(server.Start());
  const int lines = 30000;
  std::string client = "big-ws";
  std::map<std::string, std::string> env = {{"KXCLIENT", client}};
  ASSERT_TRUE(server.MakeWorkspace(env, "", {.view = ViewOf(client, 'a', lines)}));
  std::string formB = server.WorkspaceForm(env, "", {.view = ViewOf(client, 'b', lines)});
  ASSERT_FALSE(formB.empty());
  std::string rollback = server.Root() + "/db.view.rollback";
  std::atomic<bool> done{false};
  std::thread writer([&] {
    server.Kx({"client", "-i"}, formB, env);
    done = true;
  });
  // Killed once the change has reached the table file's rollback images.
  bool killed = false;
  while (!done && !killed) {
    if (HotRollbackSize(rollback) > 50 * 1024)
      for (pid_t kid : ChildrenOf(server.Pid())) killed = kill(kid, SIGKILL) == 0 || killed;
    usleep(500);
  }
  writer.join();
  EXPECT_TRUE(killed) << "the change finished before it could be interrupted";
  EXPECT_FALSE(RollbackFiles(server.Root()).empty());
  server.Stop();
  // A clean stop deals with the killed child's rollback file and leaves
  // none beside the tables.
  EXPECT_EQ(RollbackFiles(server.Root()), std::vector<std::string>{});
  std::string live = ExpectVerifiedAndRebuilt(server);
  if (killed) {
    EXPECT_EQ(ViewSets(live, client), std::make_pair(lines, 0));
  }
}

// A journal cut in the middle of a line (a writer that died while
// appending): at start-up the server moves the broken tail aside, says so
// in its log, and appends after the last complete transaction.
TEST_F(DbCrash, TruncatedJournalTailIsMovedAside) {
  std::string journal = server.Root() + "/journal";
  std::string before = KxdServer::ReadFile(journal);
  std::string torn = "@pv@ 0 @db.counters@ @gone@ 5 \n@mx@ 99 1 \n@pv@ 0 @db.coun";
  KxdServer::WriteFile(journal, before + torn);
  ASSERT_TRUE(server.Start()) << server.StartError();
  KxResult set = server.Kx({"counter", "after", "7"});
  ASSERT_EQ(set.status, 0) << set.err;
  server.Stop();
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("Journal '"), std::string::npos) << log;
  EXPECT_NE(log.find("ended in an unfinished transaction: " + std::to_string(torn.size()) +
                     " bytes moved to '"),
            std::string::npos)
      << log;
  std::string now = KxdServer::ReadFile(journal);
  EXPECT_EQ(now.rfind(before, 0), 0u);
  EXPECT_EQ(now.find("gone"), std::string::npos) << now;
  EXPECT_NE(now.find("@pv@ 0 @db.counters@ @after@ 7 \n"), std::string::npos) << now;
  // The tail is kept beside the journal.
  std::string tailFile;
  DIR* d = opendir(server.Root().c_str());
  while (dirent* ent = readdir(d))
    if (std::string(ent->d_name).rfind("journal.incomplete.", 0) == 0) tailFile = ent->d_name;
  closedir(d);
  ASSERT_FALSE(tailFile.empty());
  EXPECT_EQ(KxdServer::ReadFile(server.Root() + "/" + tailFile), torn);
  // The journal replays cleanly onto the checkpoint.
  std::string fresh = server.Dir() + "/fresh";
  ReplayInto(fresh, {server.Root() + "/checkpoint.1", journal});
  EXPECT_EQ(CounterIn(DumpOf(fresh), "after"), 7);
}

// A journal whose last transaction has no end marker, and whose last line
// a writer killed while appending cut short: the restore leaves them out,
// says how many records it skipped and where the cut line is, and leaves
// the file as it was.
TEST_F(DbCrash, UnfinishedTransactionIsNotReplayed) {
  std::string jnl = server.Dir() + "/saved.jnl";
  std::string text =
      "@pv@ 0 @db.counters@ @done@ 1 \n@ex@ 10 1 \n"
      "@pv@ 0 @db.counters@ @half1@ 1 \n@pv@ 0 @db.counters@ @half2@ 1 \n@mx@ 11 1 \n"
      "@pv@ 0 @db.counters@ @half3@ 1 \n@pv@ 0 @db.counters@ @half4@ 12";
  KxdServer::WriteFile(jnl, text);
  std::string fresh = server.Dir() + "/fresh";
  // Not a complete restore: the exit status says so.
  KxResult jr = ReplayInto(fresh, {jnl}, 1);
  EXPECT_NE(jr.err.find("Restore incomplete: 1 file(s) not wholly replayed"), std::string::npos)
      << jr.err;
  EXPECT_NE(jr.err.find("Journal file '" + jnl +
                        "': 3 records of unfinished transactions not replayed."),
            std::string::npos)
      << jr.err;
  EXPECT_NE(jr.err.find("Journal file '" + jnl + "' ends in a line cut short at line 7"),
            std::string::npos)
      << jr.err;
  std::string dump = DumpOf(fresh);
  EXPECT_EQ(CounterIn(dump, "done"), 1);
  EXPECT_EQ(dump.find("half"), std::string::npos) << dump;
  EXPECT_EQ(KxdServer::ReadFile(jnl), text);
}

}  // namespace
