// The change history commands through kx: changes, describe, filelog,
// diff and diff2 over a few submitted changelists.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Fixture holding a fixed history that each test builds on: change 1 adds a.txt as "one\ntwo\n",
// change 2 edits it to "one\nTWO\n", and change 3 stays pending with b.txt added. The tests depend
// on these exact numbers and contents.
class History : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    ASSERT_TRUE(MakeWorkspace());
    Write("a.txt", "one\ntwo\n");
    ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
    ASSERT_EQ(Kx({"submit", "-d", "first change\nwith a second line and more words"}).status, 0);
    ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
    Write("a.txt", "one\nTWO\n");
    ASSERT_EQ(Kx({"submit", "-d", "second"}).status, 0);
    Write("b.txt", "bee\n");
    ASSERT_EQ(Kx({"add", "b.txt"}).status, 0);
    // "change -o" proposes a form that holds the default changelist's opened files (b.txt).
    // Sending it back with "change -i" makes numbered change 3, and b.txt moves into it; the
    // opened cases below see it as "add change 3".
    std::string form = Kx({"change", "-o"}).out;
    form = ReplaceFirst(form, "<enter description here>", "still pending");
    ASSERT_EQ(Kx({"change", "-i"}, form).status, 0);
  }
  // Erases len bytes starting at the first occurrence of from. When from is absent, s comes back
  // unchanged.
  static std::string Drop(std::string s, const std::string& from, size_t len) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.erase(at, len);
    return s;
  }
  // Dates written as DATE, times of day as TIME.
  static std::string Undated(const std::string& s) {
    // Any dd:dd:dd group of digits becomes TIME and any dddd/dd/dd group becomes DATE, so outputs
    // taken at different moments compare equal.
    std::string t = std::regex_replace(s, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "TIME");
    return std::regex_replace(t, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2}"), "DATE");
  }
  // A description as the long listings show it: each line after a tab,
  // then an empty line.
  static std::string Indented(const std::string& text) {
    std::string out;
    // Each line, including a last one with no newline, gets its own tab and newline. Example:
    // "a\nb" gives "\ta\n\tb\n\n", and "a\n" gives "\ta\n\n" because the loop stops once s reaches
    // the end. An empty text gives just "\n".
    for (size_t s = 0, n; s < text.size(); s = n + 1) {
      n = text.find('\n', s);
      if (n == std::string::npos) n = text.size();
      out += "\t" + text.substr(s, n - s) + "\n";
    }
    return out + "\n";
  }
};

