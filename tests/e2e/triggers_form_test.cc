// Form triggers through kx: the trigger form itself, form-out and form-in
// rewriting a form, form-save refusing one, form-commit seeing what was
// done, and triggers never firing on the trigger form.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class TriggersForm : public KxdTest {
 protected:
  KxResult SetTriggers(const std::string& lines) {
    return Kx({"triggers", "-i"}, "Triggers:\n" + lines);
  }
};

TEST_F(TriggersForm, OutInSaveAndCommit) {
  std::string out = Script("out.sh", "sed -i -e 's/Created by/Made by/' \"$1\"");
  std::string save = Script("save.sh", "grep -q forbidden \"$1\" && { echo \"no forbidden words in $2\"; exit 1; }\nexit 0");
  std::string commit = Script("commit.sh", "echo \"$1 $2\" >> " + server.Dir() + "/commits.log");
  KxResult t = SetTriggers("\trw form-out client \"" + out + " %formfile%\"\n"
                           "\tguard save client \"" + save + " %formfile% %formname%\"\n"
                           "\tlog form-commit client \"" + commit + " %formname% %action%\"\n"
                           "\tnever form-in triggers /bin/false\n");
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out, "Triggers saved.\n");
  // The legacy type name is shown by its full name.
  KxResult shown = Kx({"triggers", "-o"});
  EXPECT_NE(shown.out.find("\tguard form-save client"), std::string::npos) << shown.out;
  // A trigger on the trigger form never fires: saving it again works.
  EXPECT_EQ(Kx({"triggers", "-i"}, shown.out).status, 0);

  KxResult form = Kx({"client", "-o"});
  ASSERT_EQ(form.status, 0) << form.err;
  EXPECT_NE(form.out.find("Made by tester."), std::string::npos) << form.out;

  KxResult ok = Kx({"client", "-i"}, form.out);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(KxdServer::ReadFile(server.Dir() + "/commits.log"), "tester-ws save\n");

  std::string bad = form.out;
  bad = ReplaceFirst(bad, "Made by tester.", "forbidden text.");
  KxResult refused = Kx({"client", "-i"}, bad);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("'guard' validation failed: no forbidden words in tester-ws"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Kx({"client", "-o"}).out.find("forbidden"), std::string::npos);
  EXPECT_EQ(KxdServer::ReadFile(server.Dir() + "/commits.log"), "tester-ws save\n");
}

// The trigger form's comment and the help of the triggers command say
// what a line holds: the four elements, every type, and (help) the
// variables a command may use; the form's example line, copied as it
// stands, is a working trigger.
TEST_F(TriggersForm, FormCommentAndHelpNameTypesAndVariables) {
  std::string form = Kx({"triggers", "-o"}).out;
  std::string help = Kx({"help", "triggers"}).out;
  const char* const types[] = {"change-submit", "change-content", "change-commit", "form-in",
                               "form-out",      "form-save",      "form-delete",   "form-commit",
                               "auth-check",    "auth-set"};
  for (const char* t : types) {
    EXPECT_NE(form.find(std::string("#        ") + t + " "), std::string::npos) << t << form;
    EXPECT_NE(help.find(std::string("  ") + t + " "), std::string::npos) << t << help;
  }
  for (const char* element : {"#     name ", "#     type ", "#     path ", "#     command "})
    EXPECT_NE(form.find(element), std::string::npos) << element << form;
  for (const char* v :
       {"user", "client", "clientip", "clienthost", "serverip", "serverhost", "serverport",
        "serverroot", "changelist", "change", "formfile", "formtype", "formname", "action"})
    EXPECT_NE(help.find(std::string(" ") + v), std::string::npos) << v << help;
  const std::string example = "example change-submit //depot/... \"runcommand %changelist%\"";
  size_t at = form.find("#     " + example + "\n");
  ASSERT_NE(at, std::string::npos) << form;
  // The example, saved as a line of the form, runs with the number.
  std::string run = Script("runcommand", "echo \"got $1\"; exit 1");
  std::string line = ReplaceFirst(example, "runcommand", run);
  ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n\t" + line + "\n").status, 0);
  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  KxResult sub = Kx({"submit", "-d", "first"});
  EXPECT_NE(sub.err.find("'example' validation failed: got 1\n"), std::string::npos) << sub.err;
}

// The change form submit hands the editor passes form-out too.
TEST_F(TriggersForm, FormOutSeesTheSubmitForm) {
  ASSERT_TRUE(MakeWorkspace());
  std::string out = Script("out.sh", "sed -i -e 's/<enter description here>/from the trigger/' \"$1\"");
  ASSERT_EQ(SetTriggers("\tdesc form-out change \"" + out + " %formfile%\"\n").status, 0);
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  KxResult sub = Kx({"submit"}, "", {{"KXEDITOR", "true"}});
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n") << sub.err;
  EXPECT_NE(Kx({"describe", "-s", "1"}).out.find("\tfrom the trigger\n"), std::string::npos);
}

// Tagged output of a form passes form-out as the text does: a rewrite
// shows in the values, a refusal fails the command.
TEST_F(TriggersForm, TaggedOutputPassesFormOut) {
  std::string out = Script("out.sh", "sed -i -e 's/Created by/Made by/' \"$1\"");
  ASSERT_EQ(SetTriggers("\trw form-out client \"" + out + " %formfile%\"\n").status, 0);
  KxResult tagged = Kx({"-Z", "tag", "client", "-o"});
  EXPECT_EQ(tagged.status, 0) << tagged.err;
  EXPECT_EQ(tagged.out.rfind("Client tester-ws\n", 0), 0u) << tagged.out;
  EXPECT_NE(tagged.out.find("\nDescription Made by tester.\n"), std::string::npos) << tagged.out;
  EXPECT_NE(tagged.out.find("\nView0 //depot/... //tester-ws/...\n"), std::string::npos)
      << tagged.out;

  std::string refuse = Script("refuse.sh", "echo \"no $1 for you\"; exit 1");
  ASSERT_EQ(SetTriggers("\tguard form-out client \"" + refuse + " %formname%\"\n").status, 0);
  KxResult refused = Kx({"-Z", "tag", "client", "-o"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "'guard' validation failed: no tester-ws for you\n");
}

TEST_F(TriggersForm, FormInRewritesAndProgramThatCannotRunFails) {
  std::string in = Script("in.sh", "sed -i -e 's/^Description:.*/Description:/' \"$1\"\n"
                                   "sed -i -e '/^Description:/{n;s/.*/\\tSet by trigger./}' \"$1\"");
  ASSERT_EQ(SetTriggers("\tfix form-in client \"" + in + " %formfile%\"\n").status, 0);
  KxResult form = Kx({"client", "-o"});
  ASSERT_EQ(Kx({"client", "-i"}, form.out).status, 0);
  EXPECT_NE(Kx({"client", "-o"}).out.find("\tSet by trigger.\n"), std::string::npos);

  // A program that does not exist vetoes the operation.
  ASSERT_EQ(SetTriggers("\tgone form-save client " + server.Dir() + "/no-such-program\n").status, 0);
  KxResult refused = Kx({"client", "-i"}, form.out);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("'gone' validation failed: no error message"), std::string::npos)
      << refused.err;
}

}  // namespace
