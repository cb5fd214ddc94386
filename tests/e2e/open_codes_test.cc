// The open refusals and notices that depend on who else has a file open:
// another user of the same workspace, the same user on another workspace,
// a file opened under a name the view no longer gives it, a file opened
// by integrate and then edited, and a file opened here whose head moved.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class OpenCodes : public TwoWorkspaceTest {
 protected:
  void Submitted(const std::string& name, const std::string& text, const std::string& type = "") {
    Write(name, text);
    KxResult add = type.empty() ? Kx({"add", name}) : Kx({"add", "-t", type, name});
    ASSERT_EQ(add.status, 0) << add.err;
    KxResult sub = Kx({"submit", "-d", "add " + name});
    ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  }
};

TEST_F(OpenCodes, WhoElseHasTheFileOpen) {
  Submitted("a.txt", "a\n");
  Submitted("x.txt", "x\n", "text+l");
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"edit", "x.txt"}).status, 0);

  // Another user of this workspace: named, refused.
  KxResult byUser = server.Kx({"edit", "a.txt"}, "", {{"KXUSER", "ann"}}, server.Workspace());
  EXPECT_EQ(byUser.err, "//depot/a.txt - is already opened by user tester\n") << byUser.out;
  // Exclusive: the same user's other workspace is named; another user is
  // only told the file is taken.
  std::string second = server.Dir() + "/second";
  MakeDirs(second);
  ASSERT_TRUE(server.MakeWorkspace({{"KXCLIENT", "second-ws"}}, second));
  ASSERT_EQ(server.Kx({"sync"}, "", {{"KXCLIENT", "second-ws"}}, second).status, 0);
  KxResult byClient = server.Kx({"edit", "x.txt"}, "", {{"KXCLIENT", "second-ws"}}, second);
  EXPECT_EQ(byClient.err, "//depot/x.txt - is already opened by client tester-ws\n")
      << byClient.out;
  ASSERT_EQ(Other({"sync"}).status, 0);
  KxResult exclusive = Other({"edit", "x.txt"});
  EXPECT_EQ(exclusive.err, "//depot/x.txt - can't edit exclusive file already opened\n")
      << exclusive.out;
  // A plain file is shared, with a notice.
  KxResult shared = Other({"edit", "a.txt"});
  EXPECT_EQ(shared.out,
            "//depot/a.txt#1 - opened for edit\n"
            "//depot/a.txt - also opened by tester@tester-ws\n")
      << shared.err;
  // Tagged, a lock is marked as this workspace's or the opener's.
  ASSERT_EQ(Kx({"lock", "x.txt"}).status, 0);
  KxResult mine = Kx({"-Z", "tag", "opened", "x.txt"});
  EXPECT_NE(mine.out.find("\nourLock"), std::string::npos) << mine.out;
  KxResult theirs = Other({"-Z", "tag", "opened", "-a", "//depot/x.txt"});
  EXPECT_NE(theirs.out.find("\notherLock"), std::string::npos) << theirs.out;
  EXPECT_EQ(theirs.out.find("\nourLock"), std::string::npos) << theirs.out;
  // None of the refusals wrote anything.
  EXPECT_EQ(Kx({"opened", "-a"}).out,
            "//depot/a.txt#1 - edit default change (text) by ann@other-ws\n"
            "//depot/a.txt#1 - edit default change (text)\n"
            "//depot/x.txt#1 - edit default change (text+l) *locked*\n");
}

// The view moved after the file was opened: its depot file is opened here
// under the old name, so the new name cannot open it as well.
TEST_F(OpenCodes, OpenedHereUnderAnotherName) {
  Submitted("a.txt", "a\n");
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  ASSERT_TRUE(server.SetWorkspaceField("View", "\t//depot/... //tester-ws/moved/..."));
  Write("moved/a.txt", "a\n");
  // The have row keeps the old name while the file is open, so the new
  // name is a file to add: refused, the depot file is opened here.
  KxResult again = Kx({"add", "moved/a.txt"});
  EXPECT_EQ(again.err, "//depot/a.txt - can't add (already opened on this client)\n")
      << again.out;
}

// edit -t of a branched file changes the type it is opened with.
TEST_F(OpenCodes, EditWithTypeOfBranchedFile) {
  Submitted("a.txt", "a\n");
  ASSERT_EQ(Kx({"integrate", "a.txt", "c.txt"}).status, 0);
  KxResult r = Kx({"edit", "-t", "+x", "c.txt"});
  EXPECT_EQ(r.out, "//depot/c.txt#1 - reopened for edit\n") << r.err;
  EXPECT_EQ(Kx({"opened", "c.txt"}).out, "//depot/c.txt#1 - branch default change (xtext)\n");
}

