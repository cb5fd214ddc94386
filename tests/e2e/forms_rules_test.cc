// Rules of the form managers through kx: what a form may hold (view paths,
// user and group names, trigger lines, job dates, job specifications), what
// an unchanged form reports, and where the type map is kept.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using FormsRules = KxdTest;

// The type map is kept apart from clients, labels and branches: one named
// "typemap" and the type map do not overwrite each other.
TEST_F(FormsRules, TypeMapAndAClientNamedTypemap) {
  ASSERT_EQ(Kx({"client", "-i"}, Kx({"client", "-o", "typemap"}).out).out,
            "Client typemap saved.\n");
  KxResult tm = Kx({"typemap", "-i"}, "TypeMap:\n\tbinary //depot/....gif\n");
  EXPECT_EQ(tm.out, "TypeMap saved.\n") << tm.err;
  KxResult client = Kx({"client", "-o", "typemap"});
  EXPECT_NE(client.out.find("\nClient:\ttypemap\n"), std::string::npos) << client.err;
  EXPECT_NE(client.out.find("\nView:\n\t//depot/... //typemap/...\n"), std::string::npos);
  EXPECT_NE(Kx({"typemap", "-o"}).out.find("\n\tbinary //depot/....gif\n"), std::string::npos);
  EXPECT_NE(Kx({"clients"}).out.find("Client typemap "), std::string::npos);
  EXPECT_EQ(Kx({"client", "-d", "typemap"}).out, "Client typemap deleted.\n");
  EXPECT_NE(Kx({"typemap", "-o"}).out.find("\n\tbinary //depot/....gif\n"), std::string::npos);
}

// A saved type map gives files opened for add their type (over what the
// content would say), and a client named "typemap", whose view rows sit in
// the same table, changes nothing of that.
TEST_F(FormsRules, AddTakesItsTypeFromTheTypeMap) {
  ASSERT_EQ(Kx({"typemap", "-i"}, "TypeMap:\n\tbinary //....gif\n").out, "TypeMap saved.\n");
  ASSERT_TRUE(MakeWorkspace());
  ASSERT_EQ(Kx({"client", "-i"}, Kx({"client", "-o", "typemap"}).out).out,
            "Client typemap saved.\n");
  Write("x.gif", "plain text in a .gif\n");
  Write("y.txt", "plain text\n");
  KxResult add = Kx({"add", "x.gif", "y.txt"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/x.gif#1 - add default change (binary)\n"
            "//depot/y.txt#1 - add default change (text)\n");
}

// Every kind of view gets the path rules, on both halves.
TEST_F(FormsRules, ViewLinesFollowThePathRules) {
  struct Case {
    const char* kind;
    const char* line;
    const char* error;
  } cases[] = {
      {"client", "//depot/../x/... //tester-ws/x/...", "Relative paths (., ..) not allowed"},
      {"client", "//depot/a@b/... //tester-ws/a/...", "Revision chars (@, #) not allowed"},
      {"client", "//depot/a/... //tester-ws//a/...", "Null directory (//) not allowed"},
      {"branch", "//depot/../x/... //depot/y/...", "Relative paths (., ..) not allowed"},
      {"branch", "//depot/x/... //depot/y@1/...", "Revision chars (@, #) not allowed"},
      {"label", "//depot/a@b/...", "Revision chars (@, #) not allowed"},
  };
  for (const Case& c : cases) {
    std::string name = std::string(c.kind) == "client" ? "tester-ws" : "b1";
    std::string form = Kx({c.kind, "-o", name}).out;
    size_t at = form.find("\nView:\n");
    ASSERT_NE(at, std::string::npos) << form;
    form = form.substr(0, at) + "\nView:\n\t" + c.line + "\n";
    KxResult r = Kx({c.kind, "-i"}, form);
    EXPECT_NE(r.status, 0) << c.kind << " " << c.line;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.kind << " " << c.line << "\n" << r.err;
  }
  // Sound lines are still taken.
  std::string form = Kx({"branch", "-o", "b2"}).out;
  form = form.substr(0, form.find("\nView:\n")) + "\nView:\n\t//depot/x/... //depot/y/...\n";
  EXPECT_EQ(Kx({"branch", "-i"}, form).out, "Branch b2 saved.\n");
}

// Names typed into user and group forms follow one rule.
TEST_F(FormsRules, UserAndGroupFormNames) {
  for (const char* name : {"123", "-bob"}) {
    std::string f = Kx({"user", "-o"}).out;
    KxResult u = Kx({"user", "-i", "-f"}, ReplaceFirst(f, "User:\ttester", std::string("User:\t") + name));
    EXPECT_NE(u.status, 0) << name;
    KxResult g = Kx({"group", "-i"}, std::string("Group: g1\nUsers:\n\t") + name + "\n");
    EXPECT_NE(g.status, 0) << name;
    for (const std::string& err : {u.err, g.err}) {
      EXPECT_TRUE(err.find("Purely numeric name not allowed") != std::string::npos ||
                  err.find("Initial dash character not allowed") != std::string::npos)
          << name << ": " << err;
    }
  }
}

// A group with limits and no members has nowhere to keep its limits.
TEST_F(FormsRules, GroupWithLimitsButNoMembers) {
  KxResult r = Kx({"group", "-i"}, "Group: g3\nMaxResults: 10\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Group g3 has limits but no users or subgroups"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(Kx({"group", "-i"}, "Group: g3\nMaxResults: 10\nUsers:\n\ttester\n").out,
            "Group g3 updated.\n");
  EXPECT_NE(Kx({"group", "-o", "g3"}).out.find("\nMaxResults:\t10\n"), std::string::npos);
}

// Saving a changelist form that changes nothing writes nothing.
TEST_F(FormsRules, UnchangedChangeFormNotChanged) {
  std::string f = Kx({"change", "-o"}).out;
  ASSERT_EQ(Kx({"change", "-i"}, ReplaceFirst(f, "<enter description here>", "first try")).out,
            "Change 1 created.\n");
  std::string saved = Kx({"change", "-o", "1"}).out;
  EXPECT_EQ(Kx({"change", "-i"}, saved).out, "Change 1 not changed.\n");
  EXPECT_EQ(Kx({"change", "-o", "1"}).out, saved);
  EXPECT_EQ(Kx({"change", "-i"}, ReplaceFirst(saved, "first try", "second try")).out,
            "Change 1 updated.\n");
}

// Trigger lines: an unknown type is named, and every path is checked.
TEST_F(FormsRules, TriggerLines) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"t1 bogus //depot/... /bin/true", "Invalid trigger 'bogus'."},
      {"t1 form-out cli@ent /bin/true", "Revision chars (@, #) not allowed in 'cli@ent'."},
      {"t1 change-submit //depot/../x/... /bin/true", "Relative paths (., ..) not allowed"},
  };
  for (const Case& c : cases) {
    KxResult r = Kx({"triggers", "-i"}, std::string("Triggers:\n\t") + c.line + "\n");
    EXPECT_NE(r.status, 0) << c.line;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.line << "\n" << r.err;
  }
  EXPECT_EQ(Kx({"triggers", "-i"}, "Triggers:\n\tt1 form-out client /bin/true\n").out,
            "Triggers saved.\n");
}

