// Opening and submitting through kx, the cases beyond the main paths:
// edit of a file deleted elsewhere, exclusive (+l) files, a workspace file
// gone before its content is sent, the unchanged-file options and -s,
// moving, reverting and locking by changelist, change-submit triggers
// that fail, cannot run or run too long, and a changelist whose file list
// changes while it is being submitted.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "processes.h"

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class OpenCases : public TwoWorkspaceTest {
 protected:
  // Adds and submits files (name, text) from this workspace.
  void Submitted(const std::map<std::string, std::string>& files) {
    std::vector<std::string> add = {"add"};
    for (const auto& [name, text] : files) {
      Write(name, text);
      add.push_back(name);
    }
    ASSERT_EQ(Kx(add).status, 0);
    KxResult sub = Kx({"submit", "-d", "base"});
    ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  }
};

// A file whose head revision another workspace deleted cannot be opened
// for edit; one already open for edit here cannot be submitted once the
// delete went in, and its changelist stays pending with it.
TEST_F(OpenCases, EditOfAFileDeletedElsewhere) {
  Submitted({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  ASSERT_EQ(Other({"sync"}).status, 0);
  ASSERT_EQ(Kx({"edit", "b.txt"}).status, 0);
  ASSERT_EQ(Other({"delete", "a.txt", "b.txt"}).status, 0);
  KxResult del = Other({"submit", "-d", "gone"});
  ASSERT_EQ(del.status, 0) << del.out << del.err;

  KxResult edit = Kx({"edit", "a.txt"});
  EXPECT_EQ(edit.out, "");
  EXPECT_EQ(edit.err, "//depot/a.txt - can't edit deleted file\n");
  EXPECT_EQ(Kx({"opened", "a.txt"}).err, "a.txt - file(s) not opened on this client.\n");

  Write("b.txt", "b changed\n");
  KxResult sub = Kx({"submit", "-d", "too late"});
  EXPECT_NE(sub.status, 0);
  EXPECT_EQ(sub.out, "Submitting change 3.\n");
  EXPECT_NE(sub.err.find("//depot/b.txt - edit of deleted file; must revert\n"), std::string::npos)
      << sub.err;
  EXPECT_NE(sub.err.find("Out of date files must be resolved or reverted."), std::string::npos)
      << sub.err;
  EXPECT_NE(Kx({"change", "-o", "3"}).out.find("Status:\tpending"), std::string::npos);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/b.txt#1 - edit change 3 (text) *locked*\n");
  EXPECT_EQ(Kx({"files", "//depot/..."}).out,
            "//depot/a.txt#2 - delete change 2 (text)\n//depot/b.txt#2 - delete change 2 (text)\n");
}

// What an argument names before anything is opened: add takes no
// revision (a # or @ that begins one is refused as a revision, whatever
// the name holds), while a # or @ that begins none is a character of the
// name, which only -f takes; a file whose head revision is a delete, and
// that the workspace therefore lacks, is refused as deleted rather than
// as a file the workspace does not have.
TEST_F(OpenCases, RevisionArgumentsAndDeletedHeads) {
  Submitted({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  ASSERT_EQ(Kx({"tag", "-l", "rel", "b.txt"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  ASSERT_EQ(Other({"delete", "a.txt"}).status, 0);
  ASSERT_EQ(Other({"submit", "-d", "gone"}).status, 0);
  ASSERT_EQ(Kx({"sync"}).status, 0);
  ASSERT_FALSE(Exists(Ws("a.txt")));
  for (const char* name : {"new.txt", "icon@2x.png", "a#b.txt"}) Write(name, "new\n");

  const std::string noRev = "A revision specification (# or @) cannot be used here.\n";
  const std::string wild =
      "Can't add filenames with wildcards [@#%*] in them.\n"
      "Use -f option to force add.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"add", "new.txt#1"}, "", noRev},
      {{"add", "new.txt#head"}, "", noRev},
      {{"add", "new.txt@1"}, "", noRev},
      {{"add", "new.txt@2026/01/31"}, "", noRev},
      {{"add", "new.txt@rel"}, "", noRev},        // a label
      {{"add", "new.txt@tester-ws"}, "", noRev},  // a workspace
      {{"add", "new.txt", "new.txt#1,#2"}, "", noRev},
      {{"add", "icon@2x.png"}, "", wild},  // no label or workspace 2x.png
      {{"add", "a#b.txt"}, "", wild},
      {{"edit", "a.txt"}, "", "//depot/a.txt - can't edit deleted file\n"},
      {{"delete", "a.txt"}, "", "//depot/a.txt - can't delete deleted file\n"},
      {{"edit", "nosuch.txt"}, "", "nosuch.txt - file(s) not on client.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Kx({"opened"}).out, "");
  }
  // With -f the characters are the name's, escaped in the depot.
  KxResult forced = Kx({"add", "-f", "icon@2x.png", "a#b.txt"});
  EXPECT_EQ(forced.out,
            "//depot/icon%402x.png#1 - opened for add\n//depot/a%23b.txt#1 - opened for add\n")
      << forced.err;
}

// A +l file open on one workspace cannot be opened on another, for any
// action, until it is reverted there.
TEST_F(OpenCases, ExclusiveFileOpenedOnlyOnce) {
  Write("x.txt", "x\n");
  ASSERT_EQ(Kx({"add", "-t", "text+l", "x.txt"}).status, 0);
  // Even an add: another workspace's add of the same new file is refused.
  KxdServer::WriteWorkFile(otherDir + "/x.txt", "theirs\n");
  EXPECT_EQ(Other({"add", "-t", "text+l", "x.txt"}).err,
            "//depot/x.txt - can't add exclusive file already opened\n");
  ASSERT_EQ(Kx({"submit", "-d", "exclusive"}).status, 0);
  ASSERT_EQ(Other({"sync", "-f"}).status, 0);

  EXPECT_EQ(Kx({"edit", "x.txt"}).out, "//depot/x.txt#1 - opened for edit\n");
  for (const char* action : {"edit", "delete"}) {
    KxResult r = Other({action, "x.txt"});
    EXPECT_EQ(r.out, "") << action;
    EXPECT_EQ(r.err, std::string("//depot/x.txt - can't ") + action +
                         " exclusive file already opened\n");
  }
  EXPECT_EQ(Other({"opened"}).err, "File(s) not opened on this client.\n");
  // Once reverted here, the other workspace may open it.
  ASSERT_EQ(Kx({"revert", "x.txt"}).status, 0);
  EXPECT_EQ(Other({"edit", "x.txt"}).out, "//depot/x.txt#1 - opened for edit\n");
  EXPECT_EQ(Kx({"edit", "x.txt"}).err, "//depot/x.txt - can't edit exclusive file already opened\n");
}

// A file removed from the workspace after it was opened cannot be sent:
// the submit fails as a transfer failure, the changelist stays pending
// with its files, nothing reaches the depot, and the tables stay sound.
// Once the file is back, the same changelist goes in.
TEST_F(OpenCases, WorkspaceFileGoneBeforeSubmit) {
  Submitted({{"a.txt", "a one\n"}, {"b.txt", "b one\n"}});
  std::string depot = server.Root() + "/depot/";
  std::string archiveA = KxdServer::ReadFile(depot + "a.txt,v");
  std::string archiveB = KxdServer::ReadFile(depot + "b.txt,v");
  ASSERT_EQ(Kx({"edit", "a.txt", "b.txt"}).status, 0);
  Write("a.txt", "a two\n");
  Write("b.txt", "b two\n");
  ASSERT_EQ(unlink(Ws("a.txt").c_str()), 0);

  KxResult sub = Kx({"submit", "-d", "half there"});
  EXPECT_NE(sub.status, 0);
  EXPECT_NE(sub.err.find("Some file(s) could not be transferred from client.\n"), std::string::npos)
      << sub.err;
  EXPECT_NE(sub.err.find("Submit aborted -- fix problems then use 'kx submit -c 2'."),
            std::string::npos)
      << sub.err;
  EXPECT_EQ(sub.out.find("submitted"), std::string::npos) << sub.out;
  EXPECT_NE(Kx({"change", "-o", "2"}).out.find("Status:\tpending"), std::string::npos);
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/a.txt#1 - edit change 2 (text) *locked*\n"
            "//depot/b.txt#1 - edit change 2 (text) *locked*\n");
  EXPECT_EQ(Kx({"files", "//depot/..."}).out,
            "//depot/a.txt#1 - add change 1 (text)\n//depot/b.txt#1 - add change 1 (text)\n");
  EXPECT_EQ(KxdServer::ReadFile(depot + "a.txt,v"), archiveA);
  EXPECT_EQ(KxdServer::ReadFile(depot + "b.txt,v"), archiveB);
  EXPECT_EQ(Kx({"verify", "-q", "//..."}).status, 0);

  Write("a.txt", "a two\n");
  KxResult retry = Kx({"submit", "-c", "2"});
  EXPECT_EQ(retry.out, "Submitting change 2.\nChange 2 submitted.\n") << retry.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/a.txt"}).out, "a two\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/b.txt"}).out, "b two\n");
  server.Stop();
  KxResult xv = Kxd({"-r", server.Root(), "-xv"});
  EXPECT_EQ(xv.status, 0) << xv.out << xv.err;
  EXPECT_EQ(xv.out.find("Problems Summary:"), std::string::npos) << xv.out;
}

// add opens only what can become a depot file: a directory and a pipe are
// refused, and so is a name the submit could not store (a non-printable
// byte, a backslash, an archive path or a file name past the archive
// limits once the archive kinds' endings are added), each with its
// reason; the other files of the command are opened (-n says the same
// without opening), and their submit goes through, a file name at the
// limit included.  A branch target past the limits is refused too.
TEST_F(OpenCases, AddRefusesWhatTheDepotCannotStore) {
  std::string longDir;
  for (int i = 0; i < 5; i++) longDir += (i ? "/" : "") + std::string(200, 'd');
  const std::string tooLong =
      "File name too long: an archive path holds at most 1009 bytes, 255 in a directory name and "
      "240 in a file name.";
  const std::string ws = server.Workspace();
  struct Case {
    std::string name, reason;
  };
  const std::vector<Case> refused = {
      {"sub", ws + "/sub - is a directory, not a file."},
      {"fifo", ws + "/fifo - is not a regular file."},
      {"away", ws + "/away - is a symbolic link to a place outside the workspace, which no "
                    "workspace would write."},
      {"up", ws + "/up - is a symbolic link to a place outside the workspace, which no "
                  "workspace would write."},
      {"new\nline.txt", "Non-printable characters not allowed in '//depot/new\nline.txt'."},
      {"back\\slash.txt", "Backslashes (\\) not allowed in file name '//depot/back\\slash.txt'."},
      {longDir + "/f.txt", tooLong},
      {std::string(241, 'n'), tooLong},
  };
  const std::string atLimit(240, 'm');
  MakeDirs(Ws("sub"));
  ASSERT_EQ(mkfifo(Ws("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/etc/passwd", Ws("away").c_str()), 0);
  ASSERT_EQ(symlink("../outside.txt", Ws("up").c_str()), 0);
  ASSERT_EQ(symlink("ok.txt", Ws("inside").c_str()), 0);  // stays in: added
  for (const Case& c : refused)
    if (c.name != "sub" && c.name != "fifo" && c.name != "away" && c.name != "up")
      Write(c.name, "x\n");
  Write("ok.txt", "ok\n");
  Write(atLimit, "m\n");

  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "add -n" : "add");
    std::vector<std::string> add = {"add"};
    if (preview) add.push_back("-n");
    for (const Case& c : refused) add.push_back(c.name);
    add.push_back("ok.txt");
    add.push_back(atLimit);
    add.push_back("inside");
    KxResult r = Kx(add);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "//depot/ok.txt#1 - opened for add\n//depot/" + atLimit +
                         "#1 - opened for add\n//depot/inside#1 - opened for add\n");
    for (const Case& c : refused)
      EXPECT_NE(r.err.find("//depot/" + c.name + " - can't add file!\n" + c.reason + "\n"),
                std::string::npos)
          << c.name << "\n" << r.err;
    EXPECT_EQ(Kx({"opened"}).out,
              preview ? "" : "//depot/inside#1 - add default change (symlink)\n"
                             "//depot/" + atLimit + "#1 - add default change (text)\n"
                             "//depot/ok.txt#1 - add default change (text)\n");
  }
  KxResult sub = Kx({"submit", "-d", "what could be added"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n");

  for (const char* preview : {"-n", "-v"}) {
    KxResult branch = Kx({"integrate", preview, "//depot/ok.txt", "//depot/" + longDir + "/ok.txt"});
    EXPECT_NE(branch.err.find("//depot/" + longDir + "/ok.txt - can't branch file!\n" + tooLong),
              std::string::npos)
        << branch.err;
  }
  EXPECT_EQ(Kx({"opened"}).out, "");
}

// add senses an executable file as such (xtext, xbinary), and the other
// workspace gets it executable; -t still decides when given.
// Two symbolic links that each stay inside the workspace can lead out of
// it together: with "a -> .", kx would make "a/l -> ../victim" in the root
// itself, pointing beside the workspace.  kx refuses to add such a link
// once the first is there, and the server refuses to submit the pair
// however it came to be opened.
TEST_F(OpenCases, LinkPairLeadingOutOfTheWorkspaceIsRefused) {
  MakeDirs(Ws("a"));
  ASSERT_EQ(symlink("../victim", Ws("a/l").c_str()), 0);
  KxResult r = Kx({"add", "a/l"});  // "a" is a directory yet: the link stays in
  ASSERT_EQ(r.status, 0) << r.err;
  // Now "a" becomes a link to the root, and its l the root's own.
  ASSERT_EQ(rename(Ws("a/l").c_str(), Ws("l").c_str()), 0);
  ASSERT_EQ(rmdir(Ws("a").c_str()), 0);
  ASSERT_EQ(symlink(".", Ws("a").c_str()), 0);
  r = Kx({"add", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kx({"add", "l"});
  EXPECT_NE(r.err.find(Ws("l") + " - is a symbolic link to a place outside the workspace"),
            std::string::npos)
      << r.err;
  r = Kx({"submit", "-d", "pair"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("//tester-ws/a/l - symbolic link to ../victim leads outside the "
                       "workspace through the symbolic link //tester-ws/a of this changelist"),
            std::string::npos)
      << r.out << r.err;
  // Nothing was submitted: both stay opened.
  std::string opened = Kx({"opened"}).out;
  EXPECT_NE(opened.find("//depot/a#1 - add "), std::string::npos) << opened;
  EXPECT_NE(opened.find("//depot/a/l#1 - add "), std::string::npos) << opened;
  EXPECT_EQ(Kx({"files", "//..."}).err, "//... - no such file(s).\n");
}

TEST_F(OpenCases, AddSensesTheExecutableBit) {
  Write("run.sh", "#!/bin/sh\necho hi\n");
  Write("tool.bin", std::string("\x7f" "ELF\0\1", 6));
  Write("plain.txt", "plain\n");
  Write("forced.sh", "#!/bin/sh\n");
  for (const char* f : {"run.sh", "tool.bin", "forced.sh"}) ASSERT_EQ(chmod(Ws(f).c_str(), 0755), 0);
  ASSERT_EQ(Kx({"add", "run.sh", "tool.bin", "plain.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "-t", "text", "forced.sh"}).status, 0);
  KxResult r = Kx({"opened"});
  for (const char* line : {"//depot/run.sh#1 - add default change (xtext)",
                           "//depot/tool.bin#1 - add default change (xbinary)",
                           "//depot/plain.txt#1 - add default change (text)",
                           "//depot/forced.sh#1 - add default change (text)"})
    EXPECT_TRUE(r.out.find(line) != std::string::npos) << line << "\n" << r.out;
  ASSERT_EQ(Kx({"submit", "-d", "modes"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  struct stat st;
  for (const auto& [name, exec] : std::vector<std::pair<std::string, bool>>{
           {"run.sh", true}, {"tool.bin", true}, {"plain.txt", false}, {"forced.sh", false}}) {
    ASSERT_EQ(stat((otherDir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, exec) << name;
  }
}

// fstat answers for files opened here that have no revision yet (added,
// branched): what is opened, no head fields; the opened filters include
// them; another workspace's new file and an argument naming a revision
// do not.
TEST_F(OpenCases, FstatOfFilesOpenedWithoutRevisions) {
  Submitted({{"a.txt", "a\n"}});
  Write("new.txt", "n\n");
  ASSERT_EQ(Kx({"add", "new.txt"}).status, 0);
  ASSERT_EQ(Kx({"integrate", "//depot/a.txt", "//depot/c.txt"}).status, 0);
  const std::string other = otherDir + "/theirs.txt";
  KxdServer::WriteFile(other, "t\n");
  ASSERT_EQ(Other({"add", other}).status, 0);

  KxResult r = Kx({"fstat", "new.txt"});
  EXPECT_EQ(r.out, "... depotFile //depot/new.txt\n... clientFile " + Ws("new.txt") +
                       "\n... action add\n... change default\n... type text\n\n")
      << r.err;
  r = Kx({"fstat", "//depot/c.txt"});
  EXPECT_NE(r.out.find("... action branch\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("headRev"), std::string::npos) << r.out;
  r = Kx({"fstat", "-Ro", "//depot/..."});
  for (const char* f : {"//depot/a.txt", "//depot/c.txt", "//depot/new.txt"})
    EXPECT_EQ(r.out.find(std::string("... depotFile ") + f + "\n") != std::string::npos,
              std::string(f) != "//depot/a.txt")
        << f << "\n" << r.out;
  EXPECT_EQ(r.out.find("theirs.txt"), std::string::npos) << r.out;
  EXPECT_EQ(Kx({"fstat", "new.txt#head"}).err, "new.txt#head - no file(s) at that revision.\n");
}

// What becomes of an unchanged file (a) and a changed one (b) under each
// submit option, given by -f, by -r or by the workspace's SubmitOptions.
TEST_F(OpenCases, UnchangedFilesAndReopenByOption) {
  struct Case {
    std::vector<std::string> flags;
    const char* clientOption;  // the workspace's SubmitOptions
    const char* report;        // what the submit says about a ("" nothing)
    bool aSubmitted;           // a became revision 2
    const char* aOpened;       // a's revision when opened afterwards ("" not)
    bool bReopened;            // b is opened in the default changelist
  };
  const Case cases[] = {
      {{"-f", "leaveunchanged"}, "submitunchanged", " - unchanged, moved to default changelist",
       false, "#1", false},
      {{}, "leaveunchanged", " - unchanged, moved to default changelist", false, "#1", false},
      {{"-f", "revertunchanged+reopen"}, "submitunchanged", " - unchanged, reverted", false, "",
       true},
      {{}, "leaveunchanged+reopen", " - unchanged, moved to default changelist", false, "#1", true},
      {{"-r"}, "submitunchanged", "", true, "#2", true},
      // -f wins over the workspace's option.
      {{"-f", "submitunchanged"}, "revertunchanged", "", true, "", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string label = c.clientOption;
    for (const std::string& f : c.flags) label += " " + f;
    SCOPED_TRACE(label);
    std::string a = "a" + std::to_string(i) + ".txt", b = "b" + std::to_string(i) + ".txt";
    i++;
    ASSERT_TRUE(server.SetWorkspaceField("SubmitOptions", "submitunchanged"));
    Submitted({{a, "a\n"}, {b, "b\n"}});
    ASSERT_TRUE(server.SetWorkspaceField("SubmitOptions", c.clientOption));
    ASSERT_EQ(Kx({"edit", a, b}).status, 0);
    Write(b, "b changed\n");
    std::vector<std::string> args = {"submit"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"-d", "options"});
    KxResult sub = Kx(args);
    ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
    long n = SubmittedChange(sub.out);
    ASSERT_GT(n, 0) << sub.out;
    std::string report = *c.report ? "//depot/" + a + "#1" + c.report + "\n" : "";
    EXPECT_EQ(sub.out, "Submitting change " + std::to_string(n) + ".\n" + report + "Change " +
                           std::to_string(n) + " submitted.\n");
    EXPECT_EQ(Kx({"print", "-q", "//depot/" + b}).out, "b changed\n");
    KxResult files = Kx({"files", "//depot/" + a, "//depot/" + b});
    EXPECT_EQ(files.out, "//depot/" + a + (c.aSubmitted ? "#2 - edit change " : "#1 - add change ") +
                             std::to_string(c.aSubmitted ? n : n - 1) + " (text)\n//depot/" + b +
                             "#2 - edit change " + std::to_string(n) + " (text)\n");
    std::string opened;
    if (*c.aOpened) opened += "//depot/" + a + c.aOpened + " - edit default change (text)\n";
    if (c.bReopened) opened += "//depot/" + b + "#2 - edit default change (text)\n";
    KxResult o = Kx({"opened"});
    EXPECT_EQ(o.out, opened) << o.err;
    Kx({"revert", "-k", "//..."});  // for the next case (nothing may be open)
  }
}

// submit -s: the status the fixed jobs take is the one the form's
// JobStatus field chose (closed when it chose none), whether the
// changelist comes through the form or was made before (-c); -s itself
// is no status.
TEST_F(OpenCases, SubmitWithJobStatus) {
  for (int i = 0; i < 3; i++) {
    std::string job = ReplaceFirst(Kx({"job", "-o"}).out, "<enter description here>", "a bug");
    ASSERT_EQ(Kx({"job", "-i"}, job).status, 0);
  }
  auto status = [&](const std::string& job) {
    std::string out = Kx({"jobs", "-e", "Job=" + job}).out;
    size_t star = out.find('*');
    return star == std::string::npos ? out : out.substr(star + 1, out.find('*', star + 1) - star - 1);
  };
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  Write("c.txt", "c\n");
  Write("d.txt", "d\n");
  ASSERT_EQ(Kx({"add", "a.txt", "b.txt", "c.txt", "d.txt"}).status, 0);
  // -s: each line of the form's Jobs carries its job's own status; one
  // that the job form does not allow refuses the form.
  const std::string head = "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                           "Description:\n\twith jobs\n";
  KxResult bad = Kx({"submit", "-s", "-i"}, head + "Jobs:\n\tjob000001 bogus\nFiles:\n\t//depot/a.txt\n");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("open/suspended/closed"), std::string::npos) << bad.out << bad.err;
  KxResult s = Kx({"submit", "-s", "-i"},
                  head + "Jobs:\n\tjob000001 suspended\nFiles:\n\t//depot/a.txt\n");
  EXPECT_EQ(s.out, "Submitting change 1.\nChange 1 submitted.\njob000001 suspended\n") << s.err;
  EXPECT_EQ(status("job000001"), "suspended");
  // Through the editor: the jobs the user's JobView offers come as
  // "job closed" lines, and the edited status is the one given.
  std::string user = Kx({"user", "-o"}).out;
  ASSERT_EQ(Kx({"user", "-i"}, user + "JobView:\tjob=job000002|job=job000003\n").status, 0);
  KxResult ed = Kx({"submit", "-s", "d.txt"}, "",
                   {{"KXEDITOR", "sed -i -e 's/<enter description here>/edited/' "
                                 "-e 's/job000003 closed/job000003 suspended/'"}});
  EXPECT_EQ(ed.out, "Submitting change 2.\nChange 2 submitted.\njob000002 closed\n"
                    "job000003 suspended\n") << ed.err;
  EXPECT_EQ(status("job000002"), "closed");
  EXPECT_EQ(status("job000003"), "suspended");
  ASSERT_EQ(Kx({"user", "-i"}, user).status, 0);
  for (int i = 0; i < 2; i++) {
    std::string job = ReplaceFirst(Kx({"job", "-o"}).out, "<enter description here>", "later");
    ASSERT_EQ(Kx({"job", "-i"}, job).status, 0);
  }
  // Changelists made before, one with a status and one without.
  ASSERT_EQ(Kx({"change", "-i"}, "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                                 "Description:\n\tfix\nJobs:\n\tjob000004\nFiles:\n\t//depot/b.txt\n").status, 0);
  ASSERT_EQ(Kx({"change", "-i"}, "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                                 "Description:\n\tfix\nJobStatus: suspended\nJobs:\n\tjob000005\n"
                                 "Files:\n\t//depot/c.txt\n").status, 0);
  // change -s shows and edits the same layout.
  std::string form = Kx({"change", "-s", "-o", "3"}).out;
  EXPECT_NE(form.find("Jobs:\n\tjob000004 closed\n"), std::string::npos) << form;
  EXPECT_EQ(form.find("JobStatus"), std::string::npos) << form;
  KxResult changed = Kx({"change", "-s", "-i"}, ReplaceFirst(form, "job000004 closed", "job000004 suspended"));
  EXPECT_EQ(changed.out, "Change 3 updated.\n") << changed.err;
  EXPECT_NE(Kx({"change", "-s", "-o", "3"}).out.find("\tjob000004 suspended\n"), std::string::npos);
  ASSERT_EQ(Kx({"change", "-s", "-i"}, form).status, 0);
  KxResult two = Kx({"submit", "-s", "-c", "3"});
  EXPECT_EQ(two.out, "Submitting change 3.\nChange 3 renamed change 5 and submitted.\njob000004 closed\n") << two.err;
  EXPECT_EQ(status("job000004"), "closed");
  KxResult three = Kx({"submit", "-s", "-c", "4"});
  EXPECT_EQ(three.out, "Submitting change 4.\nChange 4 renamed change 6 and submitted.\njob000005 suspended\n") << three.err;
  EXPECT_EQ(status("job000005"), "suspended");
}

// reopen -c moves files between this workspace's changelists; lock -c
// and revert -c touch only the files of that changelist; revert -n only
// reports; another user's lock goes with unlock -f only.
TEST_F(OpenCases, CommandsByChangelist) {
  Submitted({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
  ASSERT_EQ(Kx({"edit", "a.txt", "b.txt", "c.txt"}).status, 0);
  const std::string emptyChange =
      "Change: new\nClient: %s\nUser: %s\nStatus: new\nDescription:\n\tlater\n";
  KxResult two = Kx({"change", "-i"},
                    ReplaceFirst(ReplaceFirst(emptyChange, "%s", "tester-ws"), "%s", "tester"));
  ASSERT_EQ(two.out, "Change 2 created.\n") << two.err;
  KxResult three = Other({"change", "-i"},
                         ReplaceFirst(ReplaceFirst(emptyChange, "%s", "other-ws"), "%s", "ann"));
  ASSERT_EQ(three.out, "Change 3 created.\n") << three.err;

  EXPECT_EQ(Kx({"reopen", "-c", "2", "a.txt", "b.txt"}).out,
            "//depot/a.txt#1 - reopened; change 2\n//depot/b.txt#1 - reopened; change 2\n");
  EXPECT_EQ(Kx({"reopen", "-c", "2", "a.txt"}).out, "//depot/a.txt#1 - nothing changed; change 2\n");
  EXPECT_EQ(Kx({"reopen", "-c", "default", "b.txt"}).out,
            "//depot/b.txt#1 - reopened; default change\n");
  // Not into another user's changelist.
  KxResult foreign = Kx({"reopen", "-c", "3", "c.txt"});
  EXPECT_NE(foreign.status, 0);
  EXPECT_EQ(foreign.err, "Change 3 belongs to user ann.\n");
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/a.txt#1 - edit change 2 (text)\n"
            "//depot/b.txt#1 - edit default change (text)\n"
            "//depot/c.txt#1 - edit default change (text)\n");

  EXPECT_EQ(Kx({"lock", "-c", "2", "//..."}).out, "//depot/a.txt - locking\n");
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/a.txt#1 - edit change 2 (text) *locked*\n"
            "//depot/b.txt#1 - edit default change (text)\n"
            "//depot/c.txt#1 - edit default change (text)\n");
  // Another user cannot release the lock without -f; with it, the lock
  // goes and the file stays open in its changelist.
  ASSERT_EQ(Other({"sync"}).status, 0);
  ASSERT_EQ(Other({"edit", "a.txt"}).status, 0);
  EXPECT_EQ(Other({"unlock", "a.txt"}).out, "//depot/a.txt - already unlocked\n");
  EXPECT_EQ(Other({"lock", "a.txt"}).out, "//depot/a.txt - already locked by tester@tester-ws\n");
  EXPECT_EQ(Other({"unlock", "-f", "//depot/a.txt"}).out, "//depot/a.txt - unlocking\n");
  EXPECT_EQ(Kx({"opened", "a.txt"}).out, "//depot/a.txt#1 - edit change 2 (text)\n");
  EXPECT_EQ(Other({"lock", "a.txt"}).out, "//depot/a.txt - locking\n");
  ASSERT_EQ(Other({"revert", "a.txt"}).status, 0);

  Write("a.txt", "a changed\n");
  Write("b.txt", "b changed\n");
  // -n: reported, nothing changes.
  EXPECT_EQ(Kx({"revert", "-n", "-c", "2", "//..."}).out, "//depot/a.txt#1 - was edit, reverted\n");
  EXPECT_EQ(Kx({"opened", "a.txt"}).out, "//depot/a.txt#1 - edit change 2 (text)\n");
  EXPECT_EQ(Read("a.txt"), "a changed\n");
  // -c: that changelist's files only.
  ASSERT_EQ(Kx({"lock", "a.txt"}).status, 0);
  EXPECT_EQ(Kx({"revert", "-c", "2", "//..."}).out,
            "//depot/a.txt#1 - was edit, unlocked and reverted\n");
  EXPECT_EQ(Read("a.txt"), "a\n");
  EXPECT_EQ(Read("b.txt"), "b changed\n");
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/b.txt#1 - edit default change (text)\n"
            "//depot/c.txt#1 - edit default change (text)\n");
}

// A change-submit trigger that refuses, one whose program cannot run and
// one that runs past the administrator's time limit (the counter
// "triggertimeout", in seconds) all stop the submit before any content
// moves; the changelist stays pending and locked.  A program past the
// limit is killed, with what it started, however it holds its output.
TEST_F(OpenCases, FailingChangeSubmitTriggers) {
  struct Case {
    const char* name;
    std::string command;
    const char* result;  // after "'chk' validation failed: "
    bool limited;        // runs under a one-second limit
  };
  std::string pidFile = server.Dir() + "/trigger.pid";
  std::string noExec = server.Dir() + "/noexec.sh";
  KxdServer::WriteFile(noExec, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(noExec.c_str(), 0644), 0);
  std::string record = "echo $$ > " + pidFile + "; ";
  const Case cases[] = {
      {"refuses", Script("refuse.sh", "echo \"change $1 refused\"; exit 3") + " %change%",
       "change 1 refused", false},
      {"missing program", server.Dir() + "/no-such-program %change%", "no error message", false},
      {"not executable", noExec, "no error message", false},
      {"sleeps", Script("sleep.sh", record + "sleep 60"), "Trigger killed after running 1 seconds.",
       true},
      {"closes its output", Script("closed.sh", record + "exec >&-; sleep 60"),
       "Trigger killed after running 1 seconds.", true},
      {"leaves a child", Script("child.sh", "sleep 60 & echo $! > " + pidFile + "; echo started"),
       "started\nTrigger killed after running 1 seconds.", true},
  };
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"change", "-i"}, "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                                 "Description:\n\tguarded\nFiles:\n\t//depot/a.txt\n").status,
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(pidFile.c_str());
    ASSERT_EQ(Kx({"counter", "triggertimeout", c.limited ? "1" : "0"}).status, 0);
    KxResult t = Kx({"triggers", "-i"},
                    "Triggers:\n\tchk change-submit //depot/... \"" + c.command + "\"\n");
    ASSERT_EQ(t.status, 0) << t.err;
    auto start = std::chrono::steady_clock::now();
    KxResult sub = Kx({"submit", "-c", "1"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(sub.status, 0);
    EXPECT_EQ(sub.out, "Submitting change 1.\n");
    // Most recent first: the verdict, then the trigger's own message.
    EXPECT_EQ(sub.err, std::string("Submit validation failed -- fix problems then use 'kx submit "
                                   "-c 1'.\n'chk' validation failed: ") + c.result + "\n");
    EXPECT_LT(seconds, 15) << "the trigger was not stopped at its limit";
    EXPECT_EQ(Kx({"opened"}).out, "//depot/a.txt#1 - add change 1 (text) *locked*\n");
    EXPECT_EQ(Kx({"files", "//depot/..."}).err, "//depot/... - no such file(s).\n");
    if (c.limited) {
      // What the trigger ran is gone (or only waits to be reaped).
      std::string pid = KxdServer::ReadFile(pidFile);
      while (!pid.empty() && pid.back() == '\n') pid.pop_back();
      ASSERT_FALSE(pid.empty());
      ProcStatus ps = StatusOf(pid);
      EXPECT_TRUE(ps.state == 0 || ps.state == 'Z') << pid << " " << ps.state;
    }
  }
  // The same changelist goes in once the trigger lets it.
  ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n").status, 0);
  KxResult ok = Kx({"submit", "-c", "1"});
  EXPECT_EQ(ok.out, "Submitting change 1.\nChange 1 submitted.\n") << ok.err;
}

// The file list of a changelist must not change between the start of its
// submit and the commit: a change-content trigger that opens a file into
// it, or reverts one out of it, through kx, makes the commit refuse; the
// changelist stays pending with what it then holds and nothing reaches
// the depot.
TEST_F(OpenCases, FileListChangedDuringSubmit) {
  struct Case {
    const char* name;
    const char* kxArgs;             // run by the trigger, with %change% after the flag -c
    std::vector<std::string> left;  // the changelist's files afterwards
  };
  const Case cases[] = {
      {"opened", "add -c $3 new.txt", {"a.txt", "b.txt", "new.txt"}},
      {"reverted", "revert -k -c $3 b.txt", {"a.txt"}},
  };
  Submitted({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  Write("new.txt", "new\n");
  // The trigger runs as the server's user, who may not reach the build
  // tree (a checkout in a private directory): kx goes beside the scripts.
  const std::string kx = server.Dir() + "/kx";
  KxdServer::WriteFile(kx, KxdServer::ReadFile(KxdServer::KxPath()));
  ASSERT_EQ(chmod(kx.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = Script(std::string(c.name) + ".sh",
                                "cd " + server.Workspace() + " && KXPORT=$1 KXUSER=tester "
                                "KXCLIENT=tester-ws KXTICKETS=$2/tickets " + kx +
                                " " + c.kxArgs + " >&2");
    ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n\tmeddle change-content //depot/... \"" + script +
                                         " %serverport% " + server.Dir() + " %change%\"\n")
                  .status,
              0);
    ASSERT_EQ(Kx({"edit", "a.txt", "b.txt"}).status, 0);
    Write("a.txt", "a changed\n");
    Write("b.txt", "b changed\n");
    KxResult sub = Kx({"submit", "-d", "meddled with"});
    EXPECT_NE(sub.status, 0);
    ASSERT_EQ(sub.out.rfind("Submitting change ", 0), 0u) << sub.out;
    std::string n = sub.out.substr(18, sub.out.find('.') - 18);
    EXPECT_EQ(sub.out, "Submitting change " + n + ".\n");
    EXPECT_EQ(sub.err, "Submit aborted -- fix problems then use 'kx submit -c " + n + "'.\n"
                       "Files newly opened or reverted during submission.\n");
    EXPECT_NE(Kx({"change", "-o", n}).out.find("Status:\tpending"), std::string::npos);
    for (const std::string& f : c.left) {
      KxResult o = Kx({"opened", f});
      EXPECT_NE(o.out.find(" change " + n + " (text)"), std::string::npos) << o.out << o.err;
    }
    KxResult all = Kx({"opened", "-c", n});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), (long)c.left.size()) << all.out;
    EXPECT_EQ(Kx({"print", "-q", "//depot/a.txt"}).out, "a\n");
    EXPECT_EQ(Kx({"print", "-q", "//depot/b.txt"}).out, "b\n");
    EXPECT_EQ(Kx({"files", "//depot/new.txt"}).out, "");
    // Leave nothing open for the next case.
    ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n").status, 0);
    ASSERT_EQ(Kx({"revert", "//..."}).status, 0);
  }
}

// Each open refusal or notice that comes from what is opened already, the
// revision the workspace has, or what the workspace holds: the command's
// exact report, and what is opened afterwards (a refusal changes
// nothing).  a.txt is at #2 (both workspaces have it), b.txt at #1;
// change 3 is an empty pending changelist.
TEST_F(OpenCases, OpenResultsByCode) {
  Submitted({{"a.txt", "a one\n"}, {"b.txt", "b\n"}});
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "a two\n");
  ASSERT_EQ(Kx({"submit", "-d", "two"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  ASSERT_EQ(Kx({"change", "-i"}, "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                                 "Description:\n\tlater\n").out,
            "Change 3 created.\n");
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before;  // run here first
    bool other;                                    // the command runs in ann's workspace
    std::vector<std::string> args;
    std::string out, err;
    std::string opened;  // "opened -a" afterwards
  };
  const std::string missing = Ws("missing.txt");
  const Case cases[] = {
      {"0: opened for another action", {{"edit", "a.txt"}}, false, {"delete", "a.txt"}, "",
       "//depot/a.txt - can't delete (already opened for edit)\n",
       "//depot/a.txt#2 - edit default change (text)\n"},
      {"3: opened in another changelist", {{"edit", "a.txt"}}, false, {"edit", "-c", "3", "a.txt"},
       "", "//depot/a.txt - can't change from default change - use 'reopen'\n",
       "//depot/a.txt#2 - edit default change (text)\n"},
      {"4: opened with another type", {{"edit", "a.txt"}}, false, {"edit", "-t", "text+x", "a.txt"},
       "", "//depot/a.txt - can't change from text - use 'reopen'\n",
       "//depot/a.txt#2 - edit default change (text)\n"},
      {"22: edit of a revision before the head", {{"sync", "-f", "a.txt#1"}}, false, {"edit", "a.txt"},
       "//depot/a.txt#1 - opened for edit\n//depot/a.txt - must sync/resolve #2 before submitting\n",
       "", "//depot/a.txt#1 - edit default change (text)\n"},
      {"26: delete", {}, false, {"delete", "b.txt"}, "//depot/b.txt#1 - opened for delete\n", "",
       "//depot/b.txt#1 - delete default change (text)\n"},
      {"locked on another workspace", {{"edit", "a.txt"}, {"lock", "a.txt"}}, true, {"edit", "a.txt"},
       "//depot/a.txt#2 - opened for edit\n//depot/a.txt - locked by tester@tester-ws\n", "",
       "//depot/a.txt#2 - edit default change (text) by ann@other-ws\n"
       "//depot/a.txt#2 - edit default change (text) *locked*\n"},
      {"add of a file the workspace lacks", {}, false, {"add", "missing.txt"}, "",
       "//depot/missing.txt - can't add file!\n" + missing + " - file does not exist.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& b : c.before) ASSERT_EQ(Kx(b).status, 0);
    KxResult r = c.other ? Other(c.args) : Kx(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Kx({"opened", "-a"}).out, c.opened);
    // Nothing open, every file at its head, for the next case.
    Kx({"revert", "//..."});
    Other({"revert", "//..."});
    ASSERT_EQ(Kx({"sync", "-f"}).status, 0);
    ASSERT_EQ(Kx({"opened", "-a"}).out, "");
  }
  EXPECT_FALSE(Exists(missing));
}

// A submit refused at the lock or the out-of-date check: the per-file
// reason, then the verdict; the changelist stays pending with its file
// and nothing reaches the depot.  Once the cause is gone the same
// changelist goes in.
TEST_F(OpenCases, SubmitRefusedForLockPermissionOrOutOfDate) {
  Submitted({{"a.txt", "a one\n"}});
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "a two\n");
  ASSERT_EQ(Kx({"submit", "-d", "two"}).status, 0);
  ASSERT_EQ(Other({"sync"}).status, 0);
  const std::string everyone = "Protections:\n\tsuper user tester * //...\n\twrite user ann * //...\n";
  // Ann may write elsewhere (so she may submit at all) but only open a.txt.
  const std::string openOnly = "Protections:\n\tsuper user tester * //...\n"
                               "\twrite user ann * //depot/elsewhere/...\n"
                               "\topen user ann * //depot/a.txt\n";
  ASSERT_EQ(Kx({"protect", "-i"}, everyone).status, 0);
  struct Case {
    const char* name;
    bool other;  // ann's submit
    std::function<void()> setUp;
    std::function<void(const std::string& change)> fix;
    // With %N% the changelist's number and %H% the head revision:
    std::string said;     // the per-file reason
    std::string verdict;  // on the error stream
    std::string opened;   // while pending
  };
  const Case cases[] = {
      {"no permission to lock", true,
       [&] {
         ASSERT_EQ(Other({"edit", "a.txt"}).status, 0);
         ASSERT_EQ(Kx({"protect", "-i"}, openOnly).status, 0);
       },
       [&](const std::string&) { ASSERT_EQ(Kx({"protect", "-i"}, everyone).status, 0); },
       "//depot/a.txt - no permission to lock file",
       "Submit aborted -- fix problems then use 'kx submit -c %N%'.",
       "//depot/a.txt#%H% - edit change %N% (text)\n"},
      {"out of date", false,
       [&] {
         ASSERT_EQ(Kx({"sync", "-f", "a.txt#1"}).status, 0);
         ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
       },
       [&](const std::string& change) {
         ASSERT_EQ(Kx({"revert", "a.txt"}).status, 0);
         ASSERT_EQ(Kx({"sync", "a.txt"}).status, 0);
         ASSERT_EQ(Kx({"edit", "-c", change, "a.txt"}).status, 0);
       },
       "//depot/a.txt - must sync/resolve #%H% before submitting",
       "Out of date files must be resolved or reverted.\n"
       "Use 'kx submit -c %N%' to submit file(s) in pending change %N%.",
       "//depot/a.txt#1 - edit change %N% (text) *locked*\n"},
  };
  int head = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    auto as = [&](const std::vector<std::string>& args) { return c.other ? Other(args) : Kx(args); };
    std::string text = std::string(c.name) + " " + std::to_string(head + 1) + "\n";
    KxdServer::WriteWorkFile((c.other ? otherDir : server.Workspace()) + "/a.txt", text);
    KxResult sub = as({"submit", "-d", c.name});
    EXPECT_NE(sub.status, 0);
    ASSERT_EQ(sub.out.rfind("Submitting change ", 0), 0u) << sub.out << sub.err;
    std::string n = std::to_string(std::stol(sub.out.substr(18)));
    auto numbered = [&](std::string t) {
      t = ReplaceAll(t, "%N%", n);
      return ReplaceAll(t, "%H%", std::to_string(head));
    };
    EXPECT_NE((sub.out + sub.err).find(numbered(c.said) + "\n"), std::string::npos)
        << sub.out << sub.err;
    EXPECT_NE(sub.err.find(numbered(c.verdict) + "\n"), std::string::npos) << sub.err;
    EXPECT_EQ(sub.out.find("submitted"), std::string::npos) << sub.out;
    EXPECT_EQ(as({"opened"}).out, numbered(c.opened));
    EXPECT_NE(as({"change", "-o", n}).out.find("Status:\tpending"), std::string::npos);
    EXPECT_EQ(Kx({"files", "//depot/a.txt"}).out,
              "//depot/a.txt#" + std::to_string(head) + " - edit change " + std::to_string(head) +
                  " (text)\n");
    c.fix(n);
    KxdServer::WriteWorkFile((c.other ? otherDir : server.Workspace()) + "/a.txt", text);
    KxResult again = as({"submit", "-c", n});
    EXPECT_EQ(again.out, "Submitting change " + n + ".\nChange " + n + " submitted.\n") << again.err;
    head++;
    EXPECT_EQ(Kx({"print", "-q", "//depot/a.txt"}).out, text);
    ASSERT_EQ(Kx({"sync", "-f"}).status, 0);
    ASSERT_EQ(Other({"sync", "-f"}).status, 0);
  }
}

// revert of a file another user opened on this workspace refuses it; a
// branch reverted goes from the workspace (deleted), kept with -k
// (cleared), and says that its lock went.
TEST_F(OpenCases, RevertOutcomesOfBranchesAndOthersFiles) {
  Submitted({{"a.txt", "a\n"}});
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before;  // run here first
    std::string user;                              // who reverts in this workspace
    std::vector<std::string> args;
    std::string out;
    bool bStays;          // b.txt is still in the workspace afterwards
    std::string opened;   // "opened -a" afterwards
  };
  const std::vector<std::string> branch = {"integrate", "a.txt", "b.txt"};
  const Case cases[] = {
      {"branch", {branch}, "tester", {"revert", "b.txt"}, "//depot/b.txt#none - was branch, deleted\n",
       false, ""},
      {"branch kept", {branch}, "tester", {"revert", "-k", "b.txt"},
       "//depot/b.txt#none - was branch, cleared\n", true, ""},
      {"branch locked", {branch, {"lock", "b.txt"}}, "tester", {"revert", "b.txt"},
       "//depot/b.txt#none - was branch, unlocked and deleted\n", false, ""},
      {"another user's file", {branch}, "ann", {"revert", "b.txt"},
       "//depot/b.txt#none - belongs to user tester, not reverted\n", true,
       "//depot/b.txt#1 - branch default change (text)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& b : c.before) ASSERT_EQ(Kx(b).status, 0);
    ASSERT_TRUE(Exists(Ws("b.txt")));
    KxResult r = server.Kx(c.args, "", {{"KXUSER", c.user}}, server.Workspace());
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(Exists(Ws("b.txt")), c.bStays);
    EXPECT_EQ(Kx({"opened", "-a"}).out, c.opened);
    Kx({"revert", "//..."});
    unlink(Ws("b.txt").c_str());
  }
  EXPECT_EQ(Kx({"files", "//depot/..."}).out, "//depot/a.txt#1 - add change 1 (text)\n");
}

}  // namespace
