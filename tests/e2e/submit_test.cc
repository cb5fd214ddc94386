// Opening and submitting through kx: add/edit/delete, opened, revert,
// lock, reopen, submit of the default and numbered changelists with
// renumbering, the refusals, and the change triggers.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "processes.h"

namespace {

using Submit = TwoWorkspaceTest;

TEST_F(Submit, AddEditDeleteAndRevert) {
  Write("a.txt", "one\n");
  Write("b.bin", std::string("bin\0ary", 7));
  KxResult add = Kx({"add", "a.txt", "b.bin"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "//depot/a.txt#1 - opened for add\n//depot/b.bin#1 - opened for add\n");
  KxResult opened = Kx({"opened"});
  EXPECT_EQ(opened.out,
            "//depot/a.txt#1 - add default change (text)\n"
            "//depot/b.bin#1 - add default change (binary)\n");
  // Already opened: reported, nothing changes.
  EXPECT_EQ(Kx({"add", "a.txt"}).out, "//depot/a.txt#1 - currently opened for add\n");

  KxResult sub = Kx({"submit", "-d", "first files"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n");
  EXPECT_NE(Kx({"opened"}).err.find("File(s) not opened on this client."), std::string::npos);
  struct stat st;
  EXPECT_EQ(stat((server.Root() + "/depot/a.txt,v").c_str(), &st), 0);

  // Refusals of the open table.
  KxResult again = Kx({"add", "a.txt"});
  EXPECT_NE(again.err.find("//depot/a.txt - can't add existing file"), std::string::npos) << again.err;

  KxResult edit = Kx({"edit", "a.txt"});
  EXPECT_EQ(edit.out, "//depot/a.txt#1 - opened for edit\n") << edit.err;
  EXPECT_TRUE(Writable("a.txt"));
  Write("a.txt", "two\n");
  // revert -k: cleared, the workspace file untouched.
  KxResult keep = Kx({"revert", "-k", "a.txt"});
  EXPECT_EQ(keep.out, "//depot/a.txt#1 - was edit, cleared\n") << keep.err;
  EXPECT_EQ(KxdServer::ReadFile(Ws("a.txt")), "two\n");
  // A plain revert brings back the have revision from the archive.
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  KxResult rev = Kx({"revert", "a.txt"});
  EXPECT_EQ(rev.out, "//depot/a.txt#1 - was edit, reverted\n") << rev.err;
  EXPECT_EQ(KxdServer::ReadFile(Ws("a.txt")), "one\n");

  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "two\n");
  KxResult sub2 = Kx({"submit", "-d", "second"});
  EXPECT_EQ(sub2.out, "Submitting change 2.\nChange 2 submitted.\n") << sub2.err;

  KxResult del = Kx({"delete", "b.bin"});
  EXPECT_EQ(del.out, "//depot/b.bin#1 - opened for delete\n") << del.err;
  ASSERT_EQ(Kx({"submit", "-d", "gone"}).status, 0);
  // Edit of a deleted file.
  Write("b.bin", "x");
  KxResult ed = Kx({"edit", "b.bin"});
  EXPECT_EQ(ed.err, "//depot/b.bin - can't edit deleted file\n") << ed.out;
  // The deleted file can be added again, as revision 3.
  EXPECT_EQ(Kx({"add", "b.bin"}).out, "//depot/b.bin#3 - opened for add\n");
  // An add reverted is abandoned and the file stays.
  EXPECT_EQ(Kx({"revert", "b.bin"}).out, "//depot/b.bin#none - was add, abandoned\n");
  EXPECT_EQ(KxdServer::ReadFile(Ws("b.bin")), "x");
}

// A delete opened at #1 while another workspace submits #2 cannot be
// submitted; sync (-n only telling) brings the delete to #2, leaving the
// local file as it is, and the submit then deletes #2.
TEST_F(Submit, OutOfDateDeleteIsBroughtToTheNewRevisionBySync) {
  Write("t.txt", "x\n");
  ASSERT_EQ(Kx({"add", "t.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "t"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  ASSERT_EQ(Kx({"delete", "t.txt"}).status, 0);
  ASSERT_EQ(Other({"edit", "t.txt"}).status, 0);
  WriteFile(otherDir + "/t.txt", "x\nother\n");
  ASSERT_EQ(Other({"submit", "-d", "other"}).status, 0);

  KxResult early = Kx({"submit", "-d", "del"});
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.out.find("//depot/t.txt - must sync/resolve #2 before submitting"),
            std::string::npos) << early.out << early.err;
  size_t at = early.out.find("Submitting change ");
  ASSERT_NE(at, std::string::npos) << early.out;
  std::string change = early.out.substr(at + 18, early.out.find('.', at) - at - 18);
  std::string opened1 = "//depot/t.txt#1 - delete change " + change + " (text) *locked*\n";
  ASSERT_EQ(Kx({"opened"}).out, opened1);
  // The user's own writable copy is never touched.
  Write("t.txt", "mine\n");

  const std::string told =
      "//depot/t.txt#1 - is opened for delete - not changed\n"
      "//depot/t.txt - now opened for delete at #2 (was #1)\n";
  KxResult preview = Kx({"sync", "-n", "t.txt"});
  EXPECT_EQ(preview.out, told) << preview.err;
  EXPECT_EQ(Kx({"opened"}).out, opened1);
  EXPECT_EQ(Kx({"have", "t.txt"}).out.substr(0, 16), "//depot/t.txt#1 ");

  KxResult s = Kx({"sync", "t.txt"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, told);
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/t.txt#2 - delete change " + change + " (text) *locked*\n");
  EXPECT_EQ(Kx({"have", "t.txt"}).out.substr(0, 16), "//depot/t.txt#2 ");
  EXPECT_EQ(Read("t.txt"), "mine\n");
  EXPECT_EQ(Kx({"sync", "t.txt"}).out, "//depot/t.txt#2 - is opened and not being changed\n");

  KxResult sub = Kx({"submit", "-c", change});
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  std::string st = Kx({"fstat", "//depot/t.txt"}).out;
  EXPECT_NE(st.find("... headAction delete\n"), std::string::npos) << st;
  EXPECT_NE(st.find("... headRev 3\n"), std::string::npos) << st;
  EXPECT_FALSE(Exists(Ws("t.txt")));
}

// The revision keeps the modification time the file had when submitted;
// sync and revert give it back to a +m file always, to any file in a
// workspace with the option modtime, and otherwise leave the time of
// writing.
TEST_F(Submit, ModificationTimeKeptForPlusMAndModtime) {
  auto setTime = [](const std::string& path, long t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
  };
  auto timeOf = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_mtime : -1L;
  };
  const long kM = 981173106, kPlain = 1012709106;  // 2001 and 2002
  Write("m.txt", "m\n");
  Write("plain.txt", "p\n");
  setTime(Ws("m.txt"), kM);
  setTime(Ws("plain.txt"), kPlain);
  ASSERT_EQ(Kx({"add", "-t", "text+m", "m.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "plain.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "times"}).status, 0);
  EXPECT_NE(Kx({"fstat", "m.txt"}).out.find("... headModTime 981173106\n"), std::string::npos);
  EXPECT_NE(Kx({"fstat", "plain.txt"}).out.find("... headModTime 1012709106\n"), std::string::npos);

  ASSERT_EQ(Other({"sync"}).status, 0);
  EXPECT_EQ(timeOf(otherDir + "/m.txt"), kM);
  EXPECT_GT(timeOf(otherDir + "/plain.txt"), kPlain) << "the time of writing without modtime";
  // Reverted: the revision's time again.
  ASSERT_EQ(Other({"edit", "m.txt"}).status, 0);
  WriteFile(otherDir + "/m.txt", "changed\n");
  ASSERT_EQ(Other({"revert", "m.txt"}).status, 0);
  EXPECT_EQ(timeOf(otherDir + "/m.txt"), kM);

  ASSERT_TRUE(server.SetWorkspaceField("Options", "noallwrite noclobber nocompress unlocked modtime normdir",
                                       OtherEnv(), otherDir));
  ASSERT_EQ(Other({"sync", "-f", "plain.txt"}).status, 0);
  EXPECT_EQ(timeOf(otherDir + "/plain.txt"), kPlain);
}

TEST_F(Submit, WildcardsPreviewAndEmptyDefault) {
  Write("a@b", "x\n");
  KxResult wild = Kx({"add", "a@b"});
  EXPECT_NE(wild.status, 0);
  EXPECT_NE(wild.err.find("Can't add filenames with wildcards [@#%*] in them."), std::string::npos)
      << wild.err;
  EXPECT_EQ(Kx({"add", "-f", "a@b"}).out, "//depot/a%40b#1 - opened for add\n");
  Write("n.txt", "n\n");
  EXPECT_EQ(Kx({"add", "-n", "n.txt"}).out, "//depot/n.txt#1 - opened for add\n");
  EXPECT_EQ(Kx({"opened", "n.txt"}).err, "n.txt - file(s) not opened on this client.\n");
  ASSERT_EQ(Kx({"revert", "//..."}).status, 0);
  KxResult none = Kx({"submit", "-d", "nothing"});
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("No files to submit from the default changelist."), std::string::npos)
      << none.err;
  KxResult usage = Kx({"add"});
  EXPECT_NE(usage.err.find("Usage: add"), std::string::npos) << usage.err;
  // An empty description given with -d: said so, nothing made.
  ASSERT_EQ(Kx({"add", "n.txt"}).status, 0);
  for (const char* blank : {"", "  \n"}) {
    KxResult empty = Kx({"submit", "-d", blank});
    EXPECT_EQ(empty.err, "Change description missing.  You must enter one.\n") << empty.out;
  }
  EXPECT_EQ(Kx({"changes", "-s", "pending"}).out, "");
}

// A name added with -f keeps @ # % * escaped in the depot and in client
// syntax, and every command that names or writes the workspace file uses
// the name add was given.  p%25.txt holds a literal escape-like "%25",
// q%41.txt a "%" sequence that is no escape.
TEST_F(Submit, EscapedNamesAreTheRealNamesOnDisk) {
  struct Name {
    std::string real, escaped;
  };
  const std::vector<Name> names = {{"a@b.txt", "a%40b.txt"},
                                   {"h#1.txt", "h%231.txt"},
                                   {"st*r.txt", "st%2Ar.txt"},
                                   {"p%25.txt", "p%2525.txt"},
                                   {"q%41.txt", "q%2541.txt"}};
  std::string ws = server.Workspace(), other = otherDir;
  std::vector<std::string> add = {"add", "-f"};
  for (const Name& n : names) {
    Write(n.real, n.real + "\n");
    add.push_back(n.real);
  }
  KxResult added = Kx(add);
  ASSERT_EQ(added.status, 0) << added.err;
  ASSERT_EQ(Kx({"submit", "-d", "names"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  KxResult removed = Other({"sync", "//...#0"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  std::vector<bool> gone;
  for (const Name& n : names) gone.push_back(access((other + "/" + n.real).c_str(), F_OK) != 0);
  KxResult resync = Other({"sync"});
  ASSERT_EQ(resync.status, 0) << resync.err;

  for (size_t i = 0; i < names.size(); i++) {
    const Name& n = names[i];
    SCOPED_TRACE(n.real);
    std::string depot = "//depot/" + n.escaped;
    EXPECT_NE(added.out.find(depot + "#1 - opened for add\n"), std::string::npos) << added.out;
    EXPECT_NE(Kx({"have", depot}).out.find(depot + "#1 - " + ws + "/" + n.real + "\n"),
              std::string::npos);
    EXPECT_EQ(Kx({"where", depot}).out,
              depot + " //tester-ws/" + n.escaped + " " + ws + "/" + n.real + "\n");
    EXPECT_NE(Kx({"fstat", depot}).out.find("... clientFile " + ws + "/" + n.real + "\n"),
              std::string::npos);
    // The other workspace got the file under its own name, removed it by
    // that name and got it back.
    EXPECT_NE(removed.out.find(depot + "#1 - deleted as " + other + "/" + n.real + "\n"),
              std::string::npos)
        << removed.out;
    EXPECT_TRUE(gone[i]);
    EXPECT_NE(resync.out.find(depot + "#1 - added as " + other + "/" + n.real + "\n"),
              std::string::npos)
        << resync.out;
    EXPECT_EQ(KxdServer::ReadFile(other + "/" + n.real), n.real + "\n");

    // edit, diff and revert work on that same file.
    ASSERT_EQ(Other({"edit", n.escaped}).status, 0);
    KxdServer::WriteWorkFile(other + "/" + n.real, "changed\n");
    EXPECT_NE(Other({"diff", n.escaped}).out.find("==== " + depot + "#1 - " + other + "/" + n.real + "\n"),
              std::string::npos);
    EXPECT_EQ(Other({"revert", n.escaped}).status, 0);
    EXPECT_EQ(KxdServer::ReadFile(other + "/" + n.real), n.real + "\n");

    // So does integrate for its target.
    EXPECT_EQ(Kx({"integrate", depot, "//depot/br/" + n.escaped}).status, 0);
    EXPECT_EQ(Read("br/" + n.real), n.real + "\n");
    for (const std::string& dir : {ws, other, ws + "/br"})
      EXPECT_NE(access((dir + "/" + n.escaped).c_str(), F_OK), 0) << dir;
  }
}

TEST_F(Submit, TwoPendingChangelistsRenumberedAtCommit) {
  Write("a.txt", "a\n");
  KxdServer::WriteWorkFile(otherDir + "/b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Other({"add", "b.txt"}).status, 0);
  // Each workspace makes a pending changelist: 1 here, then 2 there.
  std::string form = Kx({"change", "-o"}).out;
  form = ReplaceFirst(form, "<enter description here>", "mine");
  EXPECT_NE(Kx({"change", "-i"}, form).out.find("Change 1 created"), std::string::npos);
  std::string oform = Other({"change", "-o"}).out;
  oform = ReplaceFirst(oform, "<enter description here>", "theirs");
  EXPECT_NE(Other({"change", "-i"}, oform).out.find("Change 2 created"), std::string::npos);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/a.txt#1 - add change 1 (text)\n");

  // Someone else's changelist cannot be submitted from here.
  KxResult foreign = Kx({"submit", "-c", "2"});
  EXPECT_NE(foreign.err.find("Change 2 belongs to user ann."), std::string::npos) << foreign.err;

  KxResult second = Other({"submit", "-c", "2"});
  EXPECT_EQ(second.out, "Submitting change 2.\nChange 2 submitted.\n") << second.err;
  KxResult first = Kx({"submit", "-c", "1"});
  EXPECT_EQ(first.out, "Submitting change 1.\nChange 1 renamed change 3 and submitted.\n")
      << first.err;
  // The number 1 is gone; 3 is submitted.
  KxResult gone = Kx({"change", "-o", "1"});
  EXPECT_NE(gone.status, 0);
  EXPECT_NE(Kx({"change", "-o", "3"}).out.find("Status:\tsubmitted"), std::string::npos);
}

TEST_F(Submit, LockedFileBlocksSubmitBeforeContentMoves) {
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "base"}).status, 0);
  Write("n.txt", "mine\n");
  ASSERT_EQ(Kx({"add", "n.txt"}).status, 0);
  KxdServer::WriteWorkFile(otherDir + "/n.txt", "theirs\n");
  KxResult also = Other({"add", "n.txt"});
  EXPECT_EQ(also.out,
            "//depot/n.txt#1 - opened for add\n//depot/n.txt - also opened by tester@tester-ws\n");
  EXPECT_EQ(Other({"lock", "n.txt"}).out, "//depot/n.txt - locking\n");
  EXPECT_EQ(Other({"lock", "n.txt"}).out, "//depot/n.txt - already locked\n");
  EXPECT_EQ(Kx({"lock", "n.txt"}).out, "//depot/n.txt - already locked by ann@other-ws\n");
  // Tagged: the opened file's fields, with the holder of the lock.
  EXPECT_EQ(Kx({"-Z", "tag", "lock", "n.txt"}).out,
            "depotFile //depot/n.txt\nuser ann\nclient other-ws\nclientFile //tester-ws/n.txt\n"
            "workRev #1\naction add\nchange 0\ntype text\n\n");

  KxResult sub = Kx({"submit", "-d", "blocked"});
  EXPECT_NE(sub.status, 0);
  EXPECT_NE(sub.err.find("//depot/n.txt - locked by ann@other-ws"), std::string::npos) << sub.err;
  EXPECT_NE(sub.err.find("Submit aborted -- fix problems then use 'kx submit -c 2'."),
            std::string::npos)
      << sub.err;
  // Nothing moved: no archive for the file, the change is pending.
  struct stat st;
  EXPECT_NE(stat((server.Root() + "/depot/n.txt,v").c_str(), &st), 0);
  EXPECT_NE(Kx({"change", "-o", "2"}).out.find("Status:\tpending"), std::string::npos);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/n.txt#1 - add change 2 (text)\n");

  // Once the other workspace unlocks, the same changelist goes in.
  EXPECT_EQ(Other({"unlock", "n.txt"}).out, "//depot/n.txt - unlocking\n");
  EXPECT_EQ(Other({"unlock", "n.txt"}).out, "//depot/n.txt - already unlocked\n");
  KxResult retry = Kx({"submit", "-c", "2"});
  EXPECT_EQ(retry.out, "Submitting change 2.\nChange 2 submitted.\n") << retry.err;
  EXPECT_EQ(KxdServer::ReadFile(server.Root() + "/depot/n.txt,v").find("theirs"), std::string::npos);
  // The other workspace's add now meets an added file.
  KxResult late = Other({"submit", "-d", "late"});
  EXPECT_NE(late.err.find("//depot/n.txt - add of added file; must revert"), std::string::npos)
      << late.err;
  EXPECT_NE(late.err.find("Out of date files must be resolved or reverted."), std::string::npos);
}

TEST_F(Submit, ChangeTriggersVetoAndContentFailureKeepsChangePending) {
  std::string submitTrig = Script("submit.sh", "echo \"checked $1\"; exit 0");
  std::string contentTrig = Script("content.sh", "echo \"content of $1 refused\"; exit 1");
  std::string commitLog = server.Dir() + "/commit.log";
  std::string commitTrig = Script("commit.sh", "echo \"$1 $2\" >> " + commitLog + "; exit 1");
  KxResult t = Kx({"triggers", "-i"},
                  "Triggers:\n"
                  "\tsub change-submit //depot/... \"" + submitTrig + " %change%\"\n"
                  "\tcon change-content //depot/... \"" + contentTrig + " %changelist%\"\n"
                  "\tcon change-content -//depot/ok/... \"" + contentTrig + " %changelist%\"\n"
                  "\tdone change-commit //depot/... \"" + commitTrig + " %change% %user%\"\n");
  ASSERT_EQ(t.status, 0) << t.err;
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  KxResult sub = Kx({"submit", "-d", "vetoed"});
  EXPECT_NE(sub.status, 0);
  EXPECT_NE(sub.err.find("'con' validation failed: content of 1 refused"), std::string::npos)
      << sub.err;
  EXPECT_NE(sub.err.find("Submit validation failed -- fix problems then use 'kx submit -c 1'."),
            std::string::npos);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/a.txt#1 - add change 1 (text) *locked*\n");

  // Files under the excluded path do not fire the content trigger; the
  // commit trigger's failure is only reported.
  ASSERT_EQ(Kx({"revert", "a.txt"}).status, 0);
  MakeDirs(Ws("ok"));
  Write("ok/b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "ok/b.txt"}).status, 0);
  KxResult ok = Kx({"submit", "-d", "fine"});
  EXPECT_NE(ok.out.find("Change 2 submitted."), std::string::npos) << ok.out << ok.err;
  EXPECT_NE(ok.err.find("'done' validation failed: no error message"), std::string::npos) << ok.err;
  EXPECT_EQ(KxdServer::ReadFile(commitLog), "2 tester\n");
}

// A submit refused after its content arrived leaves every archive as it
// was, whatever archive the type keeps: an RCS file (with or without
// keywords) keeps its old bytes, no revision file of a full copy appears,
// and nothing written for the submit stays beside them; the same
// changelist goes in once the trigger lets it.
TEST_F(Submit, RefusedSubmitLeavesTheArchiveAsItWas) {
  struct Case {
    const char* name;
    const char* type;
    bool keywords;
  } cases[] = {{"a.txt", "text", false},    {"k.txt", "ktext", true},
               {"f.bin", "binary+F", false}, {"c.bin", "binary", false},
               {"kf.txt", "ktext+F", true}};
  std::vector<std::string> edit = {"edit"};
  for (const Case& c : cases) {
    Write(c.name, std::string("first $Id$\n"));
    ASSERT_EQ(Kx({"add", "-t", c.type, c.name}).status, 0) << c.type;
    edit.push_back(c.name);
  }
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  // Every file under the depot directory, with its bytes.
  std::string depot = server.Root() + "/depot";
  auto depotFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& ent : std::filesystem::recursive_directory_iterator(depot))
      if (ent.is_regular_file())
        files[ent.path().string().substr(depot.size())] = KxdServer::ReadFile(ent.path().string());
    return files;
  };
  std::map<std::string, std::string> before = depotFiles();
  std::string refuse = Script("refuse.sh", "exit 1");
  ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n\tcon change-content //depot/... \"" + refuse + "\"\n").status, 0);
  ASSERT_EQ(Kx(edit).status, 0);
  for (const Case& c : cases) Write(c.name, "second $Id$\n");
  KxResult sub = Kx({"submit", "-d", "second"});
  EXPECT_NE(sub.status, 0);
  EXPECT_NE(sub.err.find("Submit validation failed -- fix problems then use 'kx submit -c 2'."),
            std::string::npos)
      << sub.err;
  std::map<std::string, std::string> after = depotFiles();
  for (const auto& [name, bytes] : after)
    EXPECT_TRUE(before.count(name) && before[name] == bytes) << name << " written by a refused submit";
  EXPECT_EQ(after.size(), before.size());

  ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n").status, 0);
  KxResult retry = Kx({"submit", "-c", "2"});
  EXPECT_EQ(retry.out, "Submitting change 2.\nChange 2 submitted.\n") << retry.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string file = std::string("//depot/") + c.name;
    for (const char* rev : {"1", "2"}) {
      std::string text = std::string(rev) == "1" ? "first" : "second";
      EXPECT_EQ(Kx({"print", "-q", file + "#" + rev}).out,
                text + (c.keywords ? " $Id: " + file + "#" + rev + " $\n" : " $Id$\n"));
    }
  }
  EXPECT_EQ(Kx({"verify", "-q", "//..."}).status, 0);
  std::map<std::string, std::string> last = depotFiles();
  for (const auto& [name, bytes] : last)
    EXPECT_EQ(name.find("tmp."), std::string::npos) << name;
}

// A serving child killed while the archives it rewrote wait for the commit
// (here: during a slow content trigger) leaves none of their temporaries:
// the server removes what the child had listed, and the archives keep
// their content.
TEST_F(Submit, KilledSubmitLeavesNoTemporaries) {
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  for (const std::string& n : names) Write(n, "first " + n + "\n");
  std::vector<std::string> add = {"add"}, edit = {"edit"};
  add.insert(add.end(), names.begin(), names.end());
  edit.insert(edit.end(), names.begin(), names.end());
  ASSERT_EQ(Kx(add).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  std::string depot = server.Root() + "/depot";
  std::map<std::string, std::string> before;
  for (const std::string& n : names) before[n] = KxdServer::ReadFile(depot + "/" + n + ",v");
  auto temporaries = [&] {
    int count = 0;
    DIR* d = opendir(depot.c_str());
    while (dirent* ent = d ? readdir(d) : nullptr)
      if (std::string(ent->d_name).rfind("tmp.", 0) == 0) count++;
    if (d) closedir(d);
    return count;
  };
  std::string slow = Script("slow.sh", "sleep 8");
  ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n\tslow change-content //depot/... \"" + slow + "\"\n").status, 0);
  ASSERT_EQ(Kx(edit).status, 0);
  for (const std::string& n : names) Write(n, "second " + n + "\n");
  pid_t kx = server.StartKx({"submit", "-d", "second"});
  ASSERT_TRUE(WaitFor([&] { return temporaries() == 3; })) << temporaries();
  for (pid_t kid : ChildrenOf(server.Pid())) kill(kid, SIGKILL);
  WaitProgram(kx, 20);  // its server went: it ends
  EXPECT_TRUE(WaitFor([&] { return temporaries() == 0; })) << temporaries();
  for (const std::string& n : names) EXPECT_EQ(KxdServer::ReadFile(depot + "/" + n + ",v"), before[n]) << n;
}

// A file reverted and opened again while its submit waited (its lock gone
// meanwhile) lets another workspace submit it first: the waiting submit
// must then refuse the file, not write its revision over the other one,
// whether it waited before its content came (change-submit) or after
// (change-content), and whatever archive the type keeps.
TEST_F(Submit, CommitRefusesAFileWhoseHeadMovedMeanwhile) {
  struct Case {
    const char* type;
    const char* trigger;
  };
  const Case cases[] = {{"text", "change-content"}, {"text", "change-submit"},
                        {"binary", "change-submit"}, {"binary+F", "change-submit"},
                        {"ktext", "change-submit"},  {"binary+T", "change-submit"}};
  std::string go = server.Dir() + "/go";
  std::string wait = Script("wait.sh", "[ \"$1\" = tester ] || exit 0\n"
                                       "while [ ! -e " + go + " ]; do sleep 0.05; done");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.trigger);
    std::string name = "v" + std::to_string(n++) + ".txt";
    std::string depot = "//depot/" + name;
    ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n").status, 0);
    Write(name, "first\n");
    ASSERT_EQ(Kx({"add", "-t", c.type, name}).status, 0);
    ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
    ASSERT_EQ(Other({"sync"}).status, 0);
    ASSERT_EQ(Kx({"triggers", "-i"}, std::string("Triggers:\n\twait ") + c.trigger +
                                         " //depot/... \"" + wait + " %user%\"\n")
                  .status,
              0);
    unlink(go.c_str());
    ASSERT_EQ(Kx({"edit", name}).status, 0);
    Write(name, "mine\n");
    KxResult mine;
    std::thread submit([&] { mine = Kx({"submit", "-d", "mine"}); });
    EXPECT_TRUE(WaitFor([&] {
      std::string o = Kx({"opened", name}).out;
      return o.find(" - edit change ") != std::string::npos && o.find("*locked*") != std::string::npos;
    }));
    ASSERT_EQ(Kx({"revert", "-k", name}).status, 0);
    ASSERT_EQ(Other({"edit", name}).status, 0);
    KxdServer::WriteWorkFile(otherDir + "/" + name, "theirs\n");
    KxResult theirs = Other({"submit", "-d", "theirs"});
    EXPECT_EQ(theirs.status, 0) << theirs.err;
    long theirChange = SubmittedChange(theirs.out);
    KxResult opened = Kx({"opened"});
    ASSERT_EQ(Kx({"edit", "-c", std::to_string(SubmittedChange(theirs.out) - 1), name}).status, 0)
        << opened.out;
    KxdServer::WriteWorkFile(go, "");
    submit.join();
    EXPECT_NE(mine.status, 0);
    EXPECT_NE(mine.out.find(depot + " - must sync/resolve #2 before submitting"), std::string::npos)
        << mine.out << mine.err;
    EXPECT_EQ(Kx({"print", "-q", depot}).out, "theirs\n");
    KxResult log = Kx({"filelog", depot});
    EXPECT_NE(log.out.find("#2 change " + std::to_string(theirChange) + " edit"), std::string::npos)
        << log.out;
    EXPECT_EQ(log.out.find("#3"), std::string::npos) << log.out;
    KxResult verify = Kx({"verify", "-q", depot});
    EXPECT_EQ(verify.out.find("BAD"), std::string::npos) << verify.out << verify.err;
    // The refused changelist keeps the file, pending; then it goes.
    EXPECT_NE(Kx({"opened", name}).out.find(" - edit change "), std::string::npos);
    ASSERT_EQ(Kx({"revert", name}).status, 0);
  }
}

// Two changelists of one workspace took the same file in turn: the
// earlier submit, still waiting, must not write over the archive the later
// one wrote before it commits.
TEST_F(Submit, EarlierSubmitOfTheWorkspaceDoesNotWriteOverALaterOne) {
  Write("g.bin", "one");
  ASSERT_EQ(Kx({"add", "-t", "binary", "g.bin"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  const std::string dir = server.Dir();
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the triggers run as the server's user
  std::string hold = Script("hold.sh", "touch " + dir + "/waiting-$1-$2\n"
                                       "while [ -e " + dir + "/hold-$1-$2 ]; do sleep 0.05; done");
  ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n\ts change-submit //depot/... \"" + hold +
                                       " sub %change%\"\n\tc change-content //depot/... \"" + hold +
                                       " con %change%\"\n")
                .status,
            0);
  auto changelist = [&](const std::string& content) {
    EXPECT_EQ(Kx({"edit", "g.bin"}).status, 0);
    Write("g.bin", content);
    std::string form = ReplaceFirst(Kx({"change", "-o"}).out, "<enter description here>", content);
    std::string out = Kx({"change", "-i"}, form).out;  // "Change N created..."
    return out.rfind("Change ", 0) == 0 ? std::atol(out.c_str() + 7) : 0L;
  };
  long early = changelist("five");
  ASSERT_GT(early, 0);
  const std::string holdEarly = dir + "/hold-sub-" + std::to_string(early);
  KxdServer::WriteWorkFile(holdEarly, "");
  KxResult a, b;
  std::thread first([&] { a = Kx({"submit", "-c", std::to_string(early)}); });
  EXPECT_TRUE(WaitFor([&] { return access((dir + "/waiting-sub-" + std::to_string(early)).c_str(), F_OK) == 0; }));
  // The same changelist cannot be submitted twice at once.
  KxResult twice = Kx({"submit", "-c", std::to_string(early)});
  EXPECT_EQ(twice.err, "Change " + std::to_string(early) + " is being submitted.\n") << twice.out;
  EXPECT_EQ(Kx({"revert", "-k", "g.bin"}).status, 0);
  long late = changelist("six");
  const std::string holdLate = dir + "/hold-con-" + std::to_string(late);
  KxdServer::WriteWorkFile(holdLate, "");
  std::thread second([&] { b = Kx({"submit", "-c", std::to_string(late)}); });
  EXPECT_TRUE(WaitFor([&] { return access((dir + "/waiting-con-" + std::to_string(late)).c_str(), F_OK) == 0; }));
  Write("g.bin", "evil");
  unlink(holdEarly.c_str());
  first.join();
  EXPECT_NE(a.status, 0) << a.out;
  unlink(holdLate.c_str());
  second.join();
  EXPECT_NE(b.out.find("submitted."), std::string::npos) << b.out << b.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/g.bin"}).out, "six");
  KxResult verify = Kx({"verify", "-q", "//depot/g.bin"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

// After a submit the workspace is as a sync to the new revisions leaves
// it: keyword files show the expanded keywords, deleted files are gone,
// the rest are read-only again unless they stay open or the workspace
// keeps its files writable.
TEST_F(Submit, WorkspaceFollowsTheSubmit) {
  Write("k.txt", "$Id$ line\n");
  Write("p.txt", "plain\n");
  Write("gone.txt", "gone\n");
  ASSERT_EQ(Kx({"add", "-t", "ktext", "k.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "p.txt", "gone.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  EXPECT_EQ(Read("k.txt"), "$Id: //depot/k.txt#1 $ line\n");
  EXPECT_FALSE(Writable("p.txt"));
  EXPECT_FALSE(Writable("k.txt"));

  ASSERT_EQ(Kx({"edit", "k.txt", "p.txt"}).status, 0);
  ASSERT_EQ(Kx({"delete", "gone.txt"}).status, 0);
  Write("p.txt", "plain 2\n");
  KxResult sub = Kx({"submit", "-d", "second"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(Read("k.txt"), "$Id: //depot/k.txt#2 $ line\n");
  EXPECT_NE(access(Ws("gone.txt").c_str(), F_OK), 0);
  EXPECT_FALSE(Writable("p.txt"));
  // -r: the files stay open, and writable.
  ASSERT_EQ(Kx({"edit", "p.txt"}).status, 0);
  Write("p.txt", "plain 3\n");
  ASSERT_EQ(Kx({"submit", "-r", "-d", "third"}).status, 0);
  EXPECT_TRUE(Writable("p.txt"));
  ASSERT_EQ(Kx({"revert", "p.txt"}).status, 0);
  // Files of every kind in one submit, each treated as its own: one that
  // stays writable (+w, or open with -r) leaves nothing for the next.
  Write("w.txt", "w\n");
  Write("z.txt", "$Id$ z\n");
  Write("x.sh", "x\n");
  ASSERT_EQ(Kx({"add", "-t", "text+w", "w.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "-t", "ktext", "z.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "x.sh"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "kinds"}).status, 0);
  EXPECT_EQ(Read("w.txt"), "w\n");
  EXPECT_TRUE(Writable("w.txt"));
  EXPECT_EQ(Read("z.txt"), "$Id: //depot/z.txt#1 $ z\n");
  EXPECT_FALSE(Writable("x.sh"));
  ASSERT_EQ(Kx({"edit", "p.txt"}).status, 0);
  ASSERT_EQ(Kx({"delete", "x.sh"}).status, 0);
  Write("p.txt", "plain 4\n");
  ASSERT_EQ(Kx({"submit", "-r", "-d", "mixed"}).status, 0);
  EXPECT_EQ(Read("p.txt"), "plain 4\n");
  EXPECT_TRUE(Writable("p.txt"));
  EXPECT_NE(access(Ws("x.sh").c_str(), F_OK), 0);
  // Every file unchanged and reverted: read-only again.
  KxResult same = Kx({"submit", "-f", "revertunchanged", "-d", "same"});
  EXPECT_NE(same.err.find("No files to submit."), std::string::npos) << same.out << same.err;
  EXPECT_FALSE(Writable("p.txt"));
  EXPECT_NE(Kx({"opened"}).err.find("not opened"), std::string::npos) << Kx({"opened"}).out;
  // allwrite: nothing is made read-only.
  ASSERT_TRUE(server.SetWorkspaceField("Options", "allwrite noclobber nocompress unlocked nomodtime normdir"));
  ASSERT_EQ(Kx({"edit", "p.txt"}).status, 0);
  Write("p.txt", "plain 5\n");
  ASSERT_EQ(Kx({"submit", "-d", "fifth"}).status, 0);
  EXPECT_TRUE(Writable("p.txt"));
  EXPECT_EQ(Read("p.txt"), "plain 5\n");
}

// A workspace file the server has kx remove (after a submitted delete, or
// a sync to a deleted revision) that is a directory by then is left in
// place with a warning, and the command still succeeds; one already gone
// is no matter at all.
TEST_F(Submit, RemovedFileThatIsNowADirectoryStays) {
  Write("fd", "f\n");
  Write("gone", "g\n");
  ASSERT_EQ(Kx({"add", "fd", "gone"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "files"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);

  ASSERT_EQ(Kx({"delete", "fd", "gone"}).status, 0);
  ASSERT_EQ(unlink(Ws("fd").c_str()), 0);
  ASSERT_EQ(unlink(Ws("gone").c_str()), 0);
  Write("fd/in.txt", "in\n");
  ASSERT_EQ(Kx({"add", "fd/in.txt"}).status, 0);
  KxResult sub = Kx({"submit", "-d", "fd becomes a directory"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_EQ(sub.out, "Submitting change 2.\nChange 2 submitted.\n");
  EXPECT_EQ(sub.err, Ws("fd") + " - is a directory now, not the file to remove; left in place.\n");
  EXPECT_EQ(Read("fd/in.txt"), "in\n");
  EXPECT_EQ(Kx({"files", "//depot/..."}).out,
            "//depot/fd#2 - delete change 2 (text)\n"
            "//depot/fd/in.txt#1 - add change 2 (text)\n"
            "//depot/gone#2 - delete change 2 (text)\n");

  std::string fd = otherDir + "/fd";
  ASSERT_EQ(unlink(fd.c_str()), 0);
  KxdServer::WriteWorkFile(fd + "/mine.txt", "mine\n");
  KxResult sync = Other({"sync"});
  EXPECT_EQ(sync.status, 0);
  EXPECT_EQ(sync.err, fd + " - is a directory now, not the file to remove; left in place.\n");
  EXPECT_EQ(KxdServer::ReadFile(fd + "/mine.txt"), "mine\n");
  EXPECT_EQ(KxdServer::ReadFile(fd + "/in.txt"), "in\n");
  EXPECT_NE(access((otherDir + "/gone").c_str(), F_OK), 0);
}

// A keyword file unchanged since it was synced is unchanged for diff,
// diff -sa and revert -a, which compare it with its keywords expanded as
// the workspace holds them.
TEST_F(Submit, KeywordFilesCompareAsTheWorkspaceHoldsThem) {
  Write("k.txt", "$Id$ by $Author$\nbody\n");
  ASSERT_EQ(Kx({"add", "-t", "ktext", "k.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  ASSERT_EQ(Read("k.txt"), "$Id: //depot/k.txt#1 $ by $Author: tester $\nbody\n");
  ASSERT_EQ(Kx({"edit", "k.txt"}).status, 0);
  KxResult diff = Kx({"diff", "k.txt"});
  EXPECT_EQ(diff.out.find("\n<"), std::string::npos) << diff.out;
  EXPECT_EQ(diff.out.find("\n>"), std::string::npos) << diff.out;
  EXPECT_EQ(Kx({"diff", "-sa"}).out, "");
  KxResult rev = Kx({"revert", "-a"});
  EXPECT_EQ(rev.out, "//depot/k.txt#1 - was edit, reverted\n") << rev.err;
  // Edited, it differs; reverted, its keywords name the author again.
  ASSERT_EQ(Kx({"edit", "k.txt"}).status, 0);
  Write("k.txt", "$Id: //depot/k.txt#1 $ by $Author: tester $\nchanged\n");
  EXPECT_NE(Kx({"diff", "-sa"}).out.find("k.txt"), std::string::npos);
  ASSERT_EQ(Kx({"revert", "k.txt"}).status, 0);
  EXPECT_EQ(Read("k.txt"), "$Id: //depot/k.txt#1 $ by $Author: tester $\nbody\n");
}

TEST_F(Submit, ArchiveKindsRoundTrip) {
  struct Kind {
    const char* file;
    const char* type;
    const char* archive;  // under the root, for the first revision
  };
  const Kind kinds[] = {
      {"rcs.txt", "text", "depot/rcs.txt,v"},
      {"full.bin", "binary+F", "depot/full.bin,d/1.1"},
      {"comp.txt", "text+C", "depot/comp.txt,d/1.1.gz"},
      {"head.txt", "text+FS", "depot/head.txt,h1,t"},
      {"chead.txt", "text+CS", "depot/chead.txt,h1.gz"},
      {"tiny.txt", "text+T", nullptr},
  };
  for (const Kind& k : kinds) {
    Write(k.file, std::string("content of ") + k.file + "\n");
    KxResult a = Kx({"add", "-t", k.type, k.file});
    ASSERT_EQ(a.status, 0) << k.file << a.err;
  }
  ASSERT_EQ(Kx({"submit", "-d", "kinds"}).status, 0);
  for (const Kind& k : kinds) {
    struct stat st;
    if (k.archive) {
      EXPECT_EQ(stat((server.Root() + "/" + k.archive).c_str(), &st), 0) << k.archive;
    }
    // Edit, scribble, revert: the content comes back out of the archive.
    ASSERT_EQ(Kx({"edit", k.file}).status, 0) << k.file;
    Write(k.file, "scribbled\n");
    KxResult r = Kx({"revert", k.file});
    EXPECT_EQ(r.status, 0) << k.file << r.err;
    EXPECT_EQ(KxdServer::ReadFile(Ws(k.file)), std::string("content of ") + k.file + "\n") << k.file;
  }
  // Keywords are stored contracted; the recorded digests match the
  // archives (verify), and the workspace gets them expanded.
  Write("key.txt", "$Id: stale $ text\n");
  ASSERT_EQ(Kx({"add", "-t", "ktext", "key.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "keywords"}).status, 0);
  EXPECT_EQ(KxdServer::ReadFile(server.Root() + "/depot/key.txt,v").find("stale"), std::string::npos);
  KxResult verify = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  ASSERT_EQ(Kx({"edit", "key.txt"}).status, 0);
  ASSERT_EQ(Kx({"revert", "key.txt"}).status, 0);
  EXPECT_EQ(KxdServer::ReadFile(Ws("key.txt")), "$Id: //depot/key.txt#1 $ text\n");
  // A second revision of a head-only file is written beside the first,
  // which goes once the commit made the new one the head.
  ASSERT_EQ(Kx({"edit", "head.txt"}).status, 0);
  Write("head.txt", "second\n");
  ASSERT_EQ(Kx({"submit", "-d", "head"}).status, 0);
  EXPECT_EQ(KxdServer::ReadFile(server.Root() + "/depot/head.txt,h2,t"), "second\n");
  struct stat gone;
  EXPECT_NE(stat((server.Root() + "/depot/head.txt,h1,t").c_str(), &gone), 0);
  EXPECT_EQ(Kx({"print", "-q", "//depot/head.txt"}).out, "second\n");
  KxResult v2 = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(v2.status, 0) << v2.out << v2.err;
}

// A head-only revision whose archive file is named by its depot file
// alone (depot/s.bin,t and depot/c.bin.gz, as a root written that way
// holds them) reads as any other; the next revision goes to a file of its
// own, and the old file goes with the content it held.
TEST_F(Submit, HeadOnlyArchivesNamedByTheirDepotFile) {
  struct Kind {
    const char* file;
    const char* type;
    const char* written;  // the archive file as this server names it
    const char* older;    // as the depot file alone names it
  } kinds[] = {
      {"s.bin", "binary+FS", "depot/s.bin,h1,t", "depot/s.bin,t"},
      {"c.bin", "binary+S", "depot/c.bin,h1.gz", "depot/c.bin.gz"},
  };
  auto content = [](const Kind& k, int rev) {
    return std::string("rev ") + std::to_string(rev) + std::string("\0", 1) + k.file;
  };
  for (const Kind& k : kinds) {
    Write(k.file, content(k, 1));
    ASSERT_EQ(Kx({"add", "-t", k.type, k.file}).status, 0) << k.file;
  }
  ASSERT_EQ(Kx({"submit", "-d", "one"}).status, 0);
  server.Stop();
  // Every row naming the archive file, renamed; and the file itself.
  std::string load;
  std::istringstream dump(DumpOf(server.Root()));
  for (std::string line; std::getline(dump, line);) {
    bool named = false;
    for (const Kind& k : kinds) {
      std::string from = std::string("@//depot/") + k.file + ",h1@";
      size_t at = line.find(from);
      if (at == std::string::npos) continue;
      line.replace(at, from.size(), std::string("@//depot/") + k.file + "@");
      named = true;
    }
    if (named) load += line + "\n";
  }
  ASSERT_FALSE(load.empty());
  ASSERT_TRUE(server.LoadJournal(load + "@ex@ 1 1 \n"));
  for (const Kind& k : kinds)
    ASSERT_EQ(
        rename((server.Root() + "/" + k.written).c_str(), (server.Root() + "/" + k.older).c_str()),
        0)
        << k.written;
  ASSERT_TRUE(server.Start()) << server.StartError();

  KxResult verify = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  ASSERT_EQ(Other({"sync"}).status, 0);
  for (const Kind& k : kinds) {
    EXPECT_EQ(Kx({"print", "-q", std::string("//depot/") + k.file}).out, content(k, 1)) << k.file;
    EXPECT_EQ(ReadFile(otherDir + "/" + k.file), content(k, 1)) << k.file;
    ASSERT_EQ(Kx({"edit", k.file}).status, 0) << k.file;
    Write(k.file, content(k, 2));
  }
  ASSERT_EQ(Kx({"submit", "-d", "two"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  for (const Kind& k : kinds) {
    std::string second = k.written;
    second.replace(second.find(",h1"), 3, ",h2");
    EXPECT_TRUE(Exists(server.Root() + "/" + second)) << second;
    EXPECT_FALSE(Exists(server.Root() + "/" + k.older)) << k.older;
    EXPECT_EQ(ReadFile(otherDir + "/" + k.file), content(k, 2)) << k.file;
    KxResult old = Kx({"print", "-q", std::string("//depot/") + k.file + "#1"});
    EXPECT_NE(old.err.find(" purged; try using head revision."), std::string::npos) << old.err;
  }
  KxResult again = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// Each archive kind through two submits and the syncs of another
// workspace: the bytes submitted come back exactly (NUL bytes, CR LF, no
// final newline) from the archive the type selects.  A head-only kind
// keeps the head alone (an older revision is refused, the workspace file
// and its have revision stay); the small-file kind keeps both revisions
// as rows of tiny.db under the root, with no archive file of its own.
TEST_F(Submit, ArchiveKindsThroughSubmitAndSync) {
  struct Kind {
    const char* file;
    const char* type;
    std::vector<std::string> files;  // below depot/ after the second submit
    bool headOnly;
  };
  const Kind kinds[] = {
      {"rcs.txt", "text", {"rcs.txt,v"}, false},
      {"comp.bin", "binary", {"comp.bin,d/1.1.gz", "comp.bin,d/1.2.gz"}, false},
      {"full.bin", "binary+F", {"full.bin,d/1.1", "full.bin,d/1.2"}, false},
      {"head.bin", "binary+FS", {"head.bin,h2,t"}, true},
      {"chead.bin", "binary+S", {"chead.bin,h2.gz"}, true},
      {"tiny.bin", "binary+T", {}, false},
  };
  auto content = [](const Kind& k, int rev) {
    return "rev " + std::to_string(rev) + std::string("\0", 1) + k.file + "\r\nno final newline";
  };
  std::vector<std::string> all;
  for (const Kind& k : kinds) {
    all.push_back(k.file);
    Write(k.file, content(k, 1));
    KxResult a = Kx({"add", "-t", k.type, k.file});
    ASSERT_EQ(a.status, 0) << k.file << a.err;
  }
  ASSERT_EQ(Kx({"submit", "-d", "kinds"}).status, 0);
  KxResult s1 = Other({"sync"});
  ASSERT_EQ(s1.status, 0) << s1.err;
  for (const Kind& k : kinds) EXPECT_EQ(ReadFile(otherDir + "/" + k.file), content(k, 1)) << k.file;

  std::vector<std::string> edit = {"edit"};
  edit.insert(edit.end(), all.begin(), all.end());
  ASSERT_EQ(Kx(edit).status, 0);
  for (const Kind& k : kinds) Write(k.file, content(k, 2));
  ASSERT_EQ(Kx({"submit", "-d", "kinds again"}).status, 0);
  KxResult s2 = Other({"sync"});
  ASSERT_EQ(s2.status, 0) << s2.err;
  for (const Kind& k : kinds) EXPECT_EQ(ReadFile(otherDir + "/" + k.file), content(k, 2)) << k.file;

  KxResult back = Other({"sync", "//...#1"});
  EXPECT_NE(back.status, 0);  // the head-only kinds
  std::string have = Other({"have"}).out;
  for (const Kind& k : kinds) {
    std::string at = std::string("//depot/") + k.file + (k.headOnly ? "#2" : "#1") + " - ";
    EXPECT_NE(have.find(at), std::string::npos) << at << have;
    EXPECT_EQ(ReadFile(otherDir + "/" + k.file), content(k, k.headOnly ? 2 : 1)) << k.file;
    if (k.headOnly) {
      EXPECT_NE(back.err.find(std::string("Old revision 1.1 of tempobj depot/") + k.file +
                              ",h1 purged; try using head revision."),
                std::string::npos)
          << back.err;
    }
  }

  // Where each kind keeps its revisions: full copies as they are,
  // compressed ones in gzip, tiny.db holding the small files' bytes.
  std::set<std::string> top;
  DIR* d = opendir((server.Root() + "/depot").c_str());
  while (dirent* ent = d ? readdir(d) : nullptr)
    if (ent->d_name[0] != '.') top.insert(ent->d_name);
  if (d) closedir(d);
  std::set<std::string> wanted;
  for (const Kind& k : kinds)
    for (const std::string& f : k.files) wanted.insert(f.substr(0, f.find('/')));
  EXPECT_EQ(top, wanted);
  for (const Kind& k : kinds) {
    for (const std::string& f : k.files) {
      std::string bytes = ReadFile(server.Root() + "/depot/" + f);
      if (f.size() > 3 && f.substr(f.size() - 3) == ".gz") {
        EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b") << f;
      } else if (f.find(",v") == std::string::npos) {
        EXPECT_EQ(bytes, content(k, f.back() == '1' ? 1 : 2)) << f;
      }
    }
  }
  std::string tiny = ReadFile(server.Root() + "/tiny.db");
  for (int rev : {1, 2}) EXPECT_NE(tiny.find(content(kinds[5], rev)), std::string::npos) << rev;
  KxResult verify = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

// submit -t senses each file's type again from what is sent: the first
// 64 KB decide (a NUL byte there means binary), modifiers stay, and the
// content reaches the archive whole, however the first block was held.
TEST_F(Submit, RetypedFromContentWithT) {
  std::string late(70000, 'x');  // a NUL past the first 64 KB
  late += std::string("\0tail\n", 6);
  std::string early = std::string(1000, 'y') + std::string("\0", 1) + std::string(90000, 'z');
  Write("nul.txt", "plain\n");
  Write("plain.bin", std::string("b\0n", 3));
  Write("late.txt", "plain\n");
  Write("early.txt", "plain\n");
  Write("keep.txt", "plain\n");
  ASSERT_EQ(Kx({"add", "nul.txt", "plain.bin", "late.txt", "early.txt", "keep.txt"}).status, 0);
  ASSERT_EQ(Kx({"reopen", "-t", "+x", "nul.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  ASSERT_EQ(Kx({"edit", "nul.txt", "plain.bin", "late.txt", "early.txt", "keep.txt"}).status, 0);
  Write("nul.txt", std::string("a\0b\n", 4));
  Write("plain.bin", "now text\n");
  Write("late.txt", late);
  Write("early.txt", early);
  // Without -t a changelist keeps its types: keep.txt goes first, alone.
  Write("keep.txt", std::string("k\0", 2));
  ASSERT_EQ(Kx({"submit", "-d", "keep", "keep.txt"}).status, 0);
  KxResult sub = Kx({"submit", "-t", "-d", "retyped"});
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_EQ(Kx({"files", "//depot/..."}).out,
            "//depot/early.txt#2 - edit change 3 (binary)\n"
            "//depot/keep.txt#2 - edit change 2 (text)\n"
            "//depot/late.txt#2 - edit change 3 (text)\n"
            "//depot/nul.txt#2 - edit change 3 (xbinary)\n"
            "//depot/plain.bin#2 - edit change 3 (text)\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/late.txt"}).out, late);
  EXPECT_EQ(Kx({"print", "-q", "//depot/early.txt"}).out, early);
  EXPECT_EQ(Kx({"print", "-q", "//depot/nul.txt"}).out, std::string("a\0b\n", 4));
  KxResult verify = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  struct stat st;
  EXPECT_EQ(stat((server.Root() + "/depot/early.txt,d/1.2.gz").c_str(), &st), 0);
  // -t holds when the changelist comes back through the form the user
  // edited.
  ASSERT_EQ(Kx({"edit", "keep.txt"}).status, 0);
  Write("keep.txt", std::string("k\0k", 3));
  KxResult form = Kx({"submit", "-t"}, "",
                     {{"KXEDITOR", "sed -i -e 's/<enter description here>/by form/'"}});
  EXPECT_EQ(form.out, "Submitting change 4.\nChange 4 submitted.\n") << form.err;
  EXPECT_EQ(Kx({"files", "//depot/keep.txt"}).out, "//depot/keep.txt#3 - edit change 4 (binary)\n");
}

TEST_F(Submit, ReopenAndSubmitOptions) {
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  KxResult re = Kx({"reopen", "-t", "+x", "a.txt"});
  EXPECT_EQ(re.out, "//depot/a.txt#1 - reopened; type xtext\n") << re.err;
  EXPECT_EQ(Kx({"reopen", "-t", "+x", "a.txt"}).out,
            "//depot/a.txt#1 - nothing changed; type xtext\n");
  KxResult r = Kx({"submit", "-r", "-d", "kept open"});
  EXPECT_EQ(r.out, "Submitting change 1.\nChange 1 submitted.\n") << r.err;
  EXPECT_EQ(Kx({"opened"}).out, "//depot/a.txt#1 - edit default change (xtext)\n");
  // Unchanged content: reverted with revertunchanged.
  KxResult u = Kx({"submit", "-f", "revertunchanged", "-d", "same"});
  EXPECT_NE(u.err.find("No files to submit."), std::string::npos) << u.out << u.err;
  EXPECT_NE(u.out.find("//depot/a.txt#1 - unchanged, reverted"), std::string::npos) << u.out;
  KxResult bad = Kx({"submit", "-f", "sometimes", "-d", "x"});
  EXPECT_NE(bad.err.find("Invalid submit option 'sometimes'."), std::string::npos) << bad.err;
}

TEST_F(Submit, FixesCloseJobsAtSubmit) {
  std::string job = Kx({"job", "-o"}).out;
  job = ReplaceFirst(job, "<enter description here>", "broken thing");
  ASSERT_EQ(Kx({"job", "-i"}, job).out, "Job job000001 saved.\n");
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  std::string form = Kx({"change", "-o"}).out;
  form = ReplaceFirst(form, "<enter description here>", "repair");
  ASSERT_EQ(Kx({"change", "-i"}, form).status, 0);
  EXPECT_EQ(Kx({"fix", "-c", "1", "job000001"}).out, "job000001 fixed by change 1 (closed).\n");
  KxResult nojob = Kx({"fix", "-c", "1", "job999999"});
  EXPECT_NE(nojob.status, 0);
  KxResult fixes = Kx({"fixes"});
  EXPECT_NE(fixes.out.find("job000001 fixed by change 1 on "), std::string::npos) << fixes.out;
  EXPECT_NE(fixes.out.find(" by tester@tester-ws (closed)"), std::string::npos) << fixes.out;
  EXPECT_NE(Kx({"jobs"}).out.find("*open*"), std::string::npos);
  KxResult sub = Kx({"submit", "-c", "1"});
  EXPECT_NE(sub.out.find("Change 1 submitted."), std::string::npos) << sub.out << sub.err;
  EXPECT_NE(Kx({"jobs"}).out.find("*closed*"), std::string::npos) << Kx({"jobs"}).out;
  EXPECT_NE(Kx({"jobs", "-e", "Status=closed"}).out.find("job000001 on "), std::string::npos);
  // The job is closed in the submit's own transaction: no transaction's
  // end falls between the new revision and the job's new status.
  std::string journal = KxdServer::ReadFile(server.Root() + "/journal");
  size_t jobAt = journal.rfind("@db.job@ @job000001@");
  size_t revAt = journal.rfind("@db.rev@ @//depot/a.txt@");
  ASSERT_NE(jobAt, std::string::npos) << journal;
  ASSERT_NE(revAt, std::string::npos) << journal;
  size_t from = std::min(jobAt, revAt), to = std::max(jobAt, revAt);
  EXPECT_EQ(journal.substr(from, to - from).find("@ex@"), std::string::npos)
      << journal.substr(from, to - from);
  // Removing a fix.
  EXPECT_EQ(Kx({"fix", "-d", "-c", "1", "job000001"}).out, "Deleted fix job000001 by change 1.\n");
  EXPECT_NE(Kx({"fixes"}).err.find("No fixes."), std::string::npos);
}

// A submit closes the jobs of its own changelist only, and its fixes move
// with it when it is renumbered; another pending changelist keeps its.
TEST_F(Submit, FixesFollowTheirChangelist) {
  for (const char* what : {"first", "second"}) {
    std::string job = Kx({"job", "-o"}).out;
    job = ReplaceFirst(job, "<enter description here>", what);
    ASSERT_EQ(Kx({"job", "-i"}, job).status, 0);
  }
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  for (const char* desc : {"with a.txt", "empty"}) {
    std::string form = Kx({"change", "-o"}).out;
    form = ReplaceFirst(form, "<enter description here>", desc);
    ASSERT_EQ(Kx({"change", "-i"}, form).status, 0) << form;
  }
  ASSERT_EQ(Kx({"fix", "-c", "1", "job000001"}).status, 0);
  ASSERT_EQ(Kx({"fix", "-c", "2", "job000002"}).status, 0);
  KxResult sub = Kx({"submit", "-c", "1"});
  EXPECT_NE(sub.out.find("Change 1 renamed change 3 and submitted."), std::string::npos)
      << sub.out << sub.err;
  std::string jobs = Kx({"jobs"}).out;
  EXPECT_NE(jobs.find("job000001 on "), std::string::npos) << jobs;
  EXPECT_NE(jobs.substr(jobs.find("job000001 on ")).find("*closed*"), std::string::npos) << jobs;
  size_t j2 = jobs.find("job000002 on ");
  ASSERT_NE(j2, std::string::npos) << jobs;
  EXPECT_EQ(jobs.substr(j2, jobs.find('\n', j2) - j2).find("*closed*"), std::string::npos) << jobs;
  EXPECT_NE(Kx({"fixes", "-c", "3"}).out.find("job000001 fixed by change 3 on "), std::string::npos);
  EXPECT_NE(Kx({"fixes", "-c", "1"}).err.find("No fixes."), std::string::npos);
  EXPECT_NE(Kx({"fixes", "-c", "2"}).out.find("job000002 fixed by change 2 on "), std::string::npos);
  // The pending changelist with a fix cannot be deleted; without it, it can.
  EXPECT_NE(Kx({"change", "-d", "2"}).err.find("fixes associated with it"), std::string::npos);
  ASSERT_EQ(Kx({"fix", "-d", "-c", "2", "job000002"}).status, 0);
  EXPECT_EQ(Kx({"change", "-d", "2"}).status, 0);
  // The by-change copy of the fixes matches them row for row: re-deriving
  // it from db.fix changes nothing.
  KxResult same = KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), "-xf", "3104"}, "",
                                 {}, "");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("db.fixrev: 0 rows added, 0 replaced, 0 deleted."), std::string::npos)
      << same.out << same.err;
}

TEST_F(Submit, FormFromEditorAndStandardInput) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "a.txt", "b.txt"}).status, 0);
  // The editor leaves the placeholder: refused, nothing submitted.
  KxResult empty = Kx({"submit"}, "", {{"KXEDITOR", "true"}});
  EXPECT_NE(empty.status, 0);
  EXPECT_NE(empty.err.find("Change description missing"), std::string::npos) << empty.err;
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/a.txt#1 - add default change (text)\n//depot/b.txt#1 - add default change (text)\n");
  // An editor that writes a description and drops b.txt from the list.
  KxResult ed = Kx({"submit"}, "",
                   {{"KXEDITOR", "sed -i -e 's/<enter description here>/edited/' -e '/b.txt/d'"}});
  EXPECT_EQ(ed.out, "Submitting change 1.\nChange 1 submitted.\n") << ed.err;
  EXPECT_EQ(Kx({"opened"}).out, "//depot/b.txt#1 - add default change (text)\n");
  // -i: the form from standard input.
  std::string form = "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                     "Description:\n\tfrom input\nFiles:\n\t//depot/b.txt\n";
  KxResult in = Kx({"submit", "-i"}, form);
  EXPECT_EQ(in.out, "Submitting change 2.\nChange 2 submitted.\n") << in.err;
  EXPECT_NE(Kx({"describe", "-s", "2"}).out.find("\tfrom input\n"), std::string::npos);
}

TEST_F(Submit, RevertUnchangedOnly) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "base"}).status, 0);
  ASSERT_EQ(Kx({"edit", "a.txt", "b.txt"}).status, 0);
  Write("b.txt", "changed\n");
  EXPECT_EQ(Kx({"revert", "-a", "-n"}).out, "//depot/a.txt#1 - was edit, reverted\n");
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/a.txt#1 - edit default change (text)\n//depot/b.txt#1 - edit default change (text)\n");
  KxResult r = Kx({"revert", "-a"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - was edit, reverted\n") << r.err;
  EXPECT_EQ(Kx({"opened"}).out, "//depot/b.txt#1 - edit default change (text)\n");
  EXPECT_EQ(KxdServer::ReadFile(Ws("b.txt")), "changed\n");
}

// A reverted file is as a sync leaves its revision, whether revert sent
// it again or, with -a, found it unchanged: read-only, unless the
// workspace is allwrite or the type is +w.
TEST_F(Submit, RevertedFilesAreWritableAsSyncLeavesThem) {
  Write("t.txt", "t\n");
  Write("w.txt", "w\n");
  ASSERT_EQ(Kx({"add", "t.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "-t", "text+w", "w.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "base"}).status, 0);
  for (const char* options : {"noallwrite", "allwrite"}) {
    ASSERT_TRUE(server.SetWorkspaceField(
        "Options", std::string(options) + " noclobber nocompress unlocked nomodtime normdir"));
    for (const char* all : {"", "-a"}) {
      SCOPED_TRACE(std::string(options) + " revert " + all);
      ASSERT_EQ(Kx({"edit", "t.txt", "w.txt"}).status, 0);
      std::vector<std::string> revert = {"revert"};
      if (*all) revert.push_back(all);
      revert.push_back("//...");
      KxResult r = Kx(revert);
      EXPECT_EQ(r.out, "//depot/t.txt#1 - was edit, reverted\n//depot/w.txt#1 - was edit, reverted\n")
          << r.err;
      EXPECT_EQ(Writable("t.txt"), std::string(options) == "allwrite");
      EXPECT_TRUE(Writable("w.txt"));
      EXPECT_EQ(Read("t.txt"), "t\n");
    }
  }
}

}  // namespace
