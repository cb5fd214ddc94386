// Labels in use through kx: tag and labelsync (with -a, -d, -n), the
// label's View limiting what it may hold, a locked label refusing every
// change, a label with a Revision field, @label in the reading commands
// and in sync and integrate, and tagged output.
#include "revfixture.h"

namespace {

class LabelTest : public RevTest {
 protected:
  void SetUp() override {
    RevTest::SetUp();
    Commit({{"src/a.c", "a1\n", 0}, {"src/b.c", "b1\n", 0}, {"doc/r.txt", "r1\n", 0}});
    Commit({{"src/a.c", "a2\n", 1}, {"doc/r.txt", "r2\n", 1}});
  }
  // Creates or replaces a label through its form.
  KxResult Label(const std::string& name, const std::vector<std::string>& view,
                 const std::string& options = "unlocked", const std::string& revision = "",
                 const std::string& user = "tester") {
    std::string form = "Label: " + name + "\nOwner: tester\nOptions: " + options + "\n";
    if (!revision.empty()) form += "Revision: " + revision + "\n";
    form += "View:\n";
    for (auto& v : view) form += "\t" + v + "\n";
    return server.Kx({"label", "-i"}, form, {{"KXUSER", user}});
  }
  std::string Files(const std::string& arg) { return server.Kx({"files", arg}).out; }
};

TEST_F(LabelTest, TagMarksARelease) {
  // A label that does not exist is created by tag, owned by the caller.
  KxResult r = server.Kx({"tag", "-l", "rel1", "//depot/src/...", "//depot/doc/r.txt#1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "//depot/src/a.c#2 - added\n//depot/src/b.c#1 - added\n//depot/doc/r.txt#1 - added\n");
  EXPECT_NE(server.Kx({"label", "-o", "rel1"}).out.find("Owner:\ttester"), std::string::npos);
  EXPECT_NE(server.Kx({"labels"}).out.find("Label rel1 "), std::string::npos);

  Commit({{"src/a.c", "a3\n", 1}, {"src/b.c", "", 2}, {"doc/r.txt", "r3\n", 1}});
  EXPECT_EQ(Files("//depot/...@rel1"),
            "//depot/doc/r.txt#1 - add change 1 (ltext)\n//depot/src/a.c#2 - edit change 2 (ltext)\n"
            "//depot/src/b.c#1 - add change 1 (ltext)\n");

  // Tagging again updates; a deleted head revision is not tagged.
  r = server.Kx({"tag", "-l", "rel1", "//depot/src/..."});
  EXPECT_EQ(r.out, "//depot/src/a.c#3 - updated\n");
  r = server.Kx({"tag", "-l", "rel1", "//depot/src/a.c"});
  EXPECT_EQ(r.err, "//depot/src/a.c - label in sync.\n");
  // -a only adds: r.txt keeps the revision the label holds.
  r = server.Kx({"tag", "-a", "-l", "rel1", "//depot/doc/r.txt"});
  EXPECT_EQ(r.err, "//depot/doc/r.txt - label in sync.\n") << r.out;

  // -s: one line counting the changes instead of a line per file.
  struct {
    std::vector<std::string> args;
    std::string out;
  } summary[] = {
      {{"tag", "-a", "-s", "-l", "rel2", "//depot/..."}, "Label rel2: 2 added, 0 updated, 0 deleted.\n"},
      {{"tag", "-a", "-s", "-l", "rel2", "//depot/src/b.c#1", "//depot/doc/r.txt#1"},
       "Label rel2: 1 added, 0 updated, 0 deleted.\n"},
      {{"tag", "-s", "-l", "rel2", "//depot/doc/r.txt#1", "//depot/src/a.c#1"},
       "Label rel2: 0 added, 2 updated, 0 deleted.\n"},
      {{"-Z", "tag", "tag", "-s", "-d", "-l", "rel2", "//depot/src/..."},
       "label rel2\nadded 0\nupdated 0\ndeleted 2\n\n"},
  };
  for (auto& c : summary) {
    r = server.Kx(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  EXPECT_EQ(Files("//depot/...@rel2"), "//depot/doc/r.txt#1 - add change 1 (ltext)\n");

  // -n previews, -d removes.
  r = server.Kx({"tag", "-n", "-d", "-l", "rel1", "//depot/doc/..."});
  EXPECT_EQ(r.out, "//depot/doc/r.txt#1 - deleted\n");
  EXPECT_NE(Files("//depot/...@rel1").find("r.txt#1"), std::string::npos);
  r = server.Kx({"tag", "-d", "-l", "rel1", "//depot/doc/..."});
  EXPECT_EQ(r.out, "//depot/doc/r.txt#1 - deleted\n");
  EXPECT_EQ(Files("//depot/...@rel1"),
            "//depot/src/a.c#3 - edit change 3 (ltext)\n//depot/src/b.c#1 - add change 1 (ltext)\n");

  // Tagged output: one record per file.
  r = server.Kx({"-Z", "tag", "tag", "-l", "rel1", "//depot/doc/r.txt#2"});
  EXPECT_EQ(r.out, "depotFile //depot/doc/r.txt\nrev 2\naction added\n\n");

  // Bad input: usage, no files, a name that is a workspace.
  struct {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"tag", "//depot/..."}, "Usage: tag [-a -d -f -n -s] -l label file[revision] ...\n"},
      {{"tag", "-l", "rel1"}, "Usage: tag [-a -d -f -n -s] -l label file[revision] ...\n"},
      {{"tag", "-a", "-d", "-l", "rel1", "//depot/..."},
       "Usage: tag [-a -d -f -n -s] -l label file[revision] ...\n"},
      {{"tag", "-l", "tester-ws", "//depot/..."}, "tester-ws is a client, not a label.\n"},
      {{"tag", "-l", "rel1", "//depot/nosuch"}, "//depot/nosuch - no such file(s).\n"},
      {{"tag", "-l", "rel1", "//depot/src/a.c@rel1,@rel1"}, "A revision range cannot be used here.\n"},
  };
  for (auto& c : bad) {
    r = server.Kx(c.args);
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(LabelTest, AtLabelInEveryReadingCommand) {
  ASSERT_EQ(server.Kx({"tag", "-l", "rel1", "//depot/src/a.c#1", "//depot/doc/r.txt"}).status, 0);
  Commit({{"src/a.c", "a3\n", 1}});

  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"files", "//depot/...@rel1"},
       "//depot/doc/r.txt#2 - edit change 2 (ltext)\n//depot/src/a.c#1 - add change 1 (ltext)\n"},
      {{"print", "-q", "//depot/src/a.c@rel1"}, "a1\n"},
      // The changes of the label's revisions: 3 came after it.
      {{"changes", "//depot/...@rel1"},
       "Change 2 on 2023/11/14 by tester@tester-ws 'change 2'\n"
       "Change 1 on 2023/11/14 by tester@tester-ws 'change 1'\n"},
      {{"diff2", "-q", "//depot/src/a.c@rel1", "//depot/src/a.c"},
       "==== //depot/src/a.c#1 (ltext) - //depot/src/a.c#3 (ltext) ==== content\n"},
      {{"filelog", "//depot/src/a.c@rel1"},
       "//depot/src/a.c\n... #1 change 1 add on 2023/11/14 by tester@tester-ws (ltext) 'change 1'\n"},
  };
  for (auto& c : cases) {
    KxResult r = server.Kx(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }

  KxResult f = server.Kx({"fstat", "//depot/src/a.c@rel1"});
  EXPECT_NE(f.out.find("... headRev 1\n... headChange 1\n"), std::string::npos) << f.out << f.err;

  // sync @label brings the workspace to the release, removing what the
  // label does not hold.
  ASSERT_EQ(Sync({}).status, 0);
  KxResult r = Sync({"//depot/...@rel1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/src/a.c#1 - updating " + ws + "/src/a.c\n//depot/src/b.c#1 - deleted as " +
                       ws + "/src/b.c\n");
  EXPECT_EQ(Local("src/a.c"), "a1\n");
  EXPECT_FALSE(Exists(ws + "/src/b.c"));

  // An unknown name is refused by every command.
  r = server.Kx({"files", "//depot/...@nolabel"});
  EXPECT_EQ(r.err, "Invalid changelist/client/label/date '@nolabel'.\n");

  // integrate branches the label's revision.
  r = server.Kx({"integrate", "//depot/src/a.c@rel1", "//depot/rel/a.c"});
  EXPECT_EQ(r.out, "//depot/rel/a.c#1 - branch from //depot/src/a.c#1\n") << r.err;
}

TEST_F(LabelTest, LabelsyncFollowsTheWorkspace) {
  ASSERT_EQ(Label("ws1", {"//depot/..."}).status, 0);
  ASSERT_EQ(Sync({"//depot/src/...#1", "//depot/doc/..."}).status, 0);
  KxResult r = server.Kx({"labelsync", "-l", "ws1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/doc/r.txt#2 - added\n//depot/src/a.c#1 - added\n//depot/src/b.c#1 - added\n");
  r = server.Kx({"labelsync", "-l", "ws1"});
  EXPECT_EQ(r.err, "Label in sync.\n");

  // The label follows the have list: updated and removed files.
  ASSERT_EQ(Sync({"//depot/src/a.c", "//depot/doc/r.txt#none"}).status, 0);
  r = server.Kx({"labelsync", "-n", "-l", "ws1"});
  EXPECT_EQ(r.out, "//depot/doc/r.txt#2 - deleted\n//depot/src/a.c#2 - updated\n");
  r = server.Kx({"labelsync", "-n", "-s", "-l", "ws1"});
  EXPECT_EQ(r.out, "Label ws1: 0 added, 1 updated, 1 deleted.\n");
  // -a adds and updates only.
  r = server.Kx({"labelsync", "-a", "-l", "ws1"});
  EXPECT_EQ(r.out, "//depot/src/a.c#2 - updated\n");
  EXPECT_NE(Files("//depot/...@ws1").find("r.txt#2"), std::string::npos);
  r = server.Kx({"labelsync", "-l", "ws1", "//depot/doc/..."});
  EXPECT_EQ(r.out, "//depot/doc/r.txt#2 - deleted\n");
  // A named revision instead of the have list; -d removes.
  r = server.Kx({"labelsync", "-l", "ws1", "src/b.c#none"});
  EXPECT_EQ(r.out, "//depot/src/b.c#1 - deleted\n");
  r = server.Kx({"labelsync", "-d", "-l", "ws1", "//depot/src/a.c"});
  EXPECT_EQ(r.out, "//depot/src/a.c#2 - deleted\n");
  EXPECT_EQ(Files("//depot/...@ws1"), "");

  struct {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"labelsync", "//depot/..."},
       "Usage: labelsync [-a -d -f -n -s] -l label [file[revision] ...]\n"},
      {{"labelsync", "-a", "-d", "-l", "ws1"},
       "Usage: labelsync [-a -d -f -n -s] -l label [file[revision] ...]\n"},
      {{"labelsync", "-l", "nolabel"}, "Label 'nolabel' unknown - use 'label' command to create it.\n"},
      {{"labelsync", "-l", "ws1", "//other/..."}, "//other/... - file(s) not in client view.\n"},
  };
  for (auto& c : bad) {
    r = server.Kx(c.args);
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(LabelTest, ViewLockAndRevisionRule) {
  // Only files within the label's View are held.
  ASSERT_EQ(Label("srconly", {"//depot/src/...", "-//depot/src/b.c"}).status, 0);
  KxResult r = server.Kx({"tag", "-l", "srconly", "//depot/..."});
  EXPECT_EQ(r.out, "//depot/src/a.c#2 - added\n");
  r = server.Kx({"tag", "-l", "srconly", "//depot/doc/r.txt"});
  EXPECT_EQ(r.err, "//depot/doc/r.txt - file(s) not in label view.\n");

  // Locked: nobody changes its files, not even the owner, until the
  // owner unlocks it.
  ASSERT_EQ(Label("srconly", {"//depot/src/...", "-//depot/src/b.c"}, "locked").status, 0);
  const std::string locked =
      "Can't modify locked label 'srconly'.\n"
      "Its owner must first set 'Options: unlocked' with the 'label' command.\n";
  for (const char* user : {"tester", "other"}) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"tag", "-l", "srconly", "//depot/src/a.c#1"},
             {"tag", "-d", "-l", "srconly", "//depot/src/a.c"},
             {"labelsync", "-l", "srconly", "//depot/src/a.c#1"}}) {
      r = server.Kx(args, "", {{"KXUSER", user}});
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.err, locked) << user << " " << args[0];
    }
  }
  EXPECT_EQ(Files("//depot/...@srconly"), "//depot/src/a.c#2 - edit change 2 (ltext)\n");
  ASSERT_EQ(Label("srconly", {"//depot/src/...", "-//depot/src/b.c"}).status, 0);
  r = server.Kx({"tag", "-l", "srconly", "//depot/src/a.c#1"});
  EXPECT_EQ(r.out, "//depot/src/a.c#1 - updated\n");