TEST_F(History, ChangesFilelogDescribe) {
  KxResult all = Kx({"changes"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Newest first; dates vary, so compare around them.
  std::vector<std::string> lines;
  // Only lines ending in '\n' are collected; text after the last newline would be dropped.
  for (size_t s = 0, n; (n = all.out.find('\n', s)) != std::string::npos; s = n + 1)
    lines.push_back(all.out.substr(s, n - s));
  ASSERT_EQ(lines.size(), 3u) << all.out;
  // The pending change 3 is the newest, so it comes first.
  EXPECT_EQ(lines[0].substr(0, 9), "Change 3 ");
  EXPECT_NE(lines[0].find(" by tester@tester-ws *pending* 'still pending'"), std::string::npos);
  EXPECT_NE(lines[2].find("by tester@tester-ws 'first change with a second line'"), std::string::npos)
      << lines[2];
  // Only change 3 is pending, so the result equals the first line of the full listing.
  EXPECT_EQ(Kx({"changes", "-s", "pending"}).out, all.out.substr(0, all.out.find('\n') + 1));
  // Filtered to submitted changes, -m 1 keeps the newest of them, change 2, which is lines[1].
  EXPECT_EQ(Kx({"changes", "-m", "1", "-s", "submitted"}).out, lines[1] + "\n");
  // Revision #1 of a.txt was made by change 1, so only the oldest line matches.
  EXPECT_EQ(Kx({"changes", "//depot/a.txt#1"}).out, lines[2] + "\n");
  EXPECT_EQ(Kx({"changes", "-u", "nobody"}).out, "");
  KxResult longForm = Kx({"changes", "-l", "-m", "1", "-s", "submitted"});
  // The long form puts the whole description under the header, after an empty line and indented by
  // a tab.
  EXPECT_NE(longForm.out.find("\n\n\tsecond\n\n"), std::string::npos) << longForm.out;

  KxResult log = Kx({"filelog", "a.txt"});
  ASSERT_EQ(log.status, 0) << log.err;
  // The first 15 bytes are the 13-byte depot path, its newline, and the '.' that starts the first
  // "..." revision line.
  EXPECT_EQ(log.out.substr(0, 15), "//depot/a.txt\n.");
  EXPECT_NE(log.out.find("... #2 change 2 edit on "), std::string::npos) << log.out;
  EXPECT_NE(log.out.find(" by tester@tester-ws (text) 'second'\n... #1 change 1 add on "),
            std::string::npos)
      << log.out;
  // filelog -m 1 keeps only the newest revision, #2, so no "#1 change" line appears.
  EXPECT_EQ(Kx({"filelog", "-m", "1", "a.txt"}).out.find("#1 change"), std::string::npos);

  KxResult d = Kx({"describe", "2"});
  ASSERT_EQ(d.status, 0) << d.err;
  // 31 bytes covers "Change 2 by tester@tester-ws on", stopping before the date.
  EXPECT_EQ(d.out.substr(0, 31), "Change 2 by tester@tester-ws on");
  EXPECT_NE(d.out.find("\n\n\tsecond\n\nAffected files ...\n\n... //depot/a.txt#2 edit\n\n"
                       "Differences ...\n\n==== //depot/a.txt#2 (text) ====\n\n"),
            std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("2c2\n< two\n---\n> TWO\n"), std::string::npos) << d.out;
  // -s leaves out the differences. A pending change lists its files under "Pending files" instead
  // of "Affected files".
  KxResult ds = Kx({"describe", "-s", "3"});
  EXPECT_NE(ds.out.find(" *pending*\n\n\tstill pending\n\nPending files ...\n\n... //depot/b.txt#1 add\n"),
            std::string::npos)
      << ds.out;
  EXPECT_EQ(ds.out.find("Differences"), std::string::npos);
}

// changes and filelog: -t adds the time of day, -l the whole description
// and -L its first 250 bytes (its lines kept), under the line; changes -c
// keeps one workspace's changelists.  opened -c keeps one changelist's
// files, -m the first max.
TEST_F(History, ListingOptions) {
  // Six lines of 48 bytes: -L shows five of them and 10 bytes of the sixth.
  std::string desc;
  for (int i = 0; i < 6; i++) desc += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
  Write("c.txt", "c\n");
  ASSERT_EQ(Kx({"add", "c.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", desc}).status, 0);  // change 4
  // Opens a.txt in the default changelist, where the opened cases find it as "#2 - edit default
  // change".
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  // A pending changelist of another workspace: change 5.
  std::string otherDir = server.Dir() + "/other";
  MakeDirs(otherDir);
  // Only KXCLIENT is overridden, so the user stays tester; the listings therefore show
  // "tester@other-ws".
  const std::map<std::string, std::string> other = {{"KXCLIENT", "other-ws"}};
  ASSERT_TRUE(server.MakeWorkspace(other, otherDir));
  std::string form = server.Kx({"change", "-o"}, "", other, otherDir).out;
  form = ReplaceFirst(form, "<enter description here>", "theirs");
  // Changes 1–4 exist by now, so this pending changelist becomes change 5.
  ASSERT_EQ(server.Kx({"change", "-i"}, form, other, otherDir).status, 0);

  const std::string line4 = "Change 4 on DATE by tester@tester-ws";
  const std::string short4 = " 'line 0 " + std::string(24, 'x') + "'\n";
  const std::string log4 = "//depot/c.txt\n... #1 change 4 add on DATE by tester@tester-ws (text)";
  const std::string log4t = "//depot/c.txt\n... #1 change 4 add on DATE TIME by tester@tester-ws (text)";
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"changes", "-m", "1", "-s", "submitted"}, line4 + short4},
      {{"changes", "-t", "-m", "1", "-s", "submitted"},
       "Change 4 on DATE TIME by tester@tester-ws" + short4},
      {{"changes", "-L", "-m", "1", "-s", "submitted"},
       line4 + "\n\n" + Indented(desc.substr(0, 250))},
      {{"changes", "-l", "-m", "1", "-s", "submitted"},
       line4 + "\n\n" + Indented(desc.substr(0, desc.size() - 1))},
      {{"changes", "-s", "pending"},
       "Change 5 on DATE by tester@other-ws *pending* 'theirs'\n"
       "Change 3 on DATE by tester@tester-ws *pending* 'still pending'\n"},
      {{"changes", "-c", "other-ws"}, "Change 5 on DATE by tester@other-ws *pending* 'theirs'\n"},
      {{"changes", "-c", "tester-ws", "-s", "pending"},
       "Change 3 on DATE by tester@tester-ws *pending* 'still pending'\n"},
      {{"filelog", "c.txt"}, log4 + short4},
      {{"filelog", "-t", "c.txt"}, log4t + short4},
      {{"filelog", "-L", "c.txt"}, log4 + "\n\n" + Indented(desc.substr(0, 250))},
      {{"filelog", "-l", "c.txt"}, log4 + "\n\n" + Indented(desc.substr(0, desc.size() - 1))},
      {{"filelog", "-l", "-t", "-m", "1", "a.txt"},
       "//depot/a.txt\n... #2 change 2 edit on DATE TIME by tester@tester-ws (text)\n\n"
       "\tsecond\n\n"},
      {{"opened"},
       "//depot/a.txt#2 - edit default change (text)\n//depot/b.txt#1 - add change 3 (text)\n"},
      {{"opened", "-c", "3"}, "//depot/b.txt#1 - add change 3 (text)\n"},
      {{"opened", "-c", "default"}, "//depot/a.txt#2 - edit default change (text)\n"},
      {{"opened", "-m", "1"}, "//depot/a.txt#2 - edit default change (text)\n"},
  };
  // The arguments are joined into `what` so that a failing case names its command. Outputs are
  // compared only after Undated.
  for (auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(Undated(r.out), c.out) << what;
  }
  // Tagged, -L gives the same part of the description (kx indents the
  // lines after the first).
  std::string cut = desc.substr(0, 250);
  // Puts a tab after every newline; at += 2 steps past the newline and the inserted tab. The last
  // newline of the 250 bytes sits at byte 239, so the 10-byte tail becomes "\tline 5 xxx".
  for (size_t at = 0; (at = cut.find('\n', at)) != std::string::npos; at += 2) cut.insert(at + 1, "\t");
  KxResult tagged = Kx({"-Z", "tag", "changes", "-L", "-m", "1", "-s", "submitted"});
  EXPECT_NE(tagged.out.find("\ndesc " + cut + "\n\n"), std::string::npos) << tagged.out;
}

