// The usage line a command gives after a flag or argument error, through
// kx: add, edit, delete and open share one, revert has its own, and revert
// without files needs -a or -c; integrate and interchanges check their
// argument count themselves.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using UsageLines = WorkspaceTest;

const char kOpenUsage[] = "Usage: add/edit/delete [-c changelist#] [ -f -n ] [-t type] files...\n";
const char kRevertUsage[] = "Usage: revert [ -a -n -k -c changelist# ] files...\n";
const char kMissing[] = "Missing/wrong number of arguments.\n";

TEST_F(UsageLines, OpenCommandsAndRevert) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add"}, std::string(kMissing) + kOpenUsage},
      {{"edit"}, std::string(kMissing) + kOpenUsage},
      {{"delete"}, std::string(kMissing) + kOpenUsage},
      {{"open"}, std::string(kMissing) + kOpenUsage},
      {{"add", "-x", "a.txt"}, std::string("Invalid option: -x.\n") + kOpenUsage},
      {{"edit", "-c"}, std::string("Option: -c needs argument.\n") + kOpenUsage},
      {{"revert"}, std::string(kMissing) + kRevertUsage},
      {{"revert", "-n", "-k"}, std::string(kMissing) + kRevertUsage},
      {{"revert", "-x", "a.txt"}, std::string("Invalid option: -x.\n") + kRevertUsage},
  };
  for (const Case& c : cases) {
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.size();
  }
  // revert -a and -c need no files.
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  EXPECT_EQ(Kx({"revert", "-c", "default"}).out, "//depot/a.txt#none - was add, abandoned\n");
  KxResult all = Kx({"revert", "-a"});
  EXPECT_EQ(all.err.find("Usage:"), std::string::npos) << all.err;
}

// integrate takes "from to" or -b with targets, interchanges the same: the
// count is checked after the flags, and -D takes only t, s and i.
TEST_F(UsageLines, IntegrateAndInterchanges) {
  const std::string integ =
      "Usage: integ [ -c changelist# -d -D<flag> -f -h -i -o -n -r -s from -t -v ] "
      "[ -b branch to... | from to ]\n";
  const std::string integrate =
      "Usage: integrate [ -c changelist# -d -D<flag> -f -h -i -o -n -r -s from -t -v ] "
      "[ -b branch to... | from to ]\n";
  const std::string interchanges = "Usage: interchanges [-b value -n -l -f -s value -r] [args...]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"integ"}, kMissing + integ},
      {{"integrate", "//depot/main/f"}, kMissing + integrate},
      {{"integ", "a", "b", "c"}, kMissing + integ},
      {{"integ", "-Dx", "a", "b"}, integ},
      {{"interchanges"}, kMissing + interchanges},
      {{"interchanges", "-r", "a"}, kMissing + interchanges},
  };
  for (const Case& c : cases) {
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.size();
  }
}

}  // namespace
