// Triggers that run after the fact, through kx: a failing form-commit
// trigger after a save or a delete, and a failing change-commit trigger
// after a submit, are reported while the save, delete or submit stands and
// is reported done, and kx succeeds.  form-save sees a new change or job
// as the form names it ("new"), form-commit as it was stored.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class TriggersCommit : public WorkspaceTest {
 protected:
  void SetTriggers(const std::string& lines) {
    KxResult t = Kx({"triggers", "-i"}, "Triggers:\n" + lines);
    ASSERT_EQ(t.status, 0) << t.err;
  }
};

TEST_F(TriggersCommit, FailingFormCommitLeavesTheSaveAndTheDeleteDone) {
  std::string fail = Script("fail.sh", "echo \"refused $1 $2\"; exit 1");
  SetTriggers("\tafter form-commit label \"" + fail + " %formname% %action%\"\n");

  KxResult save = Kx({"label", "-i"}, "Label: rel\nView:\n\t//depot/...\n");
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "Label rel saved.\n");
  EXPECT_EQ(save.err, "'after' validation failed: refused rel save\n");
  EXPECT_EQ(Kx({"labels"}).out.rfind("Label rel ", 0), 0u);

  KxResult del = Kx({"label", "-d", "rel"});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "Label rel deleted.\n");
  EXPECT_EQ(del.err, "'after' validation failed: refused rel delete\n");
  EXPECT_EQ(Kx({"labels"}).out, "");
}

// A form-commit trigger that cannot be handed its form file (the server's
// temporary directory is gone) has failed after the fact too.
TEST_F(TriggersCommit, FormFileThatCannotBeWrittenIsReportedAfterTheSave) {
  SetTriggers("\tafter form-commit label /bin/true\n");
  server.Stop();
  ASSERT_TRUE(server.Start({}, {{"TEMP", server.Dir() + "/missing"}})) << server.StartError();
  KxResult save = Kx({"label", "-i"}, "Label: rel\nView:\n\t//depot/...\n");
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "Label rel saved.\n");
  EXPECT_EQ(save.err.rfind("'after' validation failed: ", 0), 0u) << save.err;
  EXPECT_NE(save.err.find("/missing/"), std::string::npos) << save.err;
}