// describe -d and diff -d: the differences in the style the flags ask
// for (u unified, c context, n RCS, s summary); describe shows an added
// file against nothing.
TEST_F(History, DiffFlags) {
  // Each describe flag is paired with the exact diff body expected for a.txt.
  struct {
    std::vector<std::string> args;
    std::string diff;
  } described[] = {
      {{"describe", "-du", "2"}, "@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n"},
      {{"describe", "-dc", "2"},
       "***************\n*** 1,2 ****\n  one\n! two\n--- 1,2 ----\n  one\n! TWO\n"},
      {{"describe", "-dn", "2"}, "d2 1\na2 1\nTWO\n"},
      {{"describe", "-ds", "2"},
       "add 0 chunks 0 lines\ndeleted 0 chunks 0 lines\nchanged 1 chunks 1 / 1 lines\n"},
      {{"describe", "-du", "1"}, "@@ -0,0 +1,2 @@\n+one\n+two\n"},
  };
  for (auto& c : described) {
    KxResult r = Kx(c.args);
    ASSERT_EQ(r.status, 0) << c.args[1] << r.err;
    // Change 1 added a.txt, so it shows revision #1; change 2 shows #2.
    std::string rev = c.args[2] == "1" ? "1" : "2";
    std::string header = "Differences ...\n\n==== //depot/a.txt#" + rev + " (text) ====\n\n";
    size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << c.args[1] << r.out;
    // Everything after the file header must be the diff body followed by one empty line, which
    // ends the output.
    EXPECT_EQ(r.out.substr(at + header.size()), c.diff + "\n") << c.args[1] << " " << c.args[2];
  }

  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "one\nTWO\nthree\n");
  // A workspace diff's header names the depot revision, then the local path.
  const std::string header = "==== //depot/a.txt#2 - " + server.Workspace() + "/a.txt\n";
  struct {
    const char* flag;
    std::string diff;
  } workspace[] = {
      {"-du", "@@ -1,2 +1,3 @@\n one\n TWO\n+three\n"},
      // Both sides with their context, even where one has no change.
      {"-dc", "***************\n*** 1,2 ****\n  one\n  TWO\n--- 1,3 ----\n  one\n  TWO\n+ three\n"},
      {"-dn", "a2 1\nthree\n"},
  };
  for (auto& c : workspace) {
    KxResult r = Kx({"diff", c.flag, "a.txt"});
    EXPECT_EQ(r.status, 0) << c.flag << r.err;
    EXPECT_EQ(r.out, header + c.diff) << c.flag;
  }
}

