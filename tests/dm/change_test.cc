// Changelists: the new form, files that must already be opened, fixes,
// deletion refusals.
#include "dm/forms/dmchange.h"

#include "dmtestutil.h"

namespace {

// Fixture that writes and reads rows directly, so a test can open files and inspect stored fixes
// without going through forms.
class ChangeTest : public DmTest {
 protected:
  // Puts a db.working row for alice on alice-ws; the default change "0" is the one whose files
  // these tests see listed in a new changelist form.
  void Open(const char* cfile, const char* dfile, const char* change = "0") {
    PutRow("db.working", {{"WOcfile", cfile}, {"WOdfile", dfile}, {"WOclient", "alice-ws"},
                          {"WOuser", "alice"}, {"WOchange", change}});
  }
  // The status a fix of `change` gives `job`, or "<none>".
  std::string FixStatus(const char* job, long long change) {
    Error e;
    DbLockSet ls(&env_);
    DbTable* t = ls.Request("db.fix", DB_READ, &e);
    if (!t || !ls.Acquire(&e)) return "?";
    std::string out = "<none>";
    DmScan(t, nullptr,
           [&](DmRow& f) {
             // Each match overwrites out, so if several rows match, the last one scanned wins;
             // returning true lets the scan run to the end.
             if (f.Str(FXjob) == job && f.Int(FXchange) == change) out = f.Str(FXstatus).Text();
             return true;
           },
           &e);
    return out;
  }
};

TEST_F(ChangeTest, NewChangeTakesOpenedFiles) {
  Open("//alice-ws/a", "//depot/a");
  Open("//alice-ws/b", "//depot/b");
  std::string f = Out("change", "new");
  EXPECT_NE(f.find("\nChange:\tnew\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nStatus:\tnew\n"), std::string::npos);
  EXPECT_NE(f.find("\nDescription:\n\t<enter description here>\n"), std::string::npos);
  EXPECT_NE(f.find("\nFiles:\n\t//depot/a\n\t//depot/b\n"), std::string::npos) << f;
  // The form still holds its template description, so it is refused, and the error names the
  // form's Description line.
  EXPECT_EQ(In("change", f), "ERROR: Error detected at line 24.\nChange description missing.  You must enter one.");
  // Listing //depot/zzz, which was never opened, is refused even with a real description.
  EXPECT_EQ(In("change", ReplaceFirst(ReplaceFirst(f, "<enter description here>", "fix"), "\t//depot/b\n",
                                 "\t//depot/zzz\n")),
            "ERROR: Error detected at line 26.\nCan't include file(s) not already opened.\nOpen new files with kx add, kx edit, etc.");
  // Dropping //depot/b leaves one file, so only //depot/a moves into change 1 and b stays where it
  // was opened.
  EXPECT_EQ(In("change", ReplaceFirst(ReplaceFirst(f, "<enter description here>", "fix"), "\t//depot/b\n", "")),
            "Change 1 created with 1 open file(s).");
  std::string c = Out("change", "1");
  EXPECT_NE(c.find("\nStatus:\tpending\n"), std::string::npos) << c;
  EXPECT_NE(c.find("\nFiles:\n\t//depot/a\n"), std::string::npos);
  EXPECT_EQ(Out("change", "new").find("//depot/a"), std::string::npos);  // no longer in default

  // Swapping a for b is reported as one file added and one removed.
  EXPECT_EQ(In("change", ReplaceFirst(c, "\nFiles:\n\t//depot/a\n", "\nFiles:\n\t//depot/b\n")),
            "Change 1 updated, adding 1 file(s), removing 1 file(s).");
  EXPECT_EQ(Del("change", "1"), "ERROR: Change 1 has 1 open file(s) associated with it and can't be deleted.");
  ctx.user = "bob";
  // As bob, the refusal concerns ownership even though the file is still open.
  EXPECT_EQ(Del("change", "1"), "ERROR: Change 1 belongs to user alice; use -f to force.");
}

TEST_F(ChangeTest, FixesAndDeletion) {
  ASSERT_EQ(In("job", ReplaceFirst(Out("job", "new"), "<enter description here>", "a job")),
            "Job job000001 saved.");
  std::string f = ReplaceFirst(Out("change", "new"), "<enter description here>", "with a fix");
  // f has no Jobs section, so appending one links job000001 as a fix of the new change.
  EXPECT_EQ(In("change", f + "\nJobs:\n\tjob000001\n"), "Change 1 created fixing 1 job(s).");
  EXPECT_EQ(In("change", f + "\nJobs:\n\tjob999999\n"), "ERROR: Error detected at line 25.\nJob 'job999999' doesn't exist.");
  // A fix blocks deletion the same way an open file does, until the Jobs entry is removed from the
  // form.
  EXPECT_EQ(Del("change", "1"), "ERROR: Change 1 has 1 fixes associated with it and can't be deleted.");
  std::string c = Out("change", "1");
  EXPECT_NE(c.find("\nJobs:\n\tjob000001\n"), std::string::npos) << c;
  EXPECT_EQ(In("change", ReplaceFirst(c, "\nJobs:\n\tjob000001\n", "")), "Change 1 updated, removing 1 fix(es).");
  EXPECT_EQ(Del("change", "1"), "Change 1 deleted.");
  EXPECT_EQ(Del("change", "1"), "ERROR: Change 1 unknown.");

  // The JobStatus field names the status the fixes give their jobs: one of
  // the job Status values, stored as the job form lists it.
  EXPECT_EQ(In("change", f + "\nJobStatus:\tdone\nJobs:\n\tjob000001\n"),
            "ERROR: Error detected at line 24.\nJob fix status must be one of open/suspended/closed.");
  // The refused form left neither a fix row nor a change row behind.
  EXPECT_EQ(Rows("db.fix"), 0);
  EXPECT_EQ(Rows("db.change"), 0);
  // This is change 2 although change 1 was deleted, so change numbers are not reused here.
  EXPECT_EQ(In("change", f + "\nJobStatus:\tSuspended\nJobs:\n\tjob000001\n"),
            "Change 2 created fixing 1 job(s).");
  // Given as "Suspended", the status is stored in lowercase.
  EXPECT_EQ(FixStatus("job000001", 2), "suspended");

  // A user's JobView picks the jobs offered on a new changelist.
  ASSERT_EQ(In("user", Out("user", "alice") + "\nJobView:\tstatus=open\n"), "User alice saved.");
  EXPECT_NE(Out("change", "new").find("\nJobs:\n\tjob000001\n"), std::string::npos);
  ASSERT_EQ(In("user", ReplaceFirst(Out("user", "alice"), "status=open", "status=(")), "User alice saved.");
  // An unparsable JobView makes producing the new form fail, not just the job list.
  EXPECT_EQ(Out("change", "new"), "ERROR: Invalid JobView.  Set with 'kx user'.");
}

}  // namespace
