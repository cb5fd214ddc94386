// sync of revisions that submit wrote: a second workspace receives what the
// first one submitted, through the same archive selection.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class SyncSubmit : public KxdTest {
 protected:
  // Stores the second workspace, other-ws, rooted in `other`.
  void MakeOther() {
    MakeDirs(other);
    ASSERT_TRUE(server.MakeWorkspace(env, other));
  }
  // kx in the second workspace.
  KxResult Other(const std::vector<std::string>& args) { return server.Kx(args, "", env, other); }

  const std::string other = server.Dir() + "/other";
  std::map<std::string, std::string> env = {{"KXCLIENT", "other-ws"}};
};

TEST_F(SyncSubmit, SecondWorkspaceGetsWhatTheFirstSubmitted) {
  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", "one\ntwo\n");
  Write("bin.dat", std::string("\0\1\2\3", 4));
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "-t", "binary", "bin.dat"}).status, 0);
  KxResult s = Kx({"submit", "-d", "first"});
  ASSERT_EQ(s.status, 0) << s.err;

  ASSERT_NO_FATAL_FAILURE(MakeOther());
  KxResult r = Other({"sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + other + "/a.txt\n//depot/bin.dat#1 - added as " +
                       other + "/bin.dat\n");
  EXPECT_EQ(KxdServer::ReadFile(other + "/a.txt"), "one\ntwo\n");
  EXPECT_EQ(KxdServer::ReadFile(other + "/bin.dat"), std::string("\0\1\2\3", 4));

  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "one\nTWO\n");
  ASSERT_EQ(Kx({"submit", "-d", "second"}).status, 0);
  r = Other({"sync"});
  EXPECT_EQ(r.out, "//depot/a.txt#2 - updating " + other + "/a.txt\n");
  EXPECT_EQ(KxdServer::ReadFile(other + "/a.txt"), "one\nTWO\n");
  EXPECT_EQ(Kx({"print", "//depot/a.txt#1"}).out, "//depot/a.txt#1 - add change 1 (text)\none\ntwo\n");
  r = Kx({"verify", "-q", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Kx({"annotate", "-q", "//depot/a.txt"}).out, "1: one\n2: TWO\n");
}

// The whole server is killed in the middle of a sync: the have list names
// only files the workspace holds with their content, and a second sync
// completes the workspace.
TEST_F(SyncSubmit, ServerKilledMidSyncIsCompletedBySecond) {
  std::string big(50000, 'x');
  const int kCount = 200;
  std::vector<std::string> add = {"add"};
  for (int i = 0; i < kCount; i++) {
    Write("f" + std::to_string(i), big + std::to_string(i));
    add.push_back("f" + std::to_string(i));
  }
  ASSERT_TRUE(MakeWorkspace());
  ASSERT_EQ(Kx(add).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "many"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(MakeOther());
  pid_t pid = server.StartKx({"sync"}, env, other);
  ASSERT_GT(pid, 0);
  struct stat st;
  std::string half = other + "/f" + std::to_string(kCount / 2);
  for (int i = 0; i < 1000 && stat(half.c_str(), &st) != 0; i++) usleep(5000);
  kill(-server.Pid(), SIGKILL);
  WaitProgram(pid, 60);  // kx ends once its server is gone
  ASSERT_TRUE(server.Start()) << server.StartError();
  KxResult have = Other({"have"});
  int recorded = 0;
  for (size_t at = 0; (at = have.out.find("//depot/f", at)) != std::string::npos; at++) {
    size_t hash = have.out.find('#', at);
    std::string f = have.out.substr(at + 8, hash - at - 8);
    EXPECT_EQ(KxdServer::ReadFile(other + "/" + f), big + f.substr(1)) << f;
    recorded++;
  }
  EXPECT_LT(recorded, kCount);
  KxResult again = Other({"sync"});
  EXPECT_EQ(again.status, 0) << again.err;
  for (int i = 0; i < kCount; i++)
    EXPECT_EQ(KxdServer::ReadFile(other + "/f" + std::to_string(i)), big + std::to_string(i)) << i;
  EXPECT_EQ(Other({"sync"}).err, "File(s) up-to-date.\n");
}

// On a terminal (given by script(1)) sync shows a progress line with the
// totals the server announced, ending at all files and bytes; redirected,
// it shows none.
TEST_F(SyncSubmit, ProgressLineOnATerminalOnly) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", std::string(3000, 'a'));
  Write("b.txt", std::string(5000, 'b'));
  ASSERT_EQ(Kx({"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "two"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(MakeOther());
  KxResult quiet = Other({"sync"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ((quiet.out + quiet.err).find("sync: "), std::string::npos) << quiet.out;
  ASSERT_EQ(Other({"sync", "#none"}).status, 0);
  std::map<std::string, std::string> ttyEnv = env;
  ttyEnv["KXPORT"] = server.PortText();
  ttyEnv["KXUSER"] = "tester";
  KxResult tty = KxdServer::Run(
      {"/usr/bin/script", "-qec", KxdServer::KxPath() + " sync", "/dev/null"}, "", ttyEnv, other);
  ASSERT_EQ(tty.status, 0) << tty.out;
  EXPECT_NE(tty.out.find("\rsync: 2/2 files, 8000/8000 bytes"), std::string::npos) << tty.out;
  EXPECT_EQ(KxdServer::ReadFile(other + "/b.txt"), std::string(5000, 'b'));
}

}  // namespace
