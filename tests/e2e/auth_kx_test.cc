// Passwords, login tickets and security levels through kx: passwd, login
// (-a -p -s -h), logout (-a), tickets, ticket expiry and revocation, and
// what the server keeps (no password or ticket in its tables, journal or
// log); auth-check and auth-set triggers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace {

class AuthKx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start({"-v", "server=1"})) << server.StartError(); }
  KxResult Kx(const std::vector<std::string>& args, const std::string& password = "",
              const std::string& user = "tester", const std::string& input = "") {
    return server.Kx(args, input, {{"KXPASSWD", password}, {"KXUSER", user}});
  }
  // The ticket "login -p" prints.
  std::string Ticket(const std::string& password, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"login", "-p"};
    args.insert(args.end(), flags.begin(), flags.end());
    KxResult r = Kx(args, password);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  // The security level binds the next command; the running server is kept.
  void Level(const std::string& level, const std::string& password = "") {
    ASSERT_EQ(Kx({"counter", "-f", "security", level}, password).status, 0);
  }
  std::string Everything() {
    std::string all;
    for (const char* f : {"/journal", "/db.user"}) all += KxdServer::ReadFile(server.Root() + f);
    all += server.ServerLog();
    return all;
  }
  KxdServer server;
};

const char kBad[] = "Vandrell password (KXPASSWD) invalid or unset.\n";

