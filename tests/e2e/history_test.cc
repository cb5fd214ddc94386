// The reading commands through kx: files, print, fstat, dirs, sizes,
// verify, annotate and where.
#include "revfixture.h"

namespace {

// Fixture with a three-change history shared by every test here; the numbers in each expected
// string (revisions, changes, sizes) follow from SetUp.
class HistoryTest : public RevTest {
 protected:
  // The third field of each Commit entry lines up with the action the files case reports: 0 add, 1
  // edit, 2 delete.
  void SetUp() override {
    RevTest::SetUp();
    Commit({{"a", "one\ntwo\n", 0}, {"d/x", "x1\n", 0}, {"gone", "g\n", 0}});
    // Change 2 deletes gone, so gone#2 has no content; sizes -a later counts six revisions, not
    // seven.
    Commit({{"a", "one\n2\nthree\n", 1}, {"gone", "", 2}});
    // After this change a is at #3, 17 bytes (5+4+2+6), which the sizes and fstat expectations
    // rely on.
    Commit({{"a", "zero\none\n2\nthree\n", 1}, {"d/e/y", "y\n", 0}});
  }
};

TEST_F(HistoryTest, FilesAndSizes) {
  // Every case gives the exact stdout and stderr; an empty string means nothing may be written
  // there.
  struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"files", "//depot/..."},
       "//depot/a#3 - edit change 3 (ltext)\n//depot/d/e/y#1 - add change 3 (ltext)\n"
       "//depot/d/x#1 - add change 1 (ltext)\n//depot/gone#2 - delete change 2 (ltext)\n",
       ""},
      {{"files", "-a", "//depot/a#2,3"},
       "//depot/a#3 - edit change 3 (ltext)\n//depot/a#2 - edit change 2 (ltext)\n", ""},
      {{"files", "//depot/a@1"}, "//depot/a#1 - add change 1 (ltext)\n", ""},
      {{"files", "//depot/nosuch"}, "", "//depot/nosuch - no such file(s).\n"},
      {{"files", "//depot/a#9"}, "", "//depot/a#9 - no file(s) at that revision.\n"},
      {{"sizes", "//depot/a", "//depot/d/..."},
       "//depot/a#3 17 bytes\n//depot/d/e/y#1 2 bytes\n//depot/d/x#1 3 bytes\n", ""},
      {{"sizes", "-s", "-a", "//depot/..."}, "//depot/... 6 files 44 bytes\n", ""},
      {{"dirs", "//depot/*"}, "//depot/d\n", ""},
      {{"dirs", "-D", "//depot/*"}, "//depot/d\n", ""},
      {{"dirs", "//depot/d/*"}, "//depot/d/e\n", ""},
      // As of a change: d/e came in change 3.
      {{"dirs", "//depot/d/*@2"}, "", "//depot/d/*@2 - no file(s) at that revision.\n"},
      {{"dirs", "//depot/d/*@3"}, "//depot/d/e\n", ""},
      {{"dirs", "//depot/*@1"}, "//depot/d\n", ""},
      {{"dirs", "//*"}, "//depot\n", ""},
  };
  // Failures are labelled with the command and its last argument, since several cases share a
  // command.
  for (auto& c : cases) {
    KxResult r = server.Kx(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.back();
  }
}