TEST_F(TriggersCommit, FailingChangeCommitLeavesTheSubmitDone) {
  std::string fail = Script("fail.sh", "echo \"late for $1\"; exit 1");
  SetTriggers("\tdone change-commit //depot/... \"" + fail + " %change%\"\n");
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  KxResult sub = Kx({"submit", "-d", "first"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n");
  EXPECT_EQ(sub.err, "'done' validation failed: late for 1\n");
  EXPECT_EQ(Kx({"changes"}).out.rfind("Change 1 on ", 0), 0u);
  // The change form's own form-commit failing: told, and the submit goes on.
  SetTriggers("\tlate form-commit change \"" + fail + " %formname%\"\n");
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  KxResult form = Kx({"submit", "-d", "second"});
  EXPECT_EQ(form.status, 0) << form.err;
  EXPECT_EQ(form.out, "Submitting change 2.\nChange 2 submitted.\n");
  EXPECT_EQ(form.err, "'late' validation failed: late for 2\n");
}

// The name each trigger is given, and the name on the form it reads: a
// change and a job made from "new".
TEST_F(TriggersCommit, FormSaveSeesNewAndFormCommitTheStoredName) {
  std::string log = server.Dir() + "/names.log";
  // The first field's value on the form file, beside the formname.
  std::string record = Script("record.sh", "echo \"$1 $3 $(sed -n -e 's/^[A-Za-z]*:[[:space:]]*//p' \"$2\" | head -n 1)\" >> " + log);
  SetTriggers("\tbefore form-save change \"" + record + " save %formfile% %formname%\"\n"
              "\tafter form-commit change \"" + record + " commit %formfile% %formname%\"\n"
              "\tbefore form-save job \"" + record + " save %formfile% %formname%\"\n"
              "\tafter form-commit job \"" + record + " commit %formfile% %formname%\"\n");
  KxResult change = Kx({"change", "-i"}, "Change: new\nDescription:\n\twork\n");
  ASSERT_EQ(change.out, "Change 1 created.\n") << change.err;
  KxResult job = Kx({"job", "-i"}, "Job: new\nStatus: open\nUser: tester\nDescription:\n\tbug\n");
  ASSERT_EQ(job.out, "Job job000001 saved.\n") << job.err;
  // An existing change keeps its name throughout.
  ASSERT_EQ(Kx({"change", "-i"}, "Change: 1\nDescription:\n\tmore work\n").out,
            "Change 1 updated.\n");
  EXPECT_EQ(KxdServer::ReadFile(log),
            "save new new\ncommit 1 1\n"
            "save new new\ncommit job000001 job000001\n"
            "save 1 1\ncommit 1 1\n");
}

// A job whose status a submit or a fix sets fires the job form's
// form-save and form-commit triggers, once the change is stored, on the
// job's form as stored.  They run after the fact: a failing one (form-save
// included) is reported while the submit or fix and the job's new status
// stand.
TEST_F(TriggersCommit, JobsClosedBySubmitOrFixFireTheJobTriggers) {
  std::string log = server.Dir() + "/jobs.log";
  // What fired, formname, and the job's status on the form file.
  std::string record =
      Script("record.sh", "echo \"$1 $3 $(sed -n -e 's/^Status:[[:space:]]*//p' \"$2\")\" >> " +
                              log + "\ntest \"$3\" != job000003");
  for (const char* d : {"first", "second", "third"}) {
    KxResult job = Kx({"job", "-i"}, std::string("Job: new\nStatus: open\nUser: tester\n"
                                                 "Description:\n\t") +
                                         d + "\n");
    ASSERT_EQ(job.status, 0) << job.err;
  }
  SetTriggers("\tbefore form-save job \"" + record +
              " save %formfile% %formname%\"\n"
              "\tafter form-commit job \"" +
              record + " commit %formfile% %formname%\"\n");
  auto submitFixing = [&](const std::string& file, const std::string& job) {
    Write(file, "content\n");
    EXPECT_EQ(Kx({"add", file}).status, 0);
    return Kx({"submit", "-i"},
              "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
              "Description:\n\tfixing\nJobs:\n\t" +
                  job + "\nFiles:\n\t//depot/" + file + "\n");
  };

  KxResult sub = submitFixing("a.txt", "job000001");
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\njob000001 closed\n") << sub.err;
  EXPECT_EQ(sub.err, "");
  // A fix of a submitted changelist closes its job at once.
  KxResult fix = Kx({"fix", "-c", "1", "job000002"});
  EXPECT_EQ(fix.status, 0) << fix.err;
  EXPECT_EQ(fix.err, "");
  EXPECT_EQ(KxdServer::ReadFile(log),
            "save job000001 closed\ncommit job000001 closed\n"
            "save job000002 closed\ncommit job000002 closed\n");

  // Both refuse job000003: too late to refuse anything, so they are
  // reported and the submit, the job's status and the fix all stand.
  KxResult late = submitFixing("b.txt", "job000003");
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(late.out, "Submitting change 2.\nChange 2 submitted.\njob000003 closed\n");
  EXPECT_EQ(late.err,
            "'before' validation failed: no error message\n"
            "'after' validation failed: no error message\n");
  EXPECT_EQ(Kx({"changes", "-s", "submitted"}).out.rfind("Change 2 on ", 0), 0u);
  EXPECT_NE(Kx({"job", "-o", "job000003"}).out.find("\nStatus:\tclosed\n"), std::string::npos);
  EXPECT_NE(Kx({"fixes", "-j", "job000003"}).out.find("job000003 fixed by change 2 "),
            std::string::npos);
}

}  // namespace
