// Jobs and the job template: new names, presets, read-only fields, the
// concurrent-edit check, indexing on save, listing by job view.
#include "dm/forms/dmjob.h"

#include "dmtestutil.h"

namespace {

// Adds two helpers on top of the DmTest form calls, so each test can create jobs and query job
// views as one-line strings.
class JobTest : public DmTest {
 protected:
  // Runs a job view through JobMgr::List and returns one newline-ended line per listed job, or
  // "ERROR: " plus the message when the list sets an error; an empty string means the view matched
  // nothing.
  std::string Jobs(const char* view) {
    JobMgr jobs(&ctx);
    std::string out;
    Error e;
    // Each listed job reaches the callback as a message whose text is appended as one line.
    jobs.List(StrRef(view), 0, false, false,
              [&](Error& l) { out += std::string(l.Text().Text()) + "\n"; }, &e);
    if (e.Test()) return "ERROR: " + std::string(e.Text().Text());
    return out;
  }
  // Fetches the preset form for a new job, puts the description in place of the placeholder line,
  // saves it and returns the save message. Only the first placeholder is replaced, and its tab and
  // newline must match the form's layout exactly.
  std::string NewJob(const std::string& desc) {
    std::string f = ReplaceFirst(Out("job", "new"), "\t<enter description here>\n", "\t" + desc + "\n");
    return In("job", f);
  }
};

// Checks the generated new-job form against its presets: open status, the context's user and the
// current date. It also checks that new names count up from one, six digits wide.
TEST_F(JobTest, NewJobFromPresets) {
  std::string f = Out("job", "new");
  EXPECT_NE(f.find("# A Vandrell Job Specification.\n"), std::string::npos);
  EXPECT_NE(f.find("\nJob:\tnew\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nStatus:\topen\n"), std::string::npos);
  EXPECT_NE(f.find("\nUser:\talice\n"), std::string::npos);
  EXPECT_NE(f.find("\nDate:\t" + std::string(DmFormatDate(ctx.now).Text()) + "\n"), std::string::npos);
  EXPECT_NE(f.find("\nDescription:\n\t<enter description here>\n"), std::string::npos);

  // Each save of a form named new takes the next free number, so the first two give job000001 and
  // job000002.
  EXPECT_EQ(NewJob("first bug"), "Job job000001 saved.");
  EXPECT_EQ(NewJob("second bug"), "Job job000002 saved.");
  // A name already taken is skipped.
  EXPECT_EQ(In("job", ReplaceFirst(Out("job", "job000003"), "<enter description here>", "named")),
            "Job job000003 saved.");
  // The name job000003 was saved by hand, so the next new job gets job000004 instead of a
  // duplicate, and db.job holds exactly four rows.
  EXPECT_EQ(NewJob("fourth"), "Job job000004 saved.");
  EXPECT_EQ(Rows("db.job"), 4);
}

// Follows one job through an unchanged save, two description edits, a stale-form conflict, a bad
// select value and deletion, checking the index each time.
TEST_F(JobTest, EditRulesAndIndex) {
  ASSERT_EQ(NewJob("Sub-par fix"), "Job job000001 saved.");
  std::string f = Out("job", "job000001");
  // Saving the form exactly as read is reported as not changed.
  EXPECT_EQ(In("job", f), "Job job000001 not changed.");
  // The view matches the lowercased word from the hyphenated description. The expected line keeps
  // only the first 10 characters of the formatted date.
  EXPECT_EQ(Jobs("sub-par"), "job000001 on " + std::string(DmFormatDate(ctx.now).Text(), 10) +
                                 " by alice *open* 'Sub-par fix'\n");

  // Changing the description moves the index rows.
  ctx.now += 60;
  // The clock was moved forward first, so this save's date differs from the one held in f.
  // Replacing the description removes its words from the index, so the old word no longer finds
  // the job.
  EXPECT_EQ(In("job", ReplaceFirst(f, "Sub-par fix", "old text")), "Job job000001 saved.");
  EXPECT_EQ(Jobs("sub-par"), "");
  // The form is read again before the next edit, because f still carries the earlier save's date
  // and would be refused as modified by someone else.
  f = Out("job", "job000001");
  EXPECT_EQ(In("job", ReplaceFirst(f, "old text", "new text")), "Job job000001 saved.");
  // Neither old word finds the job after the second edit, because only the current description is
  // indexed.
  EXPECT_EQ(Jobs("old"), "");
  EXPECT_NE(Jobs("new text").find("job000001"), std::string::npos);

  // A form read before someone else saved is refused; an empty Date
  // overwrites.
  std::string stale = Out("job", "job000001");
  // Another minute passes, so the next save stamps a date different from the one held in stale.
  ctx.now += 60;
  EXPECT_EQ(In("job", ReplaceFirst(Out("job", "job000001"), "\topen", "\tclosed")), "Job job000001 saved.");
  EXPECT_EQ(In("job", ReplaceFirst(stale, "new text", "mine")),
            "ERROR: Error detected at line 15.\nJob has been modified by another user, clear date field to overwrite.");
  // Builds a copy of stale whose Date line is present but empty: the text before that line, an
  // empty Date, then everything from the newline that ended the old line.
  size_t d = stale.find("\nDate:\t");
  std::string cleared = stale.substr(0, d) + "\nDate:\n" + stale.substr(stale.find('\n', d + 1));
  // With the date cleared the check is skipped, so this later edit overwrites the closed status
  // with the stale form's open one.
  EXPECT_EQ(In("job", ReplaceFirst(cleared, "new text", "mine")), "Job job000001 saved.");
  // Only the first 9 characters, the job name, are compared, since the rest of the line carries
  // the date.
  EXPECT_EQ(Jobs("status=open mine").substr(0, 9), "job000001");

  // A value outside the template's select list is refused at the Status line.
  EXPECT_EQ(In("job", ReplaceFirst(Out("job", "job000001"), "\topen", "\tstale")),
            "ERROR: Error detected at line 11.\nValue for field 'Status' must be one of "
            "open/suspended/closed.");
  // Deleting the job also removes its index rows; the text, date and bodtext tables are all left
  // empty.
  EXPECT_EQ(Del("job", "job000001"), "Job job000001 deleted.");
  EXPECT_EQ(Rows("db.ixtext"), 0);
  EXPECT_EQ(Rows("db.ixdate"), 0);
  EXPECT_EQ(Rows("db.bodtext"), 0);
  // A second delete of the same name fails because the row is gone.
  EXPECT_EQ(Del("job", "job000001"), "ERROR: Job 'job000001' doesn't exist.");
}

// Reads the job template as a form and checks its default fields, values and presets. It then
// saves a template with custom fields and tests each way such a template can be refused.
TEST_F(JobTest, TemplateWithCustomFields) {
  std::string spec = Out("spec:job", "");
  EXPECT_NE(spec.find("\nFields:\n\t101 Job word 32 required\n"), std::string::npos) << spec;
  EXPECT_NE(spec.find("\t104 Date date 20 always\n"), std::string::npos);
  EXPECT_NE(spec.find("\nValues:\n\tStatus open/suspended/closed\n"), std::string::npos);
  EXPECT_NE(spec.find("\nPresets:\n\tStatus open\n\tUser $user\n"), std::string::npos) << spec;
  // Saving the template unchanged reports not changed.
  EXPECT_EQ(In("spec:job", spec), "Spec job not changed.");

  // Adds a select field with preset b and a once field. Each replacement inserts after an existing
  // line, so the original entries keep their order.
  std::string custom = ReplaceFirst(spec, "\t105 Description text 0 required\n",
                               "\t105 Description text 0 required\n\t106 Severity select 10 optional\n"
                               "\t107 Owner word 32 once\n");
  custom = ReplaceFirst(custom, "\tStatus open/suspended/closed\n",
                   "\tStatus open/suspended/closed\n\tSeverity a/b/c\n");
  custom = ReplaceFirst(custom, "\tStatus open\n", "\tStatus open\n\tSeverity b\n");
  // Custom field codes must lie in 101..199, so 250 is refused.
  EXPECT_EQ(In("spec:job", ReplaceFirst(custom, "\t107 Owner", "\t250 Owner")),
            "ERROR: Error detected at line 18.\nField code 250 of 'Owner' must be from 101 to 199.");
  // A preset outside the field's values makes the whole preset block unusable.
  EXPECT_EQ(In("spec:job", ReplaceFirst(custom, "\tSeverity b\n", "\tSeverity z\n")),
            "ERROR: Presets in jobspec unusable!");
  // A quoted two-word preset is refused for a select field.
  EXPECT_EQ(In("spec:job", ReplaceFirst(custom, "\tSeverity b\n", "\tSeverity \"b c\"\n")),
            "ERROR: Error detected at line 26.\nSeverity can't have a default multi-word value.");
  // Without the Job field the template cannot be used.
  EXPECT_EQ(In("spec:job", ReplaceFirst(custom, "\t101 Job word 32 required\n", "")),
            "ERROR: Job template unusable!");
  // The unmodified custom template is accepted.
  EXPECT_EQ(In("spec:job", custom), "Spec job saved.");

  std::string f = Out("job", "new");
  EXPECT_NE(f.find("\nSeverity:\tb\n"), std::string::npos) << f;
  f = ReplaceFirst(f, "<enter description here>", "custom fields");
  // Owner is appended after the form's end; as a once field it is first set by this save.
  EXPECT_EQ(In("job", f + "\nOwner:\tcarol\n"), "Job job000001 saved.");
  // Both custom fields are indexed and can be searched as name=value.
  EXPECT_EQ(Jobs("severity=b owner=carol").substr(0, 9), "job000001");
  // A read-only ("once") field cannot change without -f.
  std::string g = ReplaceFirst(Out("job", "job000001"), "Owner:\tcarol", "Owner:\tdave");
  EXPECT_EQ(In("job", g), "ERROR: Error detected at line 22.\nOwner is read-only and can't be changed from 'carol'.");
  // With force set the same change is accepted; force is then reset so the later calls run
  // unforced.
  ctx.force = true;
  EXPECT_EQ(In("job", g), "Job job000001 saved.");
  ctx.force = false;
  // Deleting the template goes back to the built-in one: a second delete finds nothing defined,
  // and new forms lose Severity.
  EXPECT_EQ(Del("spec:job", ""), "Spec job deleted.");
  EXPECT_EQ(Del("spec:job", ""), "ERROR: Spec job not defined.");
  EXPECT_EQ(Out("job", "new").find("Severity"), std::string::npos);
}

}  // namespace
