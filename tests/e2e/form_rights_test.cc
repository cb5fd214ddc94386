// Rights of the form commands through kx: showing a form needs list
// rights; making, changing or deleting a workspace, label, branch, change
// or job needs open rights, and one that another user owns only with -f,
// which needs admin rights; the server-wide forms (depot, group, typemap,
// jobspec) and jobs -R need super rights, as does deleting one of the
// server's own counters.  A refused command changes nothing.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const char kNoPermission[] = "You don't have permission for this operation.\n";
const char kAllowed[] = "";

class FormRights : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    Must("tester", {"protect", "-i"},
         "Protections:\n"
         "\tsuper user tester * //...\n"
         "\tlist user lisa * //...\n"
         "\treview user rev * //...\n"
         "\twrite user rita * //...\n"
         "\tadmin user ann * //...\n");
    // tester's workspace, with a file it has; his job, label and branch.
    ASSERT_TRUE(MakeWorkspace());
    Write("a.txt", "one\n");
    Must("tester", {"add", "a.txt"});
    Must("tester", {"submit", "-d", "first"});
    Must("tester", {"job", "-i"}, "Job: new\nStatus: open\nUser: tester\nDescription:\n\tmine\n");
    Must("tester", {"label", "-i"}, "Label: rel1\nOwner: tester\nView:\n\t//depot/...\n");
    Must("tester", {"branch", "-i"},
         "Branch: br\nOwner: tester\nView:\n\t//depot/main/... //depot/rel/...\n");
    Must("tester", {"counter", "-f", "monitor", "1"});
  }
  KxResult As(const std::string& user, const std::vector<std::string>& args,
              const std::string& input = "", std::map<std::string, std::string> env = {}) {
    env["KXUSER"] = user;
    return server.Kx(args, input, env);
  }
  void Must(const std::string& user, const std::vector<std::string>& args,
            const std::string& input = "") {
    KxResult r = As(user, args, input);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
};