// A file integrate opened is made writable by edit, keeping its action
// and its pending resolve.
TEST_F(OpenCodes, EditOfIntegratedFileReopensIt) {
  Submitted("a.txt", "a\n");
  ASSERT_EQ(Kx({"integrate", "a.txt", "b.txt"}).status, 0);
  KxResult branch = Kx({"edit", "b.txt"});
  EXPECT_EQ(branch.out, "//depot/b.txt#1 - reopened for edit\n") << branch.err;
  EXPECT_TRUE(Writable("b.txt"));
  ASSERT_EQ(Kx({"submit", "-d", "branch"}).status, 0);

  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "a\nmore\n");
  ASSERT_EQ(Kx({"submit", "-d", "more"}).status, 0);
  ASSERT_EQ(Kx({"integrate", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(chmod(Ws("b.txt").c_str(), 0444), 0);
  KxResult integ = Kx({"edit", "b.txt"});
  EXPECT_EQ(integ.out, "//depot/b.txt#1 - reopened for edit\n") << integ.err;
  EXPECT_TRUE(Writable("b.txt"));
  EXPECT_EQ(Kx({"opened", "b.txt"}).out, "//depot/b.txt#1 - integrate default change (text)\n");
  KxResult pending = Kx({"submit", "-d", "unresolved"});
  // The default changelist became change 4, which keeps the file.
  EXPECT_NE(pending.err.find("Merges still pending -- use 'resolve' to merge files.\n"
                             "Use 'kx submit -c 4' to submit file(s) in pending change 4."),
            std::string::npos)
      << pending.out << pending.err;
  EXPECT_EQ(Kx({"opened", "b.txt"}).out, "//depot/b.txt#1 - integrate change 4 (text) *locked*\n");
}

// Opened here, and since then another workspace submitted a revision that
// makes the open fail at submit: opening again says so.
TEST_F(OpenCodes, HeadMovedUnderAnOpenedFile) {
  Submitted("a.txt", "a\n");
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  ASSERT_EQ(Other({"delete", "a.txt"}).status, 0);
  ASSERT_EQ(Other({"submit", "-d", "gone"}).status, 0);
  KxResult edit = Kx({"edit", "a.txt"});
  EXPECT_EQ(edit.out,
            "//depot/a.txt#1 - currently opened for edit\n"
            "//depot/a.txt - warning: edit of deleted file\n")
      << edit.err;

  Write("b.txt", "mine\n");
  ASSERT_EQ(Kx({"add", "b.txt"}).status, 0);
  KxdServer::WriteWorkFile(otherDir + "/b.txt", "theirs\n");
  ASSERT_EQ(Other({"add", "b.txt"}).status, 0);
  ASSERT_EQ(Other({"submit", "-d", "theirs"}).status, 0);
  KxResult add = Kx({"add", "b.txt"});
  EXPECT_EQ(add.out,
            "//depot/b.txt#1 - currently opened for add\n"
            "//depot/b.txt - warning: add of existing file\n")
      << add.err;
}


// Two users of one workspace each submit the default changelist of their
// own files; submit takes at most one file pattern.
TEST_F(OpenCodes, DefaultChangelistOfEachUser) {
  Submitted("a.txt", "a\n");
  Submitted("b.txt", "b\n");
  const std::map<std::string, std::string> ann = {{"KXUSER", "ann"}};
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"edit", "b.txt"}, "", ann).status, 0);
  Write("a.txt", "a2\n");
  Write("b.txt", "b2\n");
  KxResult two = Kx({"submit", "-d", "x", "a.txt", "b.txt"});
  EXPECT_NE(two.status, 0);
  EXPECT_NE(two.err.find("Illegal command usage."), std::string::npos) << two.err;
  EXPECT_NE(Kx({"change", "-o"}).out.find("//depot/a.txt"), std::string::npos);
  EXPECT_EQ(Kx({"change", "-o"}).out.find("//depot/b.txt"), std::string::npos);
  KxResult sub = Kx({"submit", "-d", "mine"});
  EXPECT_EQ(sub.out, "Submitting change 3.\nChange 3 submitted.\n") << sub.err;
  EXPECT_EQ(Kx({"describe", "-s", "3"}).out.find("b.txt"), std::string::npos);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/b.txt#1 - edit default change (text)\n");
  // reopen makes another user's file the caller's, and says so.
  KxResult reopen = Kx({"reopen", "b.txt"});
  EXPECT_EQ(reopen.out, "//depot/b.txt#1 - reopened; user tester\n") << reopen.err;
  EXPECT_EQ(Kx({"change", "-o"}, "", ann).out.find("//depot/b.txt"), std::string::npos);
  KxResult theirs = Kx({"submit", "-d", "theirs"}, "", ann);
  EXPECT_NE(theirs.err.find("No files to submit from the default changelist."), std::string::npos)
      << theirs.out << theirs.err;
  KxResult now = Kx({"submit", "-d", "taken over"});
  EXPECT_EQ(now.out, "Submitting change 4.\nChange 4 submitted.\n") << now.err;
}

// A "-c" that names no changelist is refused by every command that takes
// one, before anything is touched; it never means the default changelist.
TEST_F(OpenCodes, ChangelistOptionThatNamesNone) {
  Submitted("a.txt", "a\n");
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "edited\n");
  const std::string opened = Kx({"opened"}).out;
  const std::vector<std::vector<std::string>> commands = {
      {"revert"},          {"revert", "a.txt"}, {"reopen", "a.txt"}, {"lock", "a.txt"},
      {"unlock", "a.txt"}, {"opened"},          {"edit", "a.txt"},   {"submit"},
      {"fix", "job000001"}, {"fixes"}};
  for (const char* bad : {"abc", "0", "12x", "-3"}) {
    for (std::vector<std::string> args : commands) {
      if (std::string(bad) == "0" && args[0] != "submit" && args[0] != "fix") continue;
      args.insert(args.begin() + 1, {"-c", bad});
      KxResult r = Kx(args);
      EXPECT_NE(r.status, 0) << args[0] << " -c " << bad;
      EXPECT_NE(r.err.find(std::string("Change ") + bad + " unknown."), std::string::npos)
          << args[0] << " -c " << bad << ": " << r.out << r.err;
    }
  }
  EXPECT_EQ(Kx({"opened"}).out, opened);
  EXPECT_EQ(Read("a.txt"), "edited\n");
  EXPECT_EQ(Kx({"changes"}).out.find("Change 2"), std::string::npos);
}

}  // namespace