// print -a includes the delete revision as a header with no content; -o to an unwritable path must
// fail and leave no file behind.
TEST_F(HistoryTest, Print) {
  KxResult r = server.Kx({"print", "//depot/a#2"});
  EXPECT_EQ(r.out, "//depot/a#2 - edit change 2 (ltext)\none\n2\nthree\n");
  r = server.Kx({"print", "-q", "//depot/a"});
  EXPECT_EQ(r.out, "zero\none\n2\nthree\n");
  r = server.Kx({"print", "-a", "//depot/gone"});
  EXPECT_EQ(r.out, "//depot/gone#1 - add change 1 (ltext)\ng\n//depot/gone#2 - delete change 2 (ltext)\n");
  r = server.Kx({"print", "-o", "out.txt", "//depot/d/x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(KxdServer::ReadFile(ws + "/out.txt"), "x1\n");
  r = server.Kx({"print", "-o", "/etc/kx-not-here", "//depot/d/x"});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(Exists("/etc/kx-not-here"));
  r = server.Kx({"-Z", "tag", "print", "-q", "//depot/d/x"});
  EXPECT_EQ(r.out, "x1\n");
}

// Only a#2 is synced, so haveRev 2 differs from headRev 3, while fileSize and digest describe the
// head content.
TEST_F(HistoryTest, Fstat) {
  ASSERT_EQ(Sync({"//depot/a#2"}).status, 0);
  KxResult r = server.Kx({"fstat", "-Ol", "//depot/a"});
  EXPECT_EQ(r.out, "... depotFile //depot/a\n... clientFile " + ws +
                       "/a\n... headAction edit\n... headType ltext\n... headTime 1700000300\n"
                       "... headRev 3\n... headChange 3\n... headModTime 1700000300\n"
                       "... haveRev 2\n... fileSize 17\n... digest " +
                       Md5Digest("zero\none\n2\nthree\n") + "\n\n");
  // -Rh keeps files that are in the workspace; only a was synced, so d/x must not appear.
  r = server.Kx({"-Z", "tag", "fstat", "-Rh", "//depot/..."});
  EXPECT_EQ(r.out.find("depotFile //depot/a\n"), 0u) << r.out;
  EXPECT_EQ(r.out.find("//depot/d/x"), std::string::npos) << r.out;
  // -e 1 keeps files touched by change 1: d/x yes, d/e/y (change 3) no.
  r = server.Kx({"fstat", "-e", "1", "//depot/..."});
  EXPECT_NE(r.out.find("//depot/d/x"), std::string::npos);
  EXPECT_EQ(r.out.find("//depot/d/e/y"), std::string::npos);
  r = server.Kx({"fstat", "//depot/a#1,2"});
  EXPECT_EQ(r.err, "A revision range cannot be used here.\n");
}

TEST_F(HistoryTest, VerifyFindsBadAndMissingArchives) {
  KxResult r = server.Kx({"verify", "-q", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = server.Kx({"verify", "//depot/d/x"});
  EXPECT_EQ(r.out, "//depot/d/x#1 - add change 1 (ltext) " + Md5Digest("x1\n") + "\n");
  KxdServer::WriteFile(server.Root() + "/depot/a,d/1.2", "tampered\n");
  std::string gone = server.Root() + "/depot/d/x,d/1.1";
  ASSERT_EQ(unlink(gone.c_str()), 0) << gone;
  // With -q a clean verify prints nothing, and failures go to stderr with a nonzero status.
  r = server.Kx({"verify", "-q", "//depot/..."});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // BAD shows the recorded digest first and the digest of the actual archive in parentheses.
  EXPECT_EQ(r.err, "//depot/a#2 - edit change 2 (ltext) " + Md5Digest("one\n2\nthree\n") + " BAD! (" +
                       Md5Digest("tampered\n") + ")\n//depot/d/x#1 - add change 1 (ltext) MISSING!\n");
}

// Each line is tagged with the revision that introduced it; -a also lists deleted lines with
// first-last ranges, e.g. "two" lived only in #1.
TEST_F(HistoryTest, Annotate) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"annotate", "-q", "//depot/a"}, "3: zero\n1: one\n2: 2\n2: three\n"},
      {{"annotate", "-q", "//depot/a#2"}, "1: one\n2: 2\n2: three\n"},
      {{"annotate", "-q", "-a", "//depot/a"}, "3-3: zero\n1-3: one\n1-1: two\n2-3: 2\n2-3: three\n"},
      {{"annotate", "//depot/d/x"}, "//depot/d/x#1 - add change 1 (ltext)\n1: x1\n"},
  };
  for (auto& c : cases) EXPECT_EQ(server.Kx(c.args).out, c.out) << c.args.back();
}

// A relative path resolves through the workspace view into depot, client and local forms.
TEST_F(HistoryTest, Where) {
  KxResult r = server.Kx({"where", "d/x"});
  EXPECT_EQ(r.out, "//depot/d/x //tester-ws/d/x " + ws + "/d/x\n");
  // The exclusion line drops d/...; a bare where then prints both view lines, prefixing all three
  // columns of the excluded one with "-".
  Client("tester-ws", ws, {"//depot/... //tester-ws/...", "-//depot/d/... //tester-ws/d/..."});
  r = server.Kx({"where", "//depot/d/x"});
  EXPECT_EQ(r.err, "//depot/d/x - file(s) not in client view.\n");
  r = server.Kx({"where"});
  EXPECT_EQ(r.out, "//depot/... //tester-ws/... " + ws + "/...\n-//depot/d/... -//tester-ws/d/... -" +
                       ws + "/d/...\n");
}

}  // namespace