TEST_F(FormRights, WhoMayShowMakeChangeAndDeleteForms) {
  const std::string ws = Kx({"client", "-o"}).out;
  const std::string rerooted = ReplaceFirst(ws, "Root:\t" + server.Workspace(), "Root:\t/tmp/hijack");
  ASSERT_NE(rerooted, ws);
  const std::string job = ReplaceFirst(Kx({"job", "-o", "job000001"}).out, "\tmine", "\ttaken");
  const std::string label = "Label: rel1\nOwner: tester\nDescription:\n\tforced\nView:\n\t//depot/...\n";
  const std::string newBranch = "Branch: b2\nOwner: lisa\nView:\n\t//depot/a/... //depot/b/...\n";
  const std::string newChange = "Change: new\nClient: tester-ws\nUser: lisa\nStatus: new\n"
                                "Description:\n\tlisa's\n";
  const std::string typemap = "TypeMap:\n\tbinary //....bin\n";
  const std::string depot = "Depot: more\nType: local\nMap: more/...\n";
  const std::map<std::string, std::string> editor = {{"KXEDITOR", "true"}};
  struct Case {
    std::string user;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // kAllowed: succeeds
    std::map<std::string, std::string> env = {};
  } cases[] = {
      // list: shows forms and lists, changes nothing but his own user record.
      {"lisa", {"job", "-o", "job000001"}, "", kAllowed},
      {"lisa", {"client", "-o", "tester-ws"}, "", kAllowed},
      {"lisa", {"depot", "-o", "depot"}, "", kAllowed},
      {"lisa", {"jobs"}, "", kAllowed},
      {"lisa", {"user", "-i"}, "User: lisa\nEmail: lisa@x\nFullName: Lisa\n", kAllowed},
      {"lisa", {"job", "-i"}, job, kNoPermission},
      {"lisa", {"job", "-d", "job000001"}, "", kNoPermission},
      {"lisa", {"label", "-i"}, label, kNoPermission},
      {"lisa", {"label", "-d", "rel1"}, "", kNoPermission},
      {"lisa", {"branch", "-i"}, newBranch, kNoPermission},
      {"lisa", {"branch", "-d", "br"}, "", kNoPermission},
      {"lisa", {"client", "-d", "tester-ws"}, "", kNoPermission},
      {"lisa", {"client", "-i"}, rerooted, kNoPermission},
      {"lisa", {"client", "-i"}, "Client: lisa-ws\nOwner: lisa\nRoot: /tmp/l\nView:\n\t//depot/... //lisa-ws/...\n",
       kNoPermission},
      {"lisa", {"change", "-i"}, newChange, kNoPermission},
      {"lisa", {"jobs", "-R"}, "", kNoPermission},
      {"lisa", {"jobspec", "-i", "job"}, Kx({"jobspec", "-o", "job"}).out, kNoPermission},
      {"lisa", {"depot", "-d", "depot"}, "", kNoPermission},
      {"lisa", {"group", "-i"}, "Group: g\nUsers:\n\tlisa\n", kNoPermission},
      {"lisa", {"typemap", "-i"}, typemap, kNoPermission},
      // review: sets counters, but not deletes the server's own.
      {"rev", {"counter", "mine", "1"}, "", kAllowed},
      {"rev", {"counter", "-d", "monitor"}, "", kNoPermission},
      // write: makes his own, but not changes or deletes another's.
      {"rita", {"client", "-i"}, rerooted,
       "Client 'tester-ws' is owned by 'tester'; use -f to force update.\n"},
      {"rita", {"client", "tester-ws"}, "",
       "Client 'tester-ws' is owned by 'tester'; use -f to force update.\n", editor},
      {"rita", {"client", "-d", "tester-ws"}, "",
       "Client 'tester-ws' is owned by 'tester'; use -f to force delete.\n"},
      {"rita", {"label", "-i"}, label, "Label 'rel1' is owned by 'tester'; use -f to force update.\n"},
      {"rita", {"branch", "-d", "br"}, "", "Branch 'br' is owned by 'tester'; use -f to force delete.\n"},
      {"rita", {"label", "-f", "-d", "rel1"}, "", kNoPermission},
      {"rita", {"client", "-i"}, "Client: rita-ws\nOwner: rita\nRoot: /tmp/r\nView:\n\t//depot/... //rita-ws/...\n",
       kAllowed},
      {"rita", {"job", "-i"}, "Job: new\nStatus: open\nUser: rita\nDescription:\n\thers\n", kAllowed},
      {"rita", {"jobs", "-R"}, "", kNoPermission},
      {"rita", {"depot", "-i"}, depot, kNoPermission},
      // admin: forces past the owner, but the server-wide forms are super's.
      {"ann", {"typemap", "-i"}, typemap, kNoPermission},
      {"ann", {"depot", "-i"}, depot, kNoPermission},
      {"ann", {"user", "-f", "-d", "rita"}, "", kNoPermission},
      {"ann", {"label", "-f", "-i"}, label, kAllowed},
      {"ann", {"branch", "-f", "-d", "br"}, "", kAllowed},
      // super: everything.
      {"tester", {"typemap", "-i"}, typemap, kAllowed},
      {"tester", {"jobs", "-R"}, "", kAllowed},
      {"tester", {"counter", "-d", "monitor"}, "", kAllowed},
  };
  for (const Case& c : cases) {
    std::string what = c.user + ":";
    for (const std::string& a : c.args) what += " " + a;
    KxResult r = As(c.user, c.args, c.input, c.env);
    EXPECT_EQ(r.err, c.err) << what << "\n" << r.out;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << what;
  }

  // What the refused commands would have changed stands as it was.
  KxResult r = Kx({"client", "-o"});
  EXPECT_TRUE(Contains(r.out, "\nRoot:\t" + server.Workspace() + "\n")) << r.out;
  EXPECT_EQ(Kx({"have"}).out, "//depot/a.txt#1 - " + Ws("a.txt") + "\n");
  EXPECT_TRUE(Contains(Kx({"job", "-o", "job000001"}).out, "\tmine\n"));
  EXPECT_TRUE(Contains(Kx({"label", "-o", "rel1"}).out, "\tforced\n"));  // ann's -f
  EXPECT_EQ(Kx({"branches"}).out, "");                                     // ann's -f -d
  EXPECT_EQ(Kx({"changes", "-s", "pending"}).out, "");
  EXPECT_EQ(Kx({"groups"}).out, "");
  EXPECT_TRUE(Contains(Kx({"clients"}).out, "Client rita-ws "));
  EXPECT_FALSE(Contains(Kx({"clients"}).out, "lisa-ws"));
  EXPECT_FALSE(Contains(Kx({"depots"}).out, "more"));
}

