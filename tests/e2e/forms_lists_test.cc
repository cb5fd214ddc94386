// Labels, branches and the list commands through kx: each object saved by
// its form command shows up in its list (and only there); the branch's
// sample view is refused; a user record exists after the first form
// command.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using FormsLists = KxdTest;


TEST_F(FormsLists, EachObjectInItsList) {
  EXPECT_EQ(Kx({"workspace", "-i"}, Kx({"workspace", "-o"}).out).out, "Client tester-ws saved.\n");

  std::string label = Kx({"label", "-o", "rel1"}).out;
  EXPECT_NE(label.find("\nView:\n\t//depot/...\n"), std::string::npos) << label;
  EXPECT_EQ(Kx({"label", "-i"}, label).out, "Label rel1 saved.\n");

  // The branch form offers every depot onto itself only as a sample.
  std::string branch = Kx({"branch", "-o", "dev"}).out;
  KxResult sample = Kx({"branch", "-i"}, branch);
  EXPECT_NE(sample.status, 0);
  EXPECT_NE(sample.err.find("You cannot use the default branch view; it is just a sample."),
            std::string::npos)
      << sample.err;
  EXPECT_EQ(Kx({"branch", "-i"}, ReplaceFirst(branch, "//depot/... //depot/...", "//depot/main/... //depot/dev/..."))
                .out,
            "Branch dev saved.\n");

  struct Case {
    const char* command;
    const char* present;
    const char* absent;
  } cases[] = {
      {"workspaces", "Client tester-ws ", "rel1"},
      {"clients", "Client tester-ws ", "dev"},
      {"labels", "Label rel1 ", "tester-ws"},
      {"branches", "Branch dev ", "rel1"},
      {"users", "tester <tester@tester-ws> ", "rel1"},
  };
  for (const Case& c : cases) {
    KxResult r = Kx({c.command});
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.out.rfind(c.present, 0), 0u) << c.command << ": " << r.out;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.command << ": " << r.out;
  }

  EXPECT_EQ(Kx({"label", "-d", "rel1"}).out, "Label rel1 deleted.\n");
  EXPECT_EQ(Kx({"labels"}).out, "");
}

// Any command with user checks creates the caller's user record on first
// use; the relaxed ones (info) do not.
TEST_F(FormsLists, UserCreatedOnFirstUse) {
  const std::map<std::string, std::string> newbie = {{"KXUSER", "newbie"}};
  EXPECT_EQ(Kx({"info"}, "", newbie).status, 0);
  EXPECT_EQ(Kx({"users"}).out.find("newbie"), std::string::npos);
  KxResult r = Kx({"counters"}, "", newbie);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string users = Kx({"users"}).out;
  EXPECT_NE(users.find("newbie <newbie@"), std::string::npos) << users;
}

}  // namespace
