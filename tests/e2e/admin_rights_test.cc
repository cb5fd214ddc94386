// Operations above write rights through kx: stopping and clearing
// monitored processes (super only, even an admin is refused), and -f on
// other users' labels, branches and changes (admin rights: a user with
// write rights is refused before any work; without -f the form managers'
// own rules refuse him; an admin or a super user may force).
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const char kNoPermission[] = "You don't have permission for this operation.\n";

class AdminRights : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    ASSERT_EQ(As("tester", {"protect", "-i"},
                 "Protections:\n"
                 "\twrite user * * //...\n"
                 "\tadmin user ann * //...\n"
                 "\tsuper user tester * //...\n")
                  .status,
              0);
  }
  KxResult As(const std::string& user, const std::vector<std::string>& args,
              const std::string& input = "") {
    return server.Kx(args, input, {{"KXUSER", user}});
  }
};

TEST_F(AdminRights, MonitorClearAndTerminateAreSuperOnly) {
  ASSERT_EQ(As("tester", {"counter", "-f", "monitor", "1"}).status, 0);
  EXPECT_EQ(As("bob", {"monitor", "show"}).status, 0);
  const std::vector<std::string> refused[] = {
      {"monitor", "terminate", "1"}, {"monitor", "clear", "all"}, {"monitor", "clear", "1"},
      {"monitor", "show", "-a"},
  };
  for (const std::string user : {"bob", "ann"})
    for (const auto& args : refused) {
      KxResult r = As(user, args);
      EXPECT_EQ(r.status, 1) << user << " " << args[1];
      EXPECT_EQ(r.err, kNoPermission) << user << " " << args[1] << ": " << r.out;
    }
  // The super user clears what the others could not (at least his own row).
  KxResult r = As("tester", {"monitor", "clear", "all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" record cleared **"), std::string::npos) << r.out;
}

TEST_F(AdminRights, ForcedFormsOfOthersNeedAdmin) {
  // carol's locked label and branch, and her pending change 1.
  ASSERT_EQ(As("carol", {"label", "-i"},
               "Label: lab\nOwner: carol\nOptions: locked\nView:\n\t//depot/...\n")
                .status,
            0);
  ASSERT_EQ(As("carol", {"branch", "-i"},
               "Branch: br\nOwner: carol\nOptions: locked\nView:\n"
               "\t//depot/main/... //depot/rel/...\n")
                .status,
            0);
  KxResult c = As("carol", {"change", "-i"},
                  "Change: new\nClient: tester-ws\nUser: carol\nStatus: new\n"
                  "Description:\n\tcarol's work\n");
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(c.out, "Change 1 created.\n");

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string managerSays;  // the refusal without -f
  } cases[] = {
      {{"label", "-d", "lab"}, "", "Label 'lab' is locked and can't be deleted.\n"},
      {{"label", "-i"},
       "Label: lab\nOwner: bob\nOptions: unlocked\nView:\n\t//depot/...\n",
       "Locked label 'lab' owned by 'carol'; use -f to force update.\n"},
      {{"branch", "-d", "br"}, "", "Branch 'br' is locked and can't be deleted.\n"},
      {{"change", "-d", "1"}, "", "Change 1 belongs to user carol; use -f to force.\n"},
      {{"change", "-i"},
       "Change: 1\nClient: tester-ws\nUser: carol\nStatus: pending\n"
       "Description:\n\ttaken over\n",
       "Change 1 belongs to user carol; use -f to force.\n"},
  };
  for (const Case& k : cases) {
    std::string what = k.args[0] + " " + k.args[1];
    KxResult plain = As("bob", k.args, k.input);
    EXPECT_EQ(plain.status, 1) << what;
    EXPECT_EQ(plain.err, k.managerSays) << what;
    std::vector<std::string> forced = k.args;
    forced.insert(forced.begin() + 1, "-f");
    KxResult r = As("bob", forced, k.input);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, kNoPermission) << what << ": " << r.out;
  }
  // Nothing was changed; the admin (or the super user) may force them.
  EXPECT_NE(As("carol", {"label", "-o", "lab"}).out.find("Owner:\tcarol"), std::string::npos);
  EXPECT_NE(As("carol", {"change", "-o", "1"}).out.find("carol's work"), std::string::npos);
  EXPECT_EQ(As("ann", {"change", "-f", "-d", "1"}).out, "Change 1 deleted.\n");
  EXPECT_EQ(As("ann", {"label", "-f", "-d", "lab"}).out, "Label lab deleted.\n");
  EXPECT_EQ(As("tester", {"branch", "-f", "-d", "br"}).out, "Branch br deleted.\n");
}

}  // namespace
