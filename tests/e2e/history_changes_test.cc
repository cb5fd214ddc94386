// The change history commands through kx: changes, describe, filelog,
// diff and diff2 over a few submitted changelists.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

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
    std::string form = Kx({"change", "-o"}).out;
    form = ReplaceFirst(form, "<enter description here>", "still pending");
    ASSERT_EQ(Kx({"change", "-i"}, form).status, 0);
  }
  static std::string Drop(std::string s, const std::string& from, size_t len) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.erase(at, len);
    return s;
  }
};

TEST_F(History, ChangesFilelogDescribe) {
  KxResult all = Kx({"changes"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Newest first; dates vary, so compare around them.
  std::vector<std::string> lines;
  for (size_t s = 0, n; (n = all.out.find('\n', s)) != std::string::npos; s = n + 1)
    lines.push_back(all.out.substr(s, n - s));
  ASSERT_EQ(lines.size(), 3u) << all.out;
  EXPECT_EQ(lines[0].substr(0, 9), "Change 3 ");
  EXPECT_NE(lines[0].find(" by tester@tester-ws *pending* 'still pending'"), std::string::npos);
  EXPECT_NE(lines[2].find("by tester@tester-ws 'first change with a second line'"), std::string::npos)
      << lines[2];
  EXPECT_EQ(Kx({"changes", "-s", "pending"}).out, all.out.substr(0, all.out.find('\n') + 1));
  EXPECT_EQ(Kx({"changes", "-m", "1", "-s", "submitted"}).out, lines[1] + "\n");
  EXPECT_EQ(Kx({"changes", "//depot/a.txt#1"}).out, lines[2] + "\n");
  EXPECT_EQ(Kx({"changes", "-u", "nobody"}).out, "");
  KxResult longForm = Kx({"changes", "-l", "-m", "1", "-s", "submitted"});
  EXPECT_NE(longForm.out.find("\n\n\tsecond\n\n"), std::string::npos) << longForm.out;

  KxResult log = Kx({"filelog", "a.txt"});
  ASSERT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.out.substr(0, 15), "//depot/a.txt\n.");
  EXPECT_NE(log.out.find("... #2 change 2 edit on "), std::string::npos) << log.out;
  EXPECT_NE(log.out.find(" by tester@tester-ws (text) 'second'\n... #1 change 1 add on "),
            std::string::npos)
      << log.out;
  EXPECT_EQ(Kx({"filelog", "-m", "1", "a.txt"}).out.find("#1 change"), std::string::npos);

  KxResult d = Kx({"describe", "2"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out.substr(0, 31), "Change 2 by tester@tester-ws on");
  EXPECT_NE(d.out.find("\n\n\tsecond\n\nAffected files ...\n\n... //depot/a.txt#2 edit\n\n"
                       "Differences ...\n\n==== //depot/a.txt#2 (text) ====\n\n"),
            std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("2c2\n< two\n---\n> TWO\n"), std::string::npos) << d.out;
  KxResult ds = Kx({"describe", "-s", "3"});
  EXPECT_NE(ds.out.find(" *pending*\n\n\tstill pending\n\nPending files ...\n\n... //depot/b.txt#1 add\n"),
            std::string::npos)
      << ds.out;
  EXPECT_EQ(ds.out.find("Differences"), std::string::npos);
}

TEST_F(History, Diff2AndWorkspaceDiff) {
  KxResult d2 = Kx({"diff2", "//depot/a.txt#1", "//depot/a.txt#2"});
  ASSERT_EQ(d2.status, 0) << d2.err;
  EXPECT_EQ(d2.out,
            "==== //depot/a.txt#1 (text) - //depot/a.txt#2 (text) ==== content\n"
            "2c2\n< two\n---\n> TWO\n");
  EXPECT_EQ(Kx({"diff2", "-q", "//depot/a.txt#2", "//depot/a.txt"}).out,
            "==== //depot/a.txt#2 (text) - //depot/a.txt#2 (text) ==== identical\n");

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
  EXPECT_EQ(Kx({"diff2", "-b", "rel", "//depot/rel/a.txt"}).out,
            "==== //depot/main/a.txt#1 (text) - //depot/rel/a.txt#1 (text) ==== content\n"
            "1a2\n> more\n");
  EXPECT_NE(Kx({"diff2", "-b", "nosuch"}).err.find("Branch 'nosuch' doesn't exist."),
            std::string::npos);

  ASSERT_EQ(Kx({"edit", "main/..."}).status, 0);
  for (const char* f : {"main/a.txt", "main/b.txt", "main/same.txt"}) Write(f, "changed\n");
  auto headers = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("==== "); at != std::string::npos; at = out.find("==== ", at + 1))
      if (at == 0 || out[at - 1] == '\n') n++;
    return n;
  };
  EXPECT_EQ(headers(Kx({"diff"}).out), 3u);
  EXPECT_EQ(headers(Kx({"diff", "-m", "2"}).out), 2u);
}

// diff file#rev / file@label / file@change: the workspace file against the
// revision named, opened or not; plain and tagged.
TEST_F(History, DiffAgainstANamedRevision) {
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
  EXPECT_EQ(Kx({"diff", "a.txt@rel1"}).out, header1 + "2c2,3\n< two\n---\n> TWO\n> three\n");
  EXPECT_EQ(Kx({"diff", "a.txt"}).out,
            "==== //depot/a.txt#2 - " + ws + "/a.txt\n2a3\n> three\n");
  // Tagged: a record per file, the differences in it.
  EXPECT_EQ(Kx({"-Z", "tag", "diff", "a.txt#1"}).out,
            "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\npath " + ws +
                "/a.txt\nrev 1\ntype text\ndiff 2c2,3\n\t< two\n\t---\n\t> TWO\n\t> three\n\n");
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
  for (auto& c : bad) EXPECT_EQ(Kx({"diff", c.arg}).err, c.err) << c.arg;
}

TEST_F(History, DiffSelections) {
  Write("c.txt", "c\n");
  ASSERT_EQ(Kx({"revert", "b.txt"}).status, 0);
  Write("b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "b.txt", "c.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "more"}).status, 0);
  ASSERT_EQ(Kx({"edit", "a.txt", "b.txt"}).status, 0);
  Write("a.txt", "different\n");
  std::string ws = server.Workspace();
  EXPECT_EQ(Kx({"diff", "-sa"}).out, ws + "/a.txt\n");
  EXPECT_EQ(Kx({"diff", "-sr"}).out, ws + "/b.txt\n");
  ASSERT_EQ(unlink((ws + "/c.txt").c_str()), 0) << "c.txt";
  EXPECT_EQ(Kx({"diff", "-sd"}).out, ws + "/c.txt\n");
  EXPECT_EQ(Kx({"diff", "-se"}).out, "");
  EXPECT_NE(Kx({"diff", "-sx"}).status, 0);
}

}  // namespace
