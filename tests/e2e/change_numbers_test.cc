// Changelist numbers given to commands are 1 to 2147483647: a larger one
// names no changelist (it must not reach change 1 through the 32 bits a
// changelist number is kept in), and every command says so the way it
// does for an unknown changelist.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class ChangeNumbers : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    if (HasFatalFailure()) return;
    Write("f.txt", "f\n");
    ASSERT_EQ(Kx({"add", "f.txt"}).status, 0);
    ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
    ASSERT_EQ(Kx({"edit", "f.txt"}).status, 0);
  }
};

// Each value would read as change 1 (2^32 + 1), as a negative number once
// cut to 32 bits, or overflows 64 bits; 2147483648 is one past the largest.
TEST_F(ChangeNumbers, OutOfRangeNumbersNameNoChangelist) {
  const char* values[] = {"4294967297", "2147483648", "99999999999999999999"};
  for (const char* v : values) {
    std::string n(v), unknown = "Change " + n + " unknown.";
    struct Case {
      std::vector<std::string> args;
      std::string input;
      std::string expect;  // in the error output
    } cases[] = {
        {{"describe", "-s", n}, "", unknown},
        {{"change", "-o", n}, "", unknown},
        {{"changelist", "-o", n}, "", unknown},
        {{"change", "-d", n}, "", unknown},
        {{"change", "-i"}, "Change: " + n + "\nDescription:\n\tx\n", unknown},
        {{"submit", "-c", n}, "", unknown},
        {{"edit", "-c", n, "f.txt"}, "", unknown},
        {{"add", "-c", n, "g.txt"}, "", unknown},
        {{"reopen", "-c", n, "f.txt"}, "", unknown},
        {{"revert", "-c", n, "f.txt"}, "", unknown},
        {{"opened", "-c", n}, "", unknown},
        {{"lock", "-c", n, "f.txt"}, "", unknown},
        {{"fix", "-c", n, "job000001"}, "", unknown},
        {{"fixes", "-c", n}, "", unknown},
        {{"fstat", "-e", n, "//depot/..."}, "", unknown},
        {{"integrate", "-c", n, "//depot/f.txt", "//depot/g.txt"}, "", unknown},
        {{"files", "//depot/f.txt@" + n}, "",
         "Invalid changelist/client/label/date '@" + n + "'."},
        {{"changes", "//depot/...@1,@" + n}, "",
         "Invalid changelist/client/label/date '@" + n + "'."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + n);
      KxResult r = Kx(c.args, c.input);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Change 1 "), std::string::npos) << r.out;
    }
  }
  // Nothing moved: f.txt is still open for edit in the default changelist.
  EXPECT_EQ(Kx({"opened"}).out, "//depot/f.txt#1 - edit default change (text)\n");
  // The largest number is a changelist number (ten digits, not a name).
  KxResult r = Kx({"files", "//depot/f.txt@2147483647"});
  EXPECT_EQ(r.out, "//depot/f.txt#1 - add change 1 (text)\n") << r.err;
  r = Kx({"describe", "-s", "2147483647"});
  EXPECT_NE(r.err.find("Change 2147483647 unknown."), std::string::npos) << r.out << r.err;
}

}  // namespace