// Job specifications: each field its own code and name; comments stay
// comments.  Job dates must fit what the job tables keep.
TEST_F(FormsRules, JobSpecAndJobDates) {
  std::string spec = Kx({"jobspec", "-o", "job"}).out;
  std::string withDue = ReplaceFirst(spec, "\t105 Description text 0 required\n",
                                "\t105 Description text 0 required\n\t106 Due date 20 optional\n");
  KxResult bad = Kx({"jobspec", "-i", "job"}, ReplaceFirst(withDue, "106 Due", "105 Due"));
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("share a name or the code 105"), std::string::npos) << bad.err;
  bad = Kx({"jobspec", "-i", "job"}, ReplaceFirst(withDue, "106 Due", "106 Status"));
  EXPECT_NE(bad.err.find("share a name or the code"), std::string::npos) << bad.err;
  size_t c = withDue.find("\nComments:\n");
  ASSERT_NE(c, std::string::npos) << withDue;
  bad = Kx({"jobspec", "-i", "job"}, withDue.substr(0, c) + "\nComments:\n\t# fine\n\tnot a comment\n");
  EXPECT_NE(bad.err.find("Comments line 'not a comment' must begin with '#'."), std::string::npos)
      << bad.err;
  KxResult ok = Kx({"jobspec", "-i", "job"}, withDue);
  ASSERT_EQ(ok.out, "Spec job saved.\n") << ok.err;

  std::string job = ReplaceFirst(Kx({"job", "-o"}).out, "<enter description here>", "dated");
  for (const char* date : {"2039/01/01", "1850/06/01"}) {
    KxResult r = Kx({"job", "-i"}, job + "\nDue: " + date + "\n");
    EXPECT_NE(r.status, 0) << date;
    EXPECT_NE(r.err.find(std::string("Date '") + date + "' can't be stored"), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(Kx({"job", "-i"}, job + "\nDue: 2030/01/01\n").out, "Job job000001 saved.\n");
  EXPECT_EQ(Kx({"jobs", "-e", "due>2039/01/01"}).out, "");
  EXPECT_EQ(Kx({"jobs", "-e", "due<1950/01/01"}).out, "");
  EXPECT_EQ(Kx({"jobs", "-e", "due>2029/01/01"}).out.substr(0, 10), "job000001 ");
}

}  // namespace