// diff -f: every file the workspace has, opened or not; -t: the
// differences of binary files too (without it a binary file only says
// whether it differs).
TEST_F(History, DiffEveryFileAndBinaryFiles) {
  // The length is given explicitly because the text holds a NUL byte, and a char* literal would
  // stop there.
  Write("bin.bin", std::string("b\0in", 4));
  ASSERT_EQ(Kx({"add", "-t", "binary", "bin.bin"}).status, 0);
  // With bin.bin named, submit takes only that file from the default changelist.
  ASSERT_EQ(Kx({"submit", "-d", "binary", "bin.bin"}).status, 0);
  ASSERT_EQ(Kx({"edit", "bin.bin"}).status, 0);
  Write("bin.bin", std::string("B\0IN", 4));
  // a.txt is now changed on disk but not opened, so only -f brings it into a diff.
  Write("a.txt", "one\nTWO\nmore\n");  // changed without being opened
  const std::string ws = server.Workspace();
  const std::string textDiff = "==== //depot/a.txt#2 - " + ws + "/a.txt\n2a3\n> more\n";
  const std::string binHeader = "==== //depot/bin.bin#1 - " + ws + "/bin.bin\n";
  const std::string binDiffers = binHeader + "binary files differ\n";
  KxResult plain = Kx({"diff"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Plain diff covers opened files only, so it shows just bin.bin, and only that it differs.
  EXPECT_EQ(plain.out, binDiffers);
  KxResult tagged = Kx({"-Z", "tag", "diff"});
  EXPECT_NE(tagged.out.find("\ndiff binary files differ\n"), std::string::npos) << tagged.out;
  KxResult binary = Kx({"diff", "-t"});
  EXPECT_EQ(binary.out.find(binHeader), 0u) << binary.out;
  EXPECT_NE(binary.out, binDiffers);
  // -t without -f still leaves out the unopened a.txt.
  EXPECT_EQ(binary.out.find("a.txt"), std::string::npos) << binary.out;
  // With -f, a.txt comes before bin.bin.
  EXPECT_EQ(Kx({"diff", "-f"}).out, textDiff + binDiffers);
  KxResult both = Kx({"diff", "-f", "-t"});
  EXPECT_NE(both.out.find(textDiff), std::string::npos) << both.out;
  EXPECT_NE(both.out.find(binHeader), std::string::npos) << both.out;
  // A file argument: not opened, it is compared only with -f.
  EXPECT_EQ(Kx({"diff", "a.txt"}).err, "a.txt - file(s) not opened on this client.\n");
  EXPECT_EQ(Kx({"diff", "-f", "a.txt"}).out, textDiff);
  // The same bytes again: the header alone, as for a text file.
  Write("bin.bin", std::string("b\0in", 4));
  // The bytes now equal revision #1, so only the header is printed.
  EXPECT_EQ(Kx({"diff", "bin.bin"}).out, binHeader);
}

TEST_F(History, Diff2AndWorkspaceDiff) {
  KxResult d2 = Kx({"diff2", "//depot/a.txt#1", "//depot/a.txt#2"});
  ASSERT_EQ(d2.status, 0) << d2.err;
  EXPECT_EQ(d2.out,
            "==== //depot/a.txt#1 (text) - //depot/a.txt#2 (text) ==== content\n"
            "2c2\n< two\n---\n> TWO\n");
  // The head of a.txt is #2, so both sides are the same revision and -q reports them identical.
  EXPECT_EQ(Kx({"diff2", "-q", "//depot/a.txt#2", "//depot/a.txt"}).out,
            "==== //depot/a.txt#2 (text) - //depot/a.txt#2 (text) ==== identical\n");
  // -u: unified hunks under the file header lines a patch program reads.
  EXPECT_EQ(Kx({"diff2", "-u", "//depot/a.txt#1", "//depot/a.txt#2"}).out,
            "==== //depot/a.txt#1 (text) - //depot/a.txt#2 (text) ==== content\n"
            "--- //depot/a.txt#1\n+++ //depot/a.txt#2\n"
            "@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n");
  // Two files, no other count.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"diff2", "//depot/a.txt"}, {"diff2", "a.txt", "a.txt", "a.txt"}}) {
    KxResult bad = Kx(args);
    EXPECT_NE(bad.status, 0) << args.size();
    EXPECT_EQ(bad.err, "Illegal command usage.  Try 'kx help' for info.\n") << args.size();
  }

  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "one\nTWO\nthree\n");
  KxResult diff = Kx({"diff", "a.txt"});
  ASSERT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("==== //depot/a.txt#2 - "), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("2a3\n> three\n"), std::string::npos) << diff.out;
}

