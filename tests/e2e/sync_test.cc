// sync through kx: the action table, the revision specifications, -n, -k,
// flush and refresh, opened files, the confirmations that write db.have,
// and bad input.
//
// Revisions are made by a helper that writes full-copy archives under the
// server root and their db.rev / db.change rows through a journal replay
// (kxd -jr), so that sync is tested on its own.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "revfixture.h"
#include "common/server_wire.h"

namespace {

using SyncTest = RevTest;

TEST_F(SyncTest, AddsUpdatesDeletesAndReports) {
  Commit({{"a.txt", "one\n", 0}, {"dir/b.txt", "bee\n", 0}});
  KxResult r = Sync({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + ws + "/a.txt\n//depot/dir/b.txt#1 - added as " +
                       ws + "/dir/b.txt\n");
  EXPECT_EQ(Local("a.txt"), "one\n");
  EXPECT_EQ(Local("dir/b.txt"), "bee\n");
  struct stat st;
  ASSERT_EQ(stat((ws + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "files are read-only without allwrite";
  EXPECT_EQ(Have(), "//depot/a.txt#1 - " + ws + "/a.txt\n//depot/dir/b.txt#1 - " + ws +
                        "/dir/b.txt\n");

  // Nothing to do: the summary warning, exit status 0.
  r = Sync({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "File(s) up-to-date.\n");
  r = Sync({"//depot/a.txt"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - is up-to-date\n");

  Commit({{"a.txt", "two\n", 1}, {"dir/b.txt", "", 2}});
  r = Sync({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#2 - updating " + ws + "/a.txt\n//depot/dir/b.txt#1 - deleted as " +
                       ws + "/dir/b.txt\n");
  EXPECT_EQ(Local("a.txt"), "two\n");
  EXPECT_FALSE(Exists(ws + "/dir/b.txt"));
  EXPECT_EQ(Have(), "//depot/a.txt#2 - " + ws + "/a.txt\n");

  // #none removes the file and its have row; a revision brings it back.
  r = Sync({"//depot/a.txt#none"});
  EXPECT_EQ(r.out, "//depot/a.txt#2 - deleted as " + ws + "/a.txt\n");
  EXPECT_FALSE(Exists(ws + "/a.txt"));
  EXPECT_EQ(Have(), "");
  r = Sync({"a.txt#1"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + ws + "/a.txt\n");
  EXPECT_EQ(Local("a.txt"), "one\n");

  // Tagged: one record per file, totals on the first.
  r = server.Kx({"-Z", "tag", "sync"});
  EXPECT_EQ(r.out, "depotFile //depot/a.txt\nclientFile " + ws +
                       "/a.txt\nrev 2\naction updated\nfileSize 4\ntotalFileSize 4\n"
                       "totalFileCount 1\n\n");
}

TEST_F(SyncTest, PreviewFlushRefreshAndForce) {
  Commit({{"a", "1\n", 0}, {"b", "2\n", 0}});
  KxResult r = Sync({"-n"});
  EXPECT_EQ(r.out, "//depot/a#1 - added as " + ws + "/a\n//depot/b#1 - added as " + ws + "/b\n");
  EXPECT_FALSE(Exists(ws + "/a"));
  EXPECT_EQ(Have(), "");

  // flush records the revisions without moving any file.
  r = server.Kx({"flush"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(ws + "/a"));
  EXPECT_EQ(Have(), "//depot/a#1 - " + ws + "/a\n//depot/b#1 - " + ws + "/b\n");

  // refresh re-sends what the workspace has; -f does too.
  r = server.Kx({"refresh", "//depot/a"});
  EXPECT_EQ(r.out, "//depot/a#1 - refreshing " + ws + "/a\n");
  EXPECT_EQ(Local("a"), "1\n");
  r = Sync({"-f"});
  EXPECT_EQ(r.out, "//depot/a#1 - refreshing " + ws + "/a\n//depot/b#1 - refreshing " + ws + "/b\n");
  EXPECT_EQ(Local("b"), "2\n");
}

TEST_F(SyncTest, ClobberAndAllwrite) {
  Commit({{"a", "1\n", 0}});
  Write("a", "mine\n");  // writable, not opened
  KxResult r = Sync({});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Can't clobber writable file " + ws + "/a"), std::string::npos) << r.err;
  EXPECT_EQ(Local("a"), "mine\n");
  EXPECT_EQ(Have(), "") << "a refused file is not recorded";
  r = Sync({"-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Local("a"), "1\n");

  Client("tester-ws", ws, {"//depot/... //tester-ws/..."}, "allwrite clobber modtime");
  Commit({{"a", "2\n", 1}});
  Write("a", "again\n");
  r = Sync({});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((ws + "/a").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u) << "allwrite";
  EXPECT_EQ(st.st_mtime, 1700000000 + 2 * 100) << "modtime";

  // Text follows the workspace's line ends.
  ASSERT_TRUE(server.SetWorkspaceField("LineEnd", "win"));
  Commit({{"a", "x\ny\n", 1}});
  ASSERT_EQ(Sync({}).status, 0);
  EXPECT_EQ(Local("a"), "x\r\ny\r\n");
}

TEST_F(SyncTest, ViewChangesAndOtherSpecs) {
  int c1 = Commit({{"x/a", "a1\n", 0}, {"y/b", "b1\n", 0}}, 1700000000);
  Commit({{"x/a", "a2\n", 1}}, 1800000000);
  ASSERT_EQ(Sync({}).status, 0);

  // A removed view line deletes the files that left the view.
  Client("tester-ws", ws, {"//depot/x/... //tester-ws/x/..."});
  KxResult r = Sync({});
  EXPECT_EQ(r.out, "//depot/y/b#1 - deleted as " + ws + "/y/b\n");
  EXPECT_FALSE(Exists(ws + "/y/b"));

  // The view maps the file elsewhere: it is replaced.
  Client("tester-ws", ws, {"//depot/x/... //tester-ws/moved/..."});
  r = Sync({});
  EXPECT_EQ(r.out, "//depot/x/a#2 - replacing " + ws + "/moved/a\n");
  EXPECT_FALSE(Exists(ws + "/x/a"));
  EXPECT_EQ(Local("moved/a"), "a2\n");
  EXPECT_EQ(Have(), "//depot/x/a#2 - " + ws + "/moved/a\n");

  // @change, @date, @client and @label.
  r = Sync({"@" + std::to_string(c1)});
  EXPECT_EQ(r.out, "//depot/x/a#1 - updating " + ws + "/moved/a\n");
  r = Sync({"@2030/01/01"});
  EXPECT_EQ(r.out, "//depot/x/a#2 - updating " + ws + "/moved/a\n");
  std::string other = server.Dir() + "/other";
  MakeDirs(other);
  Client("other-ws", other, {"//depot/... //other-ws/..."});
  // kx writes only under the workspace it runs in: sync other-ws from there.
  KxResult o = server.Kx({"-c", "other-ws", "-d", other, "sync", "//other-ws/...#1"});
  ASSERT_EQ(o.status, 0) << o.err;
  r = Sync({"@other-ws"});
  EXPECT_EQ(r.out, "//depot/x/a#1 - updating " + ws + "/moved/a\n");
  ASSERT_EQ(server.Kx({"label", "-i"}, "Label: rel1\nRevision: @" + std::to_string(c1) +
                                           "\nView:\n\t//depot/...\n").status, 0);
  Sync({"#head"});
  r = Sync({"@rel1"});
  EXPECT_EQ(r.out, "//depot/x/a#1 - updating " + ws + "/moved/a\n");
}

TEST_F(SyncTest, OpenedFilesAreLeftAlone) {
  Commit({{"e", "e1\n", 0}, {"d", "d1\n", 0}, {"s", "s1\n", 0}, {"x", "x1\n", 0}});
  ASSERT_EQ(Sync({}).status, 0);
  Commit({{"e", "e2\n", 1}, {"d", "", 2}, {"n", "n1\n", 0}, {"x", "", 2}});
  Open("e", 1, 1);  // edit at an older revision than head
  Open("d", 1, 1);  // edit of a file deleted at head
  Open("n", 0, 0);  // add of a file that now exists in the depot
  Open("s", 1, 1);  // edit at head
  Open("x", 2, 1);  // delete of a file deleted at head
  KxResult r = Sync({});
  EXPECT_EQ(r.status, 0) << r.err;
  // The edit behind the head keeps its content and gets the head's
  // revision to merge; the edit or delete of a deleted file is left to
  // revert.
  EXPECT_EQ(r.out, "//depot/d#1 - is opened for edit - not changed\n"
                   "//depot/e#1 - is opened for edit - not changed\n"
                   "//depot/n#none - is opened for add and can't be replaced\n"
                   "//depot/s#1 - is opened and not being changed\n"
                   "//depot/x#1 - is opened for delete - not changed\n"
                   "//depot/e - must resolve #2\n");
  EXPECT_EQ(Local("e"), "e1\n");
  EXPECT_EQ(Local("d"), "d1\n");
  EXPECT_EQ(Local("x"), "x1\n");
  EXPECT_FALSE(Exists(ws + "/n"));
  // Back to #1 with an edit opened at #1: nothing changes; opened at a later revision.
  r = Sync({"//depot/s#1"});
  EXPECT_EQ(r.out, "//depot/s#1 - is opened and not being changed\n");
  Commit({{"s", "s2\n", 1}});
  Open("s", 1, 2);
  r = Sync({"//depot/s#1"});
  EXPECT_EQ(r.out, "//depot/s#2 - is opened at a later revision - not changed\n");
  // Removed from the view while opened.
  Client("tester-ws", ws, {"//depot/n... //tester-ws/n..."});
  r = Sync({});
  EXPECT_NE(r.out.find("//depot/e#2 - is opened for edit and can't be deleted\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists(ws + "/e"));
}

// A file where a directory of deleted files stood, and back: the deletes
// go first, so with rmdir the emptied directory is gone before the file
// is written; a directory that stays (normdir) is named as in the way.
TEST_F(SyncTest, FileAndDirectoryTakeEachOthersPlace) {
  int asFile = Commit({{"fd", "file\n", 0}});
  int asDir = Commit({{"fd", "", 2}, {"fd/in.txt", "in\n", 0}});
  for (const char* option : {"rmdir", "normdir"}) {
    SCOPED_TRACE(option);
    Client("tester-ws", ws, {"//depot/... //tester-ws/..."}, option);
    KxResult r = Sync({"//depot/fd...@" + std::to_string(asDir)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Local("fd/in.txt"), "in\n");
    r = Sync({"//depot/fd...@" + std::to_string(asFile)});
    if (std::string(option) == "rmdir") {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Local("fd"), "file\n");
      EXPECT_EQ(Have(), "//depot/fd#1 - " + ws + "/fd\n");
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.err, "Can't write file " + ws + "/fd: a directory of that name is in the way "
                       "(one that is not empty, or that the workspace option normdir keeps)\n"
                       "Client side operation(s) failed.  Command aborted.\n");
      EXPECT_EQ(Have(), "") << "the delete is recorded, the refused file is not";
      ASSERT_EQ(rmdir((ws + "/fd").c_str()), 0);
      r = Sync({"//depot/fd...@" + std::to_string(asFile)});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Local("fd"), "file\n");
    }
    // And the other way again.
    r = Sync({"//depot/fd..."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Local("fd/in.txt"), "in\n");
    EXPECT_EQ(Have(), "//depot/fd/in.txt#1 - " + ws + "/fd/in.txt\n");
  }
}

TEST_F(SyncTest, BadInputChangesNothing) {
  Commit({{"a", "1\n", 0}});
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a#bogus"}, "Unintelligible revision specification 'a#bogus'.\n"},
      {{"a@nosuch"}, "Invalid changelist/client/label/date '@nosuch'.\n"},
      {{"/elsewhere/a"}, "Path '/elsewhere/a' is not under client 'tester-ws'.\n"},
      {{"//depot/....../a"}, "Senseless juxtaposition of wildcards in '//depot/....../a'.\n"},
      {{"a#1", "a#1", "a#1", "a#1", "a#1", "a#1", "a#1"},
       "Too many revision specifications (max 6).\n"},
      {{"-x"}, "Invalid option: -x.\nUsage: sync [-f -n -k] [files...]\n"},
  };
  for (auto& c : cases) {
    KxResult r = Sync(c.args);
    EXPECT_NE(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "");
  }
  KxResult r = Sync({"//depot/nosuch/..."});
  EXPECT_EQ(r.err, "//depot/nosuch/... - no such file(s).\n");
  r = Sync({"//elsewhere/..."});
  EXPECT_EQ(r.err, "//elsewhere/... - file(s) not in client view.\n");
  EXPECT_FALSE(Exists(ws + "/a"));
  EXPECT_EQ(Have(), "");
}

// A confirmation the server did not ask for changes nothing: a client
// cannot write db.have rows of its own choosing.
TEST_F(SyncTest, ForgedConfirmationsChangeNothing) {
  Commit({{"a", "1\n", 0}});
  Client("other", server.Dir(), {"//depot/... //other/..."});
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  c.Send("user-sync", {{"user", "tester"}, {"client", "tester-ws"}, {"host", "h"},
                       {"cwd", ws}, {"os", "UNIX"}},
         {"-k"});
  bool acked = false;
  WireOutcome o = c.Collect([&](const WireMsg& m) {
    if (m.func != "client-Ack") return false;
    acked = true;
    EXPECT_TRUE(m.Get("haveRec"));
    if (!m.Get("haveRec")) return true;
    // Another client's file, and this file at a revision of our choosing.
    c.Send("dm-TookFile", {{"action", "add"}, {"haveRec", "//other/x\n//depot/a\n1\n1"}});
    std::string rec = *m.Get("haveRec");
    rec = ReplaceFirst(rec, "\n1\n", "\n7\n");
    c.Send("dm-TookFile", {{"action", "add"}, {"haveRec", rec}});
    return true;
  });
  std::string text = o.AllText();
  EXPECT_TRUE(acked);
  EXPECT_TRUE(o.released);
  EXPECT_NE(text.find("Client side operation(s) failed.  Command aborted."), std::string::npos)
      << text;
  EXPECT_EQ(Have(), "");
  EXPECT_EQ(Have("other"), "");
}

// The client is killed in the middle of a big sync: what it confirmed is
// recorded, and a second sync completes the workspace.
TEST_F(SyncTest, InterruptedSyncIsCompletedBySecond) {
  std::vector<Rev> revs;
  std::string big(200000, 'x');
  for (int i = 0; i < 300; i++) revs.push_back({"f" + std::to_string(i), big + std::to_string(i), 0});
  Commit(revs);
  pid_t pid = server.StartKx({"sync"});
  ASSERT_GT(pid, 0);
  // Let some files arrive, then kill the client.
  for (int i = 0; i < 400 && !Exists(ws + "/f150"); i++) usleep(10000);
  StopProgram(pid, SIGKILL);
  usleep(200000);  // the server's child notices and writes what it has
  // Every recorded file is in the workspace with its content.
  std::string have = Have();
  int recorded = 0;
  for (size_t at = 0; (at = have.find("//depot/f", at)) != std::string::npos; at++) {
    size_t hash = have.find('#', at);
    std::string f = have.substr(at + 8, hash - at - 8);
    EXPECT_EQ(Local(f), big + f.substr(1)) << f;
    recorded++;
  }
  EXPECT_LT(recorded, 300);
  KxResult r = Sync({});
  EXPECT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 300; i++) EXPECT_EQ(Local("f" + std::to_string(i)), big + std::to_string(i));
  EXPECT_EQ(Sync({}).err, "File(s) up-to-date.\n");
}

// Differential: after random changes and syncs to random revisions, the
// workspace holds exactly the files db.have names, each equal to print of
// its have revision.
TEST_F(SyncTest, WorkspaceMatchesHaveAfterRandomSyncs) {
  std::mt19937 rng(20261213);
  std::vector<std::string> names = {"a", "b", "d/c", "d/e/f", "g"};
  for (int round = 0; round < 8; round++) {
    std::vector<Rev> revs;
    for (const std::string& n : names) {
      int dice = (int)(rng() % 4);
      if (dice == 0) continue;
      bool exists = Head(n) > 0 && actions_[n + "#" + std::to_string(Head(n))] != 2;
      int action = !exists ? 0 : dice == 1 ? 2 : 1;
      revs.push_back({n, "round " + std::to_string(round) + " " + n + "\n", action});
    }
    if (!revs.empty()) Commit(revs);
    std::vector<std::string> args;
    switch (rng() % 4) {
      case 0: break;
      case 1: args.push_back("@" + std::to_string(1 + rng() % changes_)); break;
      case 2: args.push_back("//depot/d/...#" + std::to_string(rng() % 3)); break;
      default: args.push_back("//depot/" + names[rng() % names.size()] + "#head"); break;
    }
    KxResult r = Sync(args);
    ASSERT_EQ(r.status, 0) << r.err;

    std::string have = Have();
    std::set<std::string> had;
    for (size_t at = 0; (at = have.find("//depot/", at)) != std::string::npos;) {
      size_t hash = have.find('#', at), end = have.find('\n', at);
      std::string f = have.substr(at + 8, hash - at - 8);
      int rev = atoi(have.c_str() + hash + 1);
      had.insert(f);
      EXPECT_EQ(Local(f), server.Kx({"print", "-q", "//depot/" + f + "#" + std::to_string(rev)}).out)
          << f << "#" << rev << " round " << round;
      at = end;
    }
    for (const std::string& n : names)
      EXPECT_EQ(Exists(ws + "/" + n), had.count(n) > 0) << n << " round " << round;
  }
}

}  // namespace
