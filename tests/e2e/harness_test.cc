// The harness's own helpers that many tests lean on: a workspace stored
// with its view, root and fields in place, and a background program that
// cannot hang a test.
#include <gtest/gtest-spi.h>
#include <signal.h>

#include "harness.h"
#include "processes.h"

namespace {

class HarnessWorkspace : public KxdTest {};

TEST_F(HarnessWorkspace, SpecPartsReplaceTheProposedOnesAndAFieldChangeKeepsTheRest) {
  std::string root = server.Dir() + "/elsewhere";
  ASSERT_TRUE(server.MakeWorkspace(
      {}, "",
      {.view = {"//depot/a/... //tester-ws/a/...", "-//depot/a/x/... //tester-ws/a/x/..."},
       .root = root,
       .fields = {{"Options", "allwrite noclobber nocompress unlocked modtime normdir"},
                  {"AltRoots", server.Dir() + "/alt"}}}));
  std::string stored = Kx({"client", "-o"}).out;
  const std::string view =
      "\nView:\n\t//depot/a/... //tester-ws/a/...\n\t-//depot/a/x/... //tester-ws/a/x/...\n";
  for (const std::string& part :
       {view, "\nRoot:\t" + root + "\n", "\nAltRoots:\n\t" + server.Dir() + "/alt\n",
        std::string("\nOptions:\tallwrite noclobber nocompress unlocked modtime normdir\n")})
    EXPECT_NE(stored.find(part), std::string::npos) << part << "\nin:\n" << stored;
  EXPECT_EQ(stored.find("//depot/... "), std::string::npos) << stored;

  ASSERT_TRUE(server.SetWorkspaceField("LineEnd", "win"));
  std::string changed = Kx({"client", "-o"}).out;
  EXPECT_NE(changed.find("\nLineEnd:\twin\n"), std::string::npos) << changed;
  EXPECT_NE(changed.find(view), std::string::npos) << changed;
  EXPECT_NE(changed.find("\nRoot:\t" + root + "\n"), std::string::npos) << changed;
}

TEST_F(HarnessWorkspace, AFormKxRefusesFailsTheTestWithKxsAnswer) {
  EXPECT_NONFATAL_FAILURE(server.MakeWorkspace({}, "", {.view = {"//depot/... //other-ws/..."}}),
                          "client -i: ");
  EXPECT_EQ(Kx({"clients"}).out, "");
}

// A program that ignores the polite signal is killed once the time is up.
TEST(HarnessProgram, StopIsBoundedForAProgramThatWillNotEnd) {
  TestDir tmp;
  std::string ready = tmp / "ready";
  pid_t pid = StartProgram(
      {"/bin/sh", "-c", "trap '' TERM; : > " + ready + "; while :; do sleep 1; done"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Exists(ready); }));
  long long start = MonotonicMs();
  EXPECT_EQ(StopProgram(pid, SIGTERM, 1), -1);
  EXPECT_LT(MonotonicMs() - start, 5000);
  EXPECT_TRUE(ProcessDead(pid));
}

}  // namespace
