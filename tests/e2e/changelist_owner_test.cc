// A numbered changelist takes files only in its own workspace: opening
// into, reopening into or submitting another user's changelist is refused
// naming that user, and the caller's own changelist of another workspace
// naming that workspace; nothing is opened, moved or submitted.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class ChangelistOwner : public TwoWorkspaceTest {
 protected:
  void SetUp() override {
    TwoWorkspaceTest::SetUp();
    if (HasFatalFailure()) return;
    // tester's second workspace, with change 1; ann's change 2.
    secondDir = server.Dir() + "/second";
    MakeDirs(secondDir);
    ASSERT_TRUE(server.MakeWorkspace(SecondEnv(), secondDir));
    ASSERT_EQ(Second({"change", "-i"}, "Change: new\nDescription:\n\tsecond\n").out,
              "Change 1 created.\n");
    ASSERT_EQ(Other({"change", "-i"}, "Change: new\nDescription:\n\tann's\n").out,
              "Change 2 created.\n");
  }
  KxResult Second(const std::vector<std::string>& args, const std::string& input = "") {
    return server.Kx(args, input, SecondEnv(), secondDir);
  }
  static std::map<std::string, std::string> SecondEnv() { return {{"KXCLIENT", "second-ws"}}; }
  std::string secondDir;
};

TEST_F(ChangelistOwner, OtherUsersAndOtherWorkspacesChangelistsAreRefused) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "b.txt"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "-c", "1", "a.txt"}, "Change 1 belongs to client second-ws.\n"},
      {{"add", "-c", "2", "a.txt"}, "Change 2 belongs to user ann.\n"},
      {{"reopen", "-c", "1", "b.txt"}, "Change 1 belongs to client second-ws.\n"},
      {{"reopen", "-c", "2", "b.txt"}, "Change 2 belongs to user ann.\n"},
      {{"submit", "-c", "1"}, "Change 1 belongs to client second-ws.\n"},
      {{"submit", "-c", "2"}, "Change 2 belongs to user ann.\n"},
  };
  for (const Case& c : cases) {
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args[2];
  }
  EXPECT_EQ(Kx({"opened"}).out, "//depot/b.txt#1 - add default change (text)\n");
  // In its own workspace the changelist takes files.
  KxdServer::WriteWorkFile(secondDir + "/c.txt", "c\n");
  EXPECT_EQ(Second({"add", "-c", "1", "c.txt"}).out, "//depot/c.txt#1 - opened for add\n");
}

}  // namespace
