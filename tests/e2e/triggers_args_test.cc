// A trigger's arguments are the trigger line's: whatever a caller puts in a
// value (host name, workspace, user), it stays inside one argument of the
// program, a shell run by the trigger never reads it as script, and a value
// that would begin an argument with "-" keeps the trigger from running.
// Change, form and auth triggers, through kx.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class TriggersArgs : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(chmod(server.Dir().c_str(), 0777), 0);  // the programs run as the server's user
    log = server.Dir() + "/args.log";
    // Writes each of its arguments on a line of its own, in brackets.
    rec = Script("rec.sh",
                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> " + log + "\necho recorded");
    mark = server.Dir() + "/touched";
  }
  bool SetTriggers(const std::string& lines) {
    KxResult r = Kx({"triggers", "-i"}, "Triggers:\n" + lines);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }
  std::string Logged() {
    std::string s = KxdServer::ReadFile(log);
    unlink(log.c_str());
    return s;
  }
  std::string log, rec, mark;
};

TEST_F(TriggersArgs, ChangeSubmitValuesStayOneArgument) {
  std::string found = server.Dir() + "/found";
  MakeDirs(found);
  // The find line of the report, a recorder, and a shell whose script names
  // the host: none of them may run what the host name holds.
  ASSERT_TRUE(SetTriggers("\tf change-submit //depot/... \"find " + found +
                          " -name %clienthost%\"\n"
                          "\tr change-submit //depot/... \"" +
                          rec +
                          " %clienthost% %client% %user% %change%\"\n"
                          "\ts change-submit //depot/... \"/bin/sh -c printf${IFS}[%%s]${IFS}"
                          "%clienthost%>>" +
                          log + "\"\n"));
  struct Case {
    std::string host;
    bool refused;
  };
  const Case cases[] = {
      {"x -o -exec /usr/bin/touch " + mark + " ;", false},
      {"a'b\"c $(touch " + mark + ") `touch " + mark + "`; touch " + mark + " | &", false},
      {"-rf", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string file = "f" + std::to_string(++n) + ".txt";
    Write(file, "x\n");
    ASSERT_EQ(Kx({"add", file}).status, 0);
    KxResult sub = Kx({"-H", c.host, "submit", "-d", "args"});
    ASSERT_EQ(sub.out.rfind("Submitting change ", 0), 0u) << sub.out << sub.err;
    long change = std::stol(sub.out.substr(18));
    std::string logged = Logged();
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << "a value ran a command";
    if (c.refused) {
      EXPECT_NE(sub.status, 0);
      EXPECT_EQ(sub.err, "Submit validation failed -- fix problems then use 'kx submit -c " +
                             std::to_string(change) +
                             "'.\n'f' validation failed: the value of 'clienthost' ('-rf') would "
                             "stand alone as an argument beginning with '-'; the trigger was not "
                             "run.\n");
      EXPECT_EQ(logged, "");
      ASSERT_EQ(Kx({"revert", "//..."}).status, 0);
    } else {
      EXPECT_EQ(sub.status, 0) << sub.err;
      EXPECT_EQ(logged, "[" + c.host + "]\n[" + std::string("tester-ws") + "]\n[tester]\n[" +
                            std::to_string(change) + "]\n[" + c.host + "]");
    }
  }
}

TEST_F(TriggersArgs, FormTriggersRefuseADashAndKeepBlanks) {
  ASSERT_TRUE(SetTriggers("\to form-out client \"" + rec +
                          " %formname% %clienthost%\"\n"
                          "\tc form-commit client \"" +
                          rec + " %clienthost%\"\n"));
  KxResult r = Kx({"-H", "two words", "client", "-o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Logged(), "[tester-ws]\n[two words]\n");
  r = Kx({"-H", "-x", "client", "-o"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err,
            "'o' validation failed: the value of 'clienthost' ('-x') would stand alone as "
            "an argument beginning with '-'; the trigger was not run.\n");
  EXPECT_EQ(Logged(), "");
  // After the fact: the form is saved, the refusal is a warning.
  ASSERT_TRUE(SetTriggers("\tc form-commit client \"" + rec + " %clienthost%\"\n"));
  std::string form = Kx({"client", "-o"}).out;
  r = Kx({"-H", "-x", "client", "-i"}, form);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("'c' validation failed: the value of 'clienthost' ('-x')"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Logged(), "");
}

// The auth-check trigger runs for a caller who has not proved anything
// yet: the user name it is given is one argument, and one beginning with
// "-" is refused; a password that holds a line end never reaches it.
TEST_F(TriggersArgs, AuthCheckBeforeLogin) {
  ASSERT_TRUE(SetTriggers("\tcheck auth-check auth \"" + rec + " %user% %clienthost%\"\n"));
  const std::string fail = "Password invalid.\n'check' validation failed: ";
  KxResult r =
      server.Kx({"-H", "h -o x", "counters"}, "", {{"KXUSER", "ann -o -exec"}, {"KXPASSWD", "pw"}});
  std::string logged = Logged();
  EXPECT_EQ(logged.find("[-o]"), std::string::npos) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
  EXPECT_NE(logged.find("[h -o x]"), std::string::npos) << logged;

  r = server.Kx({"counters"}, "", {{"KXUSER", "-rf"}, {"KXPASSWD", "pw"}});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, fail +
                       "the value of 'user' ('-rf') would stand alone as an argument "
                       "beginning with '-'; the trigger was not run.\n");
  EXPECT_EQ(Logged(), "");

  r = server.Kx({"counters"}, "", {{"KXUSER", "ann"}, {"KXPASSWD", "pw\nsecond line"}});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Password invalid.\n");
  EXPECT_EQ(Logged(), "");
}

}  // namespace
