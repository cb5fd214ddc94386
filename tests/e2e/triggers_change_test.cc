// Change triggers through a submit with kx: how a command line is
// expanded ("%%", names not set), which paths fire a trigger of several
// lines and how often, what of a trigger's output the user sees (nothing
// after success; after a failure all of it less the final line end, even
// a CR LF one), and a trigger table written with CR LF line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using TriggersChange = WorkspaceTest;

TEST_F(TriggersChange, CommandLinesPathsAndOutput) {
  std::string log = server.Dir() + "/trigger.log";
  // Exits with its first argument; records the others and says them back
  // on two lines with CR LF line ends.
  std::string say = Script("say.sh", "code=$1\nshift\necho \"$*\" >> " + log +
                                         "\nprintf 'said %s\\r\\nbye\\r\\n' \"$*\"\nexit $code");
  struct Case {
    const char* name;
    std::string table;               // the form's lines after "Triggers:"
    std::vector<std::string> files;  // added and submitted
    std::string logged;              // what the trigger recorded (%N%: the change)
    bool refused;
  };
  const std::string t = "\tt change-submit ";
  const Case cases[] = {
      {"%% and a name not set", t + "//depot/... \"" + say + " 1 100%% [%nosuch%] %change%\"\n",
       {"p.txt"}, "100% [] %N%\n", true},
      {"success: the output is not shown", t + "//depot/... \"" + say + " 0 fine %change%\"\n",
       {"q.txt"}, "fine %N%\n", false},
      {"the form in CR LF lines", "\r\n" + t + "//depot/... \"" + say + " 1 crlf\"\r\n",
       {"r.txt"}, "crlf\n", true},
      // One trigger of two lines: the union of their paths, the first
      // line's command, run once however many files match.
      {"two lines, files under both", t + "//depot/a/... \"" + say + " 1 first\"\n" + t +
                                          "//depot/b/... \"" + say + " 1 second\"\n",
       {"a/1.txt", "b/1.txt"}, "first\n", true},
      {"two lines, files under the second", t + "//depot/a/... \"" + say + " 1 first\"\n" + t +
                                                "//depot/b/... \"" + say + " 1 second\"\n",
       {"b/2.txt"}, "first\n", true},
      {"an exclusion line", t + "//depot/... \"" + say + " 1 all\"\n" + t + "-//depot/x/... x\n",
       {"x/1.txt"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(log.c_str());
    KxResult set = Kx({"triggers", "-i"}, "Triggers:" + c.table);
    ASSERT_EQ(set.status, 0) << set.err;
    KxResult shown = Kx({"triggers", "-o"});
    EXPECT_EQ(shown.out.find('\r'), std::string::npos) << shown.out;
    std::vector<std::string> add = {"add"};
    for (const std::string& f : c.files) {
      Write(f, f + "\n");
      add.push_back(f);
    }
    ASSERT_EQ(Kx(add).status, 0);
    KxResult sub = Kx({"submit", "-d", c.name});
    ASSERT_EQ(sub.out.rfind("Submitting change ", 0), 0u) << sub.out << sub.err;
    std::string n = std::to_string(std::stol(sub.out.substr(18)));
    std::string logged = c.logged;
    if (size_t at = logged.find("%N%"); at != std::string::npos) logged.replace(at, 3, n);
    EXPECT_EQ(KxdServer::ReadFile(log), logged);
    if (c.refused) {
      EXPECT_NE(sub.status, 0);
      EXPECT_EQ(sub.out, "Submitting change " + n + ".\n");
      std::string args = logged.substr(0, logged.size() - 1);
      EXPECT_EQ(sub.err, "Submit validation failed -- fix problems then use 'kx submit -c " + n +
                             "'.\n't' validation failed: said " + args + "\r\nbye\n");
      ASSERT_EQ(Kx({"revert", "//..."}).status, 0);
    } else {
      EXPECT_EQ(sub.status, 0);
      EXPECT_EQ(sub.out, "Submitting change " + n + ".\nChange " + n + " submitted.\n");
      EXPECT_EQ(sub.err, "");
    }
  }
}

}  // namespace
