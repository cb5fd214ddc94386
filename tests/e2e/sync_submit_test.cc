// sync of revisions that submit wrote: a second workspace receives what the
// first one submitted, through the same archive selection.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class SyncSubmit : public KxdTest {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::string path = server.Workspace() + "/" + name;
    chmod(path.c_str(), 0644);
    KxdServer::WriteFile(path, text);
  }
};

TEST_F(SyncSubmit, SecondWorkspaceGetsWhatTheFirstSubmitted) {
  ASSERT_EQ(Kx({"client", "-i"}, Kx({"client", "-o"}).out).status, 0);
  Write("a.txt", "one\ntwo\n");
  Write("bin.dat", std::string("\0\1\2\3", 4));
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "-t", "binary", "bin.dat"}).status, 0);
  KxResult s = Kx({"submit", "-d", "first"});
  ASSERT_EQ(s.status, 0) << s.err;

  std::string other = server.Dir() + "/other";
  ASSERT_EQ(system(("mkdir -p " + other).c_str()), 0);
  std::map<std::string, std::string> env = {{"KXCLIENT", "other-ws"}};
  std::string form = "Client: other-ws\nRoot: " + other + "\nView:\n\t//depot/... //other-ws/...\n";
  ASSERT_EQ(server.Kx({"client", "-i"}, form, env).status, 0);
  KxResult r = server.Kx({"sync"}, "", env, other);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + other + "/a.txt\n//depot/bin.dat#1 - added as " +
                       other + "/bin.dat\n");
  EXPECT_EQ(KxdServer::ReadFile(other + "/a.txt"), "one\ntwo\n");
  EXPECT_EQ(KxdServer::ReadFile(other + "/bin.dat"), std::string("\0\1\2\3", 4));

  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "one\nTWO\n");
  ASSERT_EQ(Kx({"submit", "-d", "second"}).status, 0);
  r = server.Kx({"sync"}, "", env, other);
  EXPECT_EQ(r.out, "//depot/a.txt#2 - updating " + other + "/a.txt\n");
  EXPECT_EQ(KxdServer::ReadFile(other + "/a.txt"), "one\nTWO\n");
  EXPECT_EQ(Kx({"print", "//depot/a.txt#1"}).out, "//depot/a.txt#1 - add change 1 (text)\none\ntwo\n");
  r = Kx({"verify", "-q", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Kx({"annotate", "-q", "//depot/a.txt"}).out, "1: one\n2: TWO\n");
}

}  // namespace