  // A label with a Revision field is an alias: @auto selects that
  // revision within its view, and it holds no files of its own.
  ASSERT_EQ(Label("auto", {"//depot/src/..."}, "unlocked", "@1").status, 0);
  EXPECT_EQ(Files("//depot/...@auto"),
            "//depot/src/a.c#1 - add change 1 (ltext)\n//depot/src/b.c#1 - add change 1 (ltext)\n");
  r = server.Kx({"tag", "-l", "auto", "//depot/src/a.c"});
  EXPECT_EQ(r.err, "Label 'auto' has a Revision field and holds no files of its own.\n"
                   "Clear its Revision with the 'label' command to tag files.\n");
  // A revision with '#' is quoted in the form (else it reads as a
  // comment), and is stored and shown without the quotes.
  ASSERT_EQ(Label("heads", {"//depot/src/..."}, "unlocked", "\"#head\"").status, 0);
  EXPECT_EQ(Files("//depot/...@heads"),
            "//depot/src/a.c#2 - edit change 2 (ltext)\n//depot/src/b.c#1 - add change 1 (ltext)\n");
  EXPECT_NE(server.Kx({"label", "-o", "heads"}).out.find("\nRevision:\t\"#head\"\n"), std::string::npos)
      << server.Kx({"label", "-o", "heads"}).out;
  // ...and a label that holds files cannot gain one.
  r = Label("srconly", {"//depot/src/..."}, "unlocked", "@2");
  EXPECT_NE(r.err.find("The Revision field can only be added to empty labels."), std::string::npos)
      << r.err;
}

