// Protections through kx: refusals before any work, super-only operations
// (the forms' -f on other users' records, counters, protect), users that
// no line names, nested groups, and protects with its flags.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class ProtectKx : public KxdTest {
 protected:
  KxResult As(const std::string& user, const std::vector<std::string>& args,
              const std::string& input = "") {
    return server.Kx(args, input, {{"KXUSER", user}});
  }
  void Protect(const std::string& lines) {
    KxResult r = As("tester", {"protect", "-i"}, "Protections:\n" + lines);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

const char kNoPermission[] = "You don't have permission for this operation.\n";

TEST_F(ProtectKx, OnlySuperTouchesOthersAndTheServer) {
  ASSERT_EQ(As("admin", {"user", "-o"}).status, 0);  // admin's record exists
  ASSERT_NO_FATAL_FAILURE(Protect("\twrite user * * //...\n"
                                  "\tsuper user tester * //...\n"
                                  "\tsuper user admin * //...\n"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } refused[] = {
      {{"user", "-d", "-f", "admin"}, ""},
      {{"user", "-f", "-i"}, "User: admin\nEmail: a@b\nFullName: A\nPassword: owned\n"},
      {{"counter", "-f", "security", "0"}, ""},
      {{"protect", "-o"}, ""},
      {{"protect", "-i"}, "Protections:\n\tsuper user bob * //...\n"},
      {{"triggers", "-o"}, ""},
      {{"depot", "-i"}, "Depot: x\nType: local\nMap: x/...\n"},
      {{"group", "-i"}, "Group: g\nUsers:\n\tbob\n"},
      {{"protects", "-a"}, ""},
      {{"passwd", "-P", "mine", "admin"}, ""},
      {{"login", "admin"}, ""},
      {{"client", "-f", "-d", "other-ws"}, ""},
      {{"counter", "review", "3"}, ""},  // setting a counter needs review
  };
  for (const Case& c : refused) {
    KxResult r = As("bob", c.args, c.input);
    std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, kNoPermission) << what << ": " << r.out;
  }
  // Without -f the managers' own rule stands: not one's own record.
  KxResult r = As("bob", {"user", "-i"}, "User: admin\nEmail: a@b\nFullName: A\nPassword: owned\n");
  EXPECT_NE(r.err.find("admin"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  // Admin is intact and can still do all of it.
  EXPECT_EQ(As("admin", {"user", "-o", "admin"}).status, 0);
  EXPECT_EQ(As("admin", {"counter", "-f", "security", "0"}).status, 0);
  r = As("admin", {"protects", "-a"});
  EXPECT_EQ(r.out, "write user * * //...\nsuper user tester * //...\nsuper user admin * //...\n")
      << r.err;
  // The ordinary user may read counters, list users, and see his own lines.
  EXPECT_EQ(As("bob", {"counters"}).status, 0);
}

TEST_F(ProtectKx, UsersGroupsAndProtects) {
  ASSERT_EQ(As("tester", {"group", "-i"}, "Group: inner\nUsers:\n\tivy\n").status, 0);
  ASSERT_EQ(As("tester", {"group", "-i"}, "Group: outer\nSubgroups:\n\tinner\n").status, 0);
  ASSERT_NO_FATAL_FAILURE(Protect("\tsuper user tester * //...\n"
                                  "\twrite group outer * //depot/...\n"
                                  "\tread user bob * //depot/...\n"
                                  "\tread user bob * -//depot/secret/...\n"
                                  "\t=write group dev * //depot/main/...\n"
                                  "\twrite user kim * //...\n"
                                  "\t=write user kim * -//depot/frozen/...\n"));
  KxResult r = As("eve", {"counters"});
  EXPECT_EQ(r.err, "Access for user 'eve' has not been enabled by 'kx protect'.\n");
  // ivy is in outer through inner.
  r = As("ivy", {"protects"});
  EXPECT_EQ(r.out, "write group outer * //depot/...\n") << r.err;
  EXPECT_EQ(As("ivy", {"protects", "-m"}).out, "write\n");
  EXPECT_EQ(As("bob", {"protects", "-m"}).out, "read\n");
  EXPECT_EQ(As("tester", {"protects", "-m"}).out, "super\n");
  // -m on files: what the lines really leave there, later exclusions
  // taking away what earlier lines granted (=write only the write right).
  struct MaxCase {
    const char* user;
    std::vector<std::string> args;
    const char* want;
  } maxCases[] = {
      {"bob", {"//depot/secret/a"}, "none\n"},
      {"bob", {"//depot/secret/..."}, "none\n"},
      {"bob", {"//depot/main/x"}, "read\n"},
      {"bob", {"//depot/secret/a", "//depot/main/x"}, "read\n"},
      {"ivy", {"//depot/secret/a"}, "write\n"},
      {"kim", {"//depot/frozen/f"}, "open\n"},
      {"kim", {"//depot/main/f"}, "write\n"},
      {"kim", {}, "write\n"},
  };
  for (const MaxCase& c : maxCases) {
    std::vector<std::string> args = {"protects", "-m"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = As(c.user, args);
    EXPECT_EQ(r.out, c.want) << c.user << " " << (c.args.empty() ? "" : c.args[0]) << r.err;
  }
  // Lines touching a file; -u and -g and -h as the administrator.
  r = As("bob", {"protects", "//depot/secret/a"});
  EXPECT_EQ(r.out, "read user bob * //depot/...\nread user bob * -//depot/secret/...\n");
  EXPECT_EQ(As("tester", {"protects", "-u", "ivy"}).out, "write group outer * //depot/...\n");
  EXPECT_EQ(As("tester", {"protects", "-g", "inner"}).out, "write group outer * //depot/...\n");
  EXPECT_EQ(As("tester", {"protects", "-g", "dev"}).out, "=write group dev * //depot/main/...\n");
  EXPECT_EQ(As("tester", {"protects", "-u", "eve"}).out, "");
  // A host pattern that does not match the caller's address.
  ASSERT_NO_FATAL_FAILURE(Protect("\tsuper user tester * //...\n"
                                  "\twrite user bob 10.9.9.* //...\n"));
  EXPECT_EQ(As("bob", {"counters"}).err,
            "Access for user 'bob' has not been enabled by 'kx protect'.\n");
  EXPECT_EQ(As("tester", {"protects", "-u", "bob", "-h", "10.9.9.3"}).out,
            "write user bob 10.9.9.* //...\n");
}

// A user's record is made by the first command he runs, once it has
// passed authentication and the rights check: a caller the protections or
// the security level turn away leaves nothing in db.user or the journal.
TEST_F(ProtectKx, RefusedCallersGetNoUserRecord) {
  ASSERT_NO_FATAL_FAILURE(Protect("\tsuper user tester * //...\n\tlist user bob * //...\n"));
  EXPECT_EQ(As("mallory", {"files", "//..."}).err,
            "Access for user 'mallory' has not been enabled by 'kx protect'.\n");
  EXPECT_EQ(As("bob", {"files", "//..."}).status, 0);  // bob is let in, and made

  ASSERT_NO_FATAL_FAILURE(Protect("\tsuper user tester * //...\n\tlist user * * //...\n"));
  ASSERT_EQ(As("tester", {"counter", "-f", "security", "3"}).status, 0);
  KxResult r = As("intruder1", {"files", "//..."});
  EXPECT_EQ(r.err, "Password must be set before access can be granted.\n");
  EXPECT_EQ(r.status, 1);

  r = As("tester", {"users"});
  EXPECT_TRUE(Contains(r.out, "bob <bob@tester-ws>")) << r.out << r.err;
  for (const char* who : {"mallory", "intruder1"}) {
    EXPECT_FALSE(Contains(r.out, who)) << r.out;
    for (const char* file : {"/db.user", "/journal"})
      EXPECT_FALSE(Contains(KxdServer::ReadFile(server.Root() + file), who)) << who << " " << file;
  }
}

}  // namespace