// diff2 -b: each source file of a branch view against its target, a
// missing side shown as <none>; arguments limit the targets.  diff -m:
// at most that many files.
TEST_F(History, Diff2BranchAndDiffMaximum) {
  // Takes b.txt out of change 3, leaving only the branch files to be opened and submitted below.
  ASSERT_EQ(Kx({"revert", "b.txt"}).status, 0);
  MakeDirs(server.Workspace() + "/main");
  MakeDirs(server.Workspace() + "/rel");
  Write("main/a.txt", "a\n");
  Write("main/b.txt", "b\n");
  Write("main/same.txt", "same\n");
  Write("rel/a.txt", "a\nmore\n");
  Write("rel/c.txt", "c\n");
  Write("rel/same.txt", "same\n");
  ASSERT_EQ(Kx({"add", "main/a.txt", "main/b.txt", "main/same.txt", "rel/a.txt", "rel/c.txt",
                "rel/same.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "branches"}).status, 0);
  KxResult made = Kx({"branch", "-i"},
                     "Branch: rel\nOwner: tester\nDescription:\n\tr\n"
                     "View:\n\t//depot/main/... //depot/rel/...\n");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  KxResult q = Kx({"diff2", "-q", "-b", "rel"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out,
            "==== //depot/main/a.txt#1 (text) - //depot/rel/a.txt#1 (text) ==== content\n"
            "==== //depot/main/b.txt#1 (text) - <none> ====\n"
            "==== <none> - //depot/rel/c.txt#1 (text) ====\n"
            "==== //depot/main/same.txt#1 (text) - //depot/rel/same.txt#1 (text) ==== identical\n");
  // A target argument limits the output to that pair, which is then shown with its differences.
  EXPECT_EQ(Kx({"diff2", "-b", "rel", "//depot/rel/a.txt"}).out,
            "==== //depot/main/a.txt#1 (text) - //depot/rel/a.txt#1 (text) ==== content\n"
            "1a2\n> more\n");
  EXPECT_NE(Kx({"diff2", "-b", "nosuch"}).err.find("Branch 'nosuch' doesn't exist."),
            std::string::npos);
  // Two arguments with wildcards pair their files the same way (depot or
  // workspace syntax alike); mixed syntax pairs nothing.
  for (auto args : {std::vector<std::string>{"diff2", "-q", "//depot/main/...", "//depot/rel/..."},
                    std::vector<std::string>{"diff2", "-q", "main/...", "rel/..."}}) {
    KxResult w = Kx(args);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, q.out) << args[2];
  }
  // The first 86 bytes hold the a.txt pair's header and its one-hunk diff, so only the first pair
  // is checked.
  EXPECT_EQ(Kx({"diff2", "//depot/main/....txt", "//depot/rel/....txt"}).out.substr(0, 86),
            "==== //depot/main/a.txt#1 (text) - //depot/rel/a.txt#1 (text) ==== content\n1a2\n> more\n");
  EXPECT_EQ(Kx({"diff2", "//depot/main/...", "rel/..."}).err,
            "Illegal command usage.  Try 'kx help' for info.\n");

  ASSERT_EQ(Kx({"edit", "main/..."}).status, 0);
  for (const char* f : {"main/a.txt", "main/b.txt", "main/same.txt"}) Write(f, "changed\n");
  // Counts "==== " only where it starts a line, so each counted occurrence is a file header.
  // Searching again from at + 1 finds every occurrence.
  auto headers = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("==== "); at != std::string::npos; at = out.find("==== ", at + 1))
      if (at == 0 || out[at - 1] == '\n') n++;
    return n;
  };
  // All three main files are opened and changed, so there are three headers; -m 2 below cuts this
  // to two.
  EXPECT_EQ(headers(Kx({"diff"}).out), 3u);
  EXPECT_EQ(headers(Kx({"diff", "-m", "2"}).out), 2u);
}

// diff file#rev / file@label / file@change: the workspace file against the
// revision named, opened or not; plain and tagged.
TEST_F(History, DiffAgainstANamedRevision) {
  // Labels a.txt#1 as rel1, so a.txt@rel1 names the same revision as a.txt#1.
  ASSERT_EQ(Kx({"tag", "-l", "rel1", "//depot/a.txt#1"}).status, 0);
  const std::string ws = server.Workspace();
  const std::string header1 = "==== //depot/a.txt#1 - " + ws + "/a.txt\n";
  // Not opened: the workspace holds #2.
  struct {
    const char* arg;
    std::string out;
  } cases[] = {
      {"a.txt#1", header1 + "2c2\n< two\n---\n> TWO\n"},
      {"a.txt@rel1", header1 + "2c2\n< two\n---\n> TWO\n"},
      {"//depot/a.txt@1", header1 + "2c2\n< two\n---\n> TWO\n"},
      {"a.txt#head", "==== //depot/a.txt#2 - " + ws + "/a.txt\n"},
  };
  for (auto& c : cases) {
    KxResult r = Kx({"diff", c.arg});
    EXPECT_EQ(r.status, 0) << c.arg << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.arg;
  }
  // Opened and changed: still against the revision named.
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "one\nTWO\nthree\n");
  // Even with a.txt opened, the comparison is against the labelled #1, not the opened #2.
  EXPECT_EQ(Kx({"diff", "a.txt@rel1"}).out, header1 + "2c2,3\n< two\n---\n> TWO\n> three\n");
  EXPECT_EQ(Kx({"diff", "a.txt"}).out,
            "==== //depot/a.txt#2 - " + ws + "/a.txt\n2a3\n> three\n");
  // Tagged: a record per file, the differences in it.
  EXPECT_EQ(Kx({"-Z", "tag", "diff", "a.txt#1"}).out,
            "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\npath " + ws +
                "/a.txt\nrev 1\ntype text\ndiff 2c2,3\n\t< two\n\t---\n\t> TWO\n\t> three\n\n");
  // -sa selects the opened, changed a.txt. The tagged record lists the file without a diff field.
  EXPECT_EQ(Kx({"-Z", "tag", "diff", "-sa"}).out,
            "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\npath " + ws +
                "/a.txt\nrev 2\ntype text\n\n");
  // Bad revisions.
  struct {
    const char* arg;
    const char* err;
  } bad[] = {
      {"a.txt#1,#2", "A revision range cannot be used here.\n"},
      {"a.txt#none", "a.txt#none - no file(s) at that revision.\n"},
      {"a.txt@nolabel", "Invalid changelist/client/label/date '@nolabel'.\n"},
  };
  // Each bad revision must give its own exact error message.
  for (auto& c : bad) EXPECT_EQ(Kx({"diff", c.arg}).err, c.err) << c.arg;
}