TEST_F(LabelTest, RightsOfLabelsyncTagAndUnlock) {
  auto as = [&](const std::string& user, const std::vector<std::string>& args,
                const std::string& input = "") { return server.Kx(args, input, {{"KXUSER", user}}); };
  ASSERT_EQ(as("tester", {"protect", "-i"},
               "Protections:\n\tsuper user tester * //...\n\tread user * * //...\n"
               "\topen user olga * //depot/src/...\n\twrite user wes * //...\n")
                .status,
            0);
  const std::string none = "You don't have permission for this operation.\n";
  // read alone is not enough to change a label or release a lock.
  for (auto args : std::vector<std::vector<std::string>>{
           {"tag", "-l", "r", "//depot/src/a.c"},
           {"labelsync", "-l", "r", "//depot/src/a.c"},
           {"unlock", "//depot/src/a.c"}}) {
    KxResult r = as("rita", args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, none) << args[0];
  }
  // open on part of the depot: only that part is tagged.
  KxResult r = as("olga", {"tag", "-l", "r", "//depot/..."});
  EXPECT_EQ(r.out, "//depot/src/a.c#2 - added\n//depot/src/b.c#1 - added\n") << r.err;
  r = as("olga", {"tag", "-l", "r", "//depot/doc/r.txt"});
  EXPECT_EQ(r.err, "//depot/doc/r.txt - no permission for operation on file(s).\n");
  EXPECT_EQ(r.out, "");
  // Releasing another workspace's locks (unlock -f) needs admin.
  r = as("wes", {"unlock", "-f", "//depot/src/a.c"});
  EXPECT_EQ(r.err, none);
  EXPECT_EQ(as("tester", {"unlock", "-f", "//depot/src/a.c"}).status, 0);
}

}  // namespace