// The owner changes and deletes his own; an object with no owner is
// anyone's (with open rights).
TEST_F(FormRights, OwnersAndUnownedObjects) {
  Must("rita", {"label", "-i"}, "Label: hers\nOwner: rita\nView:\n\t//depot/...\n");
  Must("rita", {"label", "-i"}, "Label: open\nOwner:\nView:\n\t//depot/...\n");
  KxResult r = As("rita", {"label", "-i"},
                  "Label: hers\nOwner: rita\nDescription:\n\tnew\nView:\n\t//depot/...\n");
  EXPECT_EQ(r.out, "Label hers saved.\n") << r.err;
  r = As("ann", {"label", "-i"}, "Label: open\nOwner:\nDescription:\n\tann's\nView:\n\t//depot/...\n");
  EXPECT_EQ(r.out, "Label open saved.\n") << r.err;
  r = As("ann", {"label", "-d", "hers"});
  EXPECT_EQ(r.err, "Label 'hers' is owned by 'rita'; use -f to force delete.\n");
  EXPECT_EQ(As("rita", {"label", "-d", "hers"}).out, "Label hers deleted.\n");
  EXPECT_EQ(As("rita", {"label", "-d", "open"}).out, "Label open deleted.\n");
}

// The revisions a label holds change as its form does: by its owner (or
// anyone, when it has none), by another user only with -f, which needs
// admin rights; a locked label by nobody, -f or not.  A refusal leaves the
// label's revisions as they were.
TEST_F(FormRights, LabelRevisionsFollowOwnership) {
  Must("tester", {"tag", "-l", "rel1", "//depot/a.txt"});
  Must("rita", {"label", "-i"}, "Label: open\nOwner:\nView:\n\t//depot/...\n");
  const std::string held = Kx({"files", "//depot/...@rel1"}).out;
  ASSERT_TRUE(Contains(held, "//depot/a.txt#1")) << held;
  const std::string notOwner = "Label 'rel1' is owned by 'tester'; use -f to force update.\n";
  const std::string locked =
      "Can't modify locked label 'rel1'.\nIts owner must first set 'Options: unlocked' with the "
      "'label' command.\n";
  struct Case {
    std::string user;
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {"rita", {"labelsync", "-d", "-l", "rel1", "//depot/a.txt"}, notOwner},
      {"rita", {"tag", "-d", "-l", "rel1", "//depot/a.txt"}, notOwner},
      {"rita", {"tag", "-l", "rel1", "//depot/a.txt"}, notOwner},
      {"rita", {"tag", "-n", "-d", "-l", "rel1", "//depot/a.txt"}, notOwner},
      {"rita", {"tag", "-f", "-d", "-l", "rel1", "//depot/a.txt"}, kNoPermission},
      {"rita", {"labelsync", "-f", "-d", "-l", "rel1", "//depot/a.txt"}, kNoPermission},
      {"lisa", {"tag", "-d", "-l", "rel1", "//depot/a.txt"}, kNoPermission},
  };
  for (const Case& c : refused) {
    KxResult r = As(c.user, c.args);
    EXPECT_EQ(r.err, c.err) << c.user << " " << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.status, 1) << c.user << " " << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(Kx({"files", "//depot/...@rel1"}).out, held);
  // A label with no owner is anyone's; admin rights force past the owner.
  KxResult r = As("rita", {"tag", "-l", "open", "//depot/a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(Kx({"files", "//depot/...@open"}).out, "//depot/a.txt#1")) << r.out;
  r = As("ann", {"tag", "-f", "-d", "-l", "rel1", "//depot/a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Contains(Kx({"files", "//depot/...@rel1"}).out, "//depot/a.txt")) << r.out;
  // Locked: closed to its owner and to -f alike.
  Must("tester", {"tag", "-l", "rel1", "//depot/a.txt"});
  Must("tester", {"label", "-i"}, "Label: rel1\nOwner: tester\nOptions: locked\nView:\n\t//depot/...\n");
  for (const Case& c : {Case{"tester", {"tag", "-d", "-l", "rel1", "//depot/a.txt"}, locked},
                        Case{"ann", {"labelsync", "-f", "-d", "-l", "rel1", "//depot/a.txt"}, locked}}) {
    r = As(c.user, c.args);
    EXPECT_EQ(r.err, c.err) << c.user;
  }
  EXPECT_EQ(Kx({"files", "//depot/...@rel1"}).out, held);
}

}  // namespace