// Each -s selector lists the paths of one kind of file: -sa opened and changed, -sr opened and
// unchanged, -sd unopened and missing from disk, -se unopened and changed. An unknown selector
// must fail.
TEST_F(History, DiffSelections) {
  Write("c.txt", "c\n");
  // Takes b.txt out of pending change 3 and rewrites it, so that it is submitted with c.txt in the
  // default changelist.
  ASSERT_EQ(Kx({"revert", "b.txt"}).status, 0);
  Write("b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "b.txt", "c.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "more"}).status, 0);
  ASSERT_EQ(Kx({"edit", "a.txt", "b.txt"}).status, 0);
  Write("a.txt", "different\n");
  std::string ws = server.Workspace();
  EXPECT_EQ(Kx({"diff", "-sa"}).out, ws + "/a.txt\n");
  EXPECT_EQ(Kx({"diff", "-sr"}).out, ws + "/b.txt\n");
  // Removing the unopened c.txt from disk is what -sd then reports.
  ASSERT_EQ(unlink((ws + "/c.txt").c_str()), 0) << "c.txt";
  EXPECT_EQ(Kx({"diff", "-sd"}).out, ws + "/c.txt\n");
  // The only changed file, a.txt, is opened, so no unopened file differs and -se prints nothing.
  EXPECT_EQ(Kx({"diff", "-se"}).out, "");
  EXPECT_NE(Kx({"diff", "-sx"}).status, 0);
}

}  // namespace