TEST_F(AuthKx, PasswdLoginTicketsLogout) {
  KxResult r = Kx({"passwd", "-P", "Secret99"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Password updated.\n");
  EXPECT_EQ(Kx({"counters"}).err, kBad);
  EXPECT_EQ(Kx({"counters"}, "Secret98").err, kBad);
  EXPECT_EQ(Kx({"counters"}, "Secret99").status, 0);

  // login stores a ticket; later commands need no password.
  r = Kx({"login"}, "Secret99");
  EXPECT_EQ(r.out, "User tester logged in.\n") << r.err;
  r = Kx({"tickets"});
  EXPECT_NE(r.out.find("(tester) "), std::string::npos) << r.out;
  EXPECT_EQ(Kx({"counters"}).status, 0);
  r = Kx({"login", "-s"});
  EXPECT_TRUE(r.out.find("User tester ticket expires in 11 hours 59 minutes.") != std::string::npos ||
              r.out.find("User tester ticket expires in 12 hours 0 minutes.") != std::string::npos)
      << r.out << r.err;
  // A password typed at the prompt serves as well as one from KXPASSWD.
  r = server.Kx({"login"}, "Secret99\n", {{"KXPASSWD", ""}});
  EXPECT_NE(r.out.find("User tester logged in."), std::string::npos) << r.out << r.err;
  r = server.Kx({"login"}, "nope\n", {{"KXPASSWD", ""}});
  EXPECT_EQ(r.err, kBad);

  // A printed ticket works as KXPASSWD until logout ends it.
  std::string t = Ticket("Secret99");
  ASSERT_EQ(t.size(), 32u) << t;
  EXPECT_EQ(Kx({"counters"}, t).status, 0);
  r = Kx({"logout"}, t);
  EXPECT_EQ(r.out, "User tester logged out.\n") << r.err;
  EXPECT_EQ(Kx({"counters"}, t).err, "Your session was logged out, please login again.\n");
  EXPECT_EQ(Kx({"counters"}).err, kBad);  // logout dropped the stored ticket too
  EXPECT_EQ(Kx({"tickets"}).out, "");

  // logout -a ends every ticket of the user; a password change ends them too.
  std::string t1 = Ticket("Secret99"), t2 = Ticket("Secret99", {"-a"});
  EXPECT_EQ(Kx({"logout", "-a"}, t1).status, 0);
  EXPECT_EQ(Kx({"counters"}, t2).err, "Your session was logged out, please login again.\n");
  std::string t3 = Ticket("Secret99");
  r = Kx({"passwd", "-O", "Secret99", "-P", "Other77x"});
  EXPECT_EQ(r.out, "Password updated.\n") << r.err;
  EXPECT_EQ(Kx({"counters"}, t3).err, "Your session was logged out, please login again.\n");
  r = Kx({"passwd", "-O", "Secret99", "-P", "Third88x"});
  EXPECT_EQ(r.err, kBad);
  EXPECT_EQ(Kx({"counters"}, "Other77x").status, 0);

  // A ticket for another host does not serve this one.
  std::string far = Ticket("Other77x", {"-h", "10.9.9.9"});
  EXPECT_EQ(Kx({"counters"}, far).err, kBad);

  // Nothing the server keeps or logs holds a password or a ticket.
  std::string kept = Everything();
  for (const std::string& secret : {std::string("Secret99"), std::string("Other77x"), t, t1, t2, t3})
    EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
  EXPECT_NE(server.ServerLog().find("passwd"), std::string::npos);
}

// login -p prints the ticket and nothing else on standard output, so that
// KXPASSWD=$(kx login -p) holds it: the prompt and the confirmation go to
// standard error.
TEST_F(AuthKx, LoginPrintsOnlyTheTicket) {
  ASSERT_EQ(Kx({"passwd", "-P", "Secret99"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input, err;
  } cases[] = {
      {{"login", "-p"}, {{"KXPASSWD", ""}}, "Secret99\n",
       "Enter password: User tester logged in.\n"},
      {{"login", "-ap"}, {{"KXPASSWD", "Secret99"}}, "", "User tester logged in.\n"},
      {{"login", "-h", "p", "-p"}, {{"KXPASSWD", "Secret99"}}, "", "User tester logged in.\n"},
  };
  for (const Case& c : cases) {
    KxResult r = server.Kx(c.args, c.input, c.env);
    std::string what = c.args[1];
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << what;
    ASSERT_EQ(r.out.size(), 33u) << what << ": " << r.out;
    std::string ticket = r.out.substr(0, 32);
    EXPECT_EQ(ticket.find_first_not_of("0123456789ABCDEF"), std::string::npos) << r.out;
    EXPECT_EQ(r.out[32], '\n');
    if (c.args.size() == 2) {  // a ticket for this host serves as the password
      EXPECT_EQ(Kx({"counters"}, ticket).status, 0) << what;
    }
  }
  // Without -p the prompt and the confirmation stay on standard output.
  KxResult r = server.Kx({"login"}, "Secret99\n", {{"KXPASSWD", ""}});
  EXPECT_EQ(r.out, "Enter password: User tester logged in.\n") << r.err;
}

TEST_F(AuthKx, TicketsExpireByTheGroupsTimeout) {
  ASSERT_EQ(Kx({"passwd", "-P", "Secret99"}).status, 0);
  KxResult r = server.Kx({"group", "-i"},
                         "Group: brief\nTimeout: 1\nUsers:\n\ttester\n", {{"KXPASSWD", "Secret99"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string t = Ticket("Secret99");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(Kx({"counters"}, t).err, "Your session has expired, please login again.\n");
  // A user whose groups all say Timeout 0 gets a ticket that does not expire.
  r = server.Kx({"group", "-i"}, "Group: brief\nTimeout: unlimited\nUsers:\n\ttester\n",
                {{"KXPASSWD", "Secret99"}});
  ASSERT_EQ(r.status, 0) << r.err;
  t = Ticket("Secret99");
  EXPECT_EQ(Kx({"login", "-s"}, t).out, "User tester ticket does not expire.\n");
}

TEST_F(AuthKx, SecurityLevels) {
  ASSERT_NO_FATAL_FAILURE(Level("1"));
  EXPECT_EQ(Kx({"counters"}).err, "Password must be set before access can be granted.\n");
  EXPECT_EQ(Kx({"passwd", "-P", "short"}).out, "Password updated.\n");  // level 1: any password
  ASSERT_NO_FATAL_FAILURE(Level("2", "short"));
  // Level 2: the password set under weaker rules must be reset, and the new
  // one must be strong.
  EXPECT_EQ(Kx({"counters"}, "short").err,
            "The security level of this server requires the password to be reset.\n");
  KxResult r = Kx({"passwd", "-O", "short", "-P", "weakweak"});
  EXPECT_EQ(r.err, "Password should be at least 8 characters in length and contain a mix of case or numbers.\n");
  r = Kx({"passwd", "-O", "short", "-P", "Strong123"});
  EXPECT_EQ(r.out, "Password updated.\n") << r.err;
  EXPECT_EQ(Kx({"counters"}, "Strong123").status, 0);
  // The user form cannot set passwords at this level.
  r = server.Kx({"user", "-i"}, "User: tester\nEmail: t@x\nFullName: T\nPassword: Other123\n",
                {{"KXPASSWD", "Strong123"}});
  EXPECT_NE(r.err.find("Passwords can only be set by 'kx passwd' at this security level."),
            std::string::npos) << r.err;
  // Level 3: passwords only for login; tickets for everything else.
  ASSERT_NO_FATAL_FAILURE(Level("3", "Strong123"));
  EXPECT_EQ(Kx({"counters"}, "Strong123").err,
            "Password not allowed at this server security level, use 'kx login'.\n");
  EXPECT_EQ(Kx({"login"}, "Strong123").status, 0);
  EXPECT_EQ(Kx({"counters"}).status, 0);
}

// Auth triggers: an auth-check trigger checks every password (stored ones
// no longer count, and a user without one must still answer); passwd
// needs an auth-set trigger, which receives the old and the new password.
// The scripts keep the passwords in files beside the server root.
TEST_F(AuthKx, AuthCheckAndAuthSetTriggers) {
  const std::string dir = server.Dir();
  KxdServer::WriteFile(dir + "/pw-tester", "Right1pw\n");
  const std::string check = server.Script(
      "check.sh", "read pw\n[ \"$pw\" = \"$(cat " + dir + "/pw-$1 2>/dev/null)\" ] && exit 0\n"
                  "echo \"no match for $1\"\nexit 1");
  const std::string set = server.Script(
      "set.sh", "read old\nread new\n[ \"$old\" = \"$(cat " + dir + "/pw-$1)\" ] || "
                "{ echo old password wrong; exit 1; }\necho \"$new\" > " + dir + "/pw-$1.new && "
                "mv -f " + dir + "/pw-$1.new " + dir + "/pw-$1");
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the scripts run as the server's user
  // A stored password that the trigger will not honour.
  ASSERT_EQ(Kx({"passwd", "-P", "Stored11"}).status, 0);
  KxResult r = Kx({"triggers", "-i"}, "Stored11", "tester",
                  "Triggers:\n\tcheck auth-check auth \"" + check + " %user%\"\n");
  ASSERT_EQ(r.status, 0) << r.err;

  // Most recent first: the verdict, then the trigger's own message.
  const std::string invalid = "Password invalid.\n'check' validation failed: no match for tester\n";
  EXPECT_EQ(Kx({"counters"}, "Stored11").err, invalid);
  EXPECT_EQ(Kx({"counters"}).err, kBad);
  EXPECT_EQ(Kx({"counters"}, "Right1pw").status, 0);
  // A user with no stored password answers too.
  r = Kx({"counters"}, "", "ann");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kBad);
  EXPECT_EQ(Kx({"counters"}, "x", "ann").err,
            "Password invalid.\n'check' validation failed: no match for ann\n");
  // login through the trigger gives a ticket that serves later commands.
  r = Kx({"login"}, "Right1pw");
  EXPECT_EQ(r.out, "User tester logged in.\n") << r.err;
  EXPECT_EQ(Kx({"counters"}).status, 0);
  EXPECT_EQ(Kx({"login"}, "Wrong").err, invalid);
  // So does a user with no stored password: the trigger's is theirs.
  KxdServer::WriteFile(dir + "/pw-ann", "Anns1pw\n");
  r = Kx({"login"}, "Anns1pw", "ann");
  EXPECT_EQ(r.out, "User ann logged in.\n") << r.err;
  EXPECT_EQ(Kx({"counters"}, "", "ann").status, 0);
  EXPECT_NE(Kx({"login", "-s"}, "", "ann").out.find("ticket expires"), std::string::npos)
      << Kx({"login", "-s"}, "", "ann").out;

  // passwd needs an auth-set trigger.
  r = Kx({"passwd", "-O", "Right1pw", "-P", "Newer2pw"});
  EXPECT_EQ(r.err, "Command unavailable: external authentication 'auth-set' trigger not found.\n");
  r = Kx({"triggers", "-i"}, "Right1pw", "tester",
         "Triggers:\n\tcheck auth-check auth \"" + check + " %user%\"\n"
         "\tset auth-set auth \"" + set + " %user%\"\n");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kx({"passwd", "-O", "Right1pw", "-P", "Newer2pw"});
  EXPECT_EQ(r.out, "Password updated.\n") << r.err;
  EXPECT_EQ(KxdServer::ReadFile(dir + "/pw-tester"), "Newer2pw\n");
  // The change ended the ticket of the earlier login.
  EXPECT_EQ(Kx({"counters"}).err, "Your session was logged out, please login again.\n");
  const std::string noTickets = dir + "/no-tickets";
  EXPECT_EQ(server.Kx({"counters"}, "", {{"KXPASSWD", "Right1pw"}, {"KXTICKETS", noTickets}}).err,
            invalid);
  EXPECT_EQ(Kx({"counters"}, "Newer2pw").status, 0);
  // A wrong old password stops at the check; the trigger's refusal is told.
  r = Kx({"passwd", "-O", "Right1pw", "-P", "Third3pw"});
  EXPECT_EQ(r.err, invalid);
  EXPECT_EQ(KxdServer::ReadFile(dir + "/pw-tester"), "Newer2pw\n");

  // No password reaches the server's tables, journal or log.
  std::string kept = Everything();
  for (const char* secret : {"Right1pw", "Newer2pw", "Stored11"})
    EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
}

}  // namespace
