// Integrate through kx: branching, merging in both directions without
// integrating a revision twice, the refusals, the flags, the pending rows
// submit turns into history, and revert of integrated files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class Integ : public WorkspaceTest {
 protected:
  // Adds (or edits) files and submits them.
  void Commit(const std::vector<std::pair<std::string, std::string>>& files,
              const std::string& desc) {
    for (auto& [name, text] : files) {
      struct stat st;
      bool exists = stat(Ws(name).c_str(), &st) == 0;
      if (exists) {
        ASSERT_EQ(Kx({"edit", name}).status, 0);
      }
      Write(name, text);
      if (!exists) {
        ASSERT_EQ(Kx({"add", name}).status, 0);
      }
    }
    KxResult r = Kx({"submit", "-d", desc});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  KxResult Submit(const std::string& desc) { return Kx({"submit", "-d", desc}); }
  // Whether the archive file depot/<archive> exists under the root.
  bool exists(const std::string& archive) {
    struct stat st;
    return stat((server.Root() + "/depot/" + archive).c_str(), &st) == 0;
  }
};

TEST_F(Integ, BranchThenNothingLeft) {
  Commit({{"main/a.txt", "one\n"}, {"main/b.txt", "bee\n"}}, "main");
  KxResult r = Kx({"integrate", "//depot/main/...", "//depot/rel/..."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "//depot/rel/a.txt#1 - branch from //depot/main/a.txt#1\n"
            "//depot/rel/b.txt#1 - branch from //depot/main/b.txt#1\n");
  EXPECT_EQ(Read("rel/a.txt"), "one\n");
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/rel/a.txt#1 - branch default change (text)\n"
            "//depot/rel/b.txt#1 - branch default change (text)\n");
  // Scheduled again: already in the pending changelist.
  KxResult again = Kx({"integ", "//depot/main/...", "//depot/rel/..."});
  EXPECT_NE(again.err.find("//depot/rel/... - all revision(s) already integrated in pending changelist."),
            std::string::npos)
      << again.out << again.err;
  KxResult sub = Submit("branch");
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  // Submitted: already integrated.
  KxResult third = Kx({"integ", "//depot/main/...", "//depot/rel/..."});
  EXPECT_NE(third.err.find("//depot/rel/... - all revision(s) already integrated."),
            std::string::npos)
      << third.out << third.err;
  EXPECT_EQ(Kx({"integrated", "//depot/rel/..."}).out,
            "//depot/rel/a.txt#1 - branch from //depot/main/a.txt#1\n"
            "//depot/rel/b.txt#1 - branch from //depot/main/b.txt#1\n");
  // The branched revisions read back the source content.
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/a.txt"}).out, "one\n");
  // With -f the revisions are scheduled again (baseless).
  KxResult forced = Kx({"integ", "-f", "//depot/main/a.txt", "//depot/rel/a.txt"});
  EXPECT_EQ(forced.out, "//depot/rel/a.txt#1 - integrate from //depot/main/a.txt#1\n")
      << forced.err;
}

// Edit the source after branching: the target is scheduled for resolve
// (synced to its head first), submit refuses it until resolved, revert
// discards the integration (revert -a refuses it).
TEST_F(Integ, MergeIsScheduledAndGuarded) {
  Commit({{"main/a.txt", "one\ntwo\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Submit("branch").status, 0);
  Commit({{"main/a.txt", "one\ntwo\nthree\n"}}, "main edit");
  // -n: reported with the base (-o), nothing opened.
  KxResult pre = Kx({"integ", "-n", "-o", "//depot/main/...", "//depot/rel/..."});
  EXPECT_EQ(pre.out,
            "//depot/rel/a.txt#1 - integrate from //depot/main/a.txt#2 using base "
            "//depot/main/a.txt#1\n")
      << pre.err;
  EXPECT_NE(Kx({"opened"}).err.find("not opened"), std::string::npos);
  KxResult r = Kx({"integ", "//depot/main/...", "//depot/rel/..."});
  EXPECT_EQ(r.out, "//depot/rel/a.txt#1 - integrate from //depot/main/a.txt#2\n") << r.err;
  EXPECT_EQ(Kx({"opened"}).out, "//depot/rel/a.txt#1 - integrate default change (text)\n");
  KxResult sub = Submit("unresolved");
  EXPECT_NE(sub.status, 0);
  EXPECT_NE(sub.out.find("//depot/rel/a.txt - must resolve //depot/main/a.txt#2"), std::string::npos)
      << sub.out << sub.err;
  EXPECT_NE(sub.err.find("//depot/rel/a.txt - must resolve before submitting"), std::string::npos)
      << sub.err;
  EXPECT_NE(sub.err.find("Merges still pending -- use 'resolve' to merge files."), std::string::npos);
  // The submit moved the file into a numbered pending changelist.
  KxResult ra = Kx({"revert", "-a", "//depot/rel/..."});
  EXPECT_EQ(ra.out, "//depot/rel/a.txt#1 - has pending integrations, not reverted\n") << ra.err;
  KxResult rv = Kx({"revert", "//depot/rel/..."});
  // (The refused submit left the file locked.)
  EXPECT_EQ(rv.out, "//depot/rel/a.txt#1 - was integrate, unlocked and reverted\n") << rv.err;
  // The pending integration went with it: it is offered again.  A
  // preview names the base even when it is the revision before those
  // merged.
  KxResult again = Kx({"integ", "-n", "//depot/main/a.txt", "//depot/rel/a.txt"});
  EXPECT_EQ(again.out,
            "//depot/rel/a.txt#1 - integrate from //depot/main/a.txt#2 using base "
            "//depot/main/a.txt#1\n")
      << again.err;
}

// A target resolved by taking its source's revision ("copy from") is a
// lazy copy of it, as a branch is: no archive of its own is written.  A
// real merge writes one; the next edit of a lazy copy starts an archive
// and keeps the history readable.
TEST_F(Integ, TakingTheSourceMakesALazyCopy) {
  Commit({{"main/a.txt", "one\n"}, {"main/b.txt", "bee\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Submit("branch").status, 0);
  Commit({{"main/a.txt", "one\ntwo\n"}, {"main/b.txt", "bee\nbuzz\n"}}, "main edit");
  Commit({{"rel/b.txt", "queen\nbee\n"}}, "rel edit");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  KxResult res = Kx({"resolve", "-am"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  KxResult sub = Submit("merge");
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_FALSE(exists("rel/a.txt,v"));
  EXPECT_TRUE(exists("rel/b.txt,v"));
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/a.txt#2"}).out, "one\ntwo\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/b.txt"}).out, "queen\nbee\nbuzz\n");
  Commit({{"rel/a.txt", "one\ntwo\nthree\n"}}, "rel edit of the copy");
  EXPECT_TRUE(exists("rel/a.txt,v"));
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/a.txt#2"}).out, "one\ntwo\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/a.txt#3"}).out, "one\ntwo\nthree\n");
  KxResult v = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// A branched file changed before its submit (opened for edit, or written
// over) is submitted with its own content, recorded as "add from"; an
// unchanged one stays a lazy copy of its source.
TEST_F(Integ, EditedBranchKeepsItsContent) {
  Commit({{"main/a.txt", "one\n"}, {"main/b.txt", "bee\n"}, {"main/c.txt", "sea\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  KxResult ed = Kx({"edit", "rel/a.txt"});
  ASSERT_EQ(ed.status, 0) << ed.out << ed.err;
  Write("rel/a.txt", "release fix\n");
  ASSERT_EQ(chmod(Ws("rel/c.txt").c_str(), 0644), 0);
  Write("rel/c.txt", "written over\n");
  // diff compares a branch with its source revision.
  KxResult d = Kx({"diff", "rel/..."});
  EXPECT_EQ(d.out, "==== //depot/main/a.txt#1 - " + Ws("rel/a.txt") +
                       "\n1c1\n< one\n---\n> release fix\n"
                       "==== //depot/main/b.txt#1 - " + Ws("rel/b.txt") + "\n"
                       "==== //depot/main/c.txt#1 - " + Ws("rel/c.txt") +
                       "\n1c1\n< sea\n---\n> written over\n")
      << d.err;
  KxResult sub = Submit("branch with edits");
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/a.txt"}).out, "release fix\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/b.txt"}).out, "bee\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/c.txt"}).out, "written over\n");
  EXPECT_EQ(Kx({"integrated", "//depot/rel/..."}).out,
            "//depot/rel/a.txt#1 - add from //depot/main/a.txt#1\n"
            "//depot/rel/b.txt#1 - branch from //depot/main/b.txt#1\n"
            "//depot/rel/c.txt#1 - add from //depot/main/c.txt#1\n");
  EXPECT_TRUE(exists("rel/a.txt,v"));
  EXPECT_FALSE(exists("rel/b.txt,v"));
  // The edit is the target's own: offered back to the source.
  KxResult back = Kx({"integ", "-n", "//depot/rel/...", "//depot/main/..."});
  EXPECT_NE(back.out.find("//depot/main/a.txt#1 - integrate from //depot/rel/a.txt#1"), std::string::npos)
      << back.out << back.err;
  KxResult v = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// Submitted with -r, branched files stay open for edit, writable as an
// edit opens them.
TEST_F(Integ, BranchSubmittedWithReopenIsWritable) {
  Commit({{"main/a.txt", "one\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  EXPECT_FALSE(Writable("rel/a.txt"));
  KxResult sub = Kx({"submit", "-r", "-d", "branch"});
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_EQ(Kx({"opened"}).out, "//depot/rel/a.txt#1 - edit default change (text)\n");
  EXPECT_TRUE(Writable("rel/a.txt"));
}

// The same with keyword files, compared as integrate wrote them (keywords
// expanded), and a branch whose type was changed before its submit (a
// revision of its own, still the source's content: "branch from").
TEST_F(Integ, EditedKeywordBranchKeepsItsContent) {
  for (const char* f : {"main/k.txt", "main/u.txt", "main/t.txt"}) Write(f, "x $Id$ y\n");
  ASSERT_EQ(Kx({"add", "-t", "ktext", "main/k.txt", "main/u.txt"}).status, 0);
  ASSERT_EQ(Kx({"add", "main/t.txt"}).status, 0);
  ASSERT_EQ(Submit("main").status, 0);
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Kx({"edit", "rel/k.txt"}).status, 0);
  Write("rel/k.txt", "x $Id$ y\nedited\n");
  ASSERT_EQ(Kx({"reopen", "-t", "ktext", "rel/t.txt"}).status, 0);
  KxResult sub = Submit("branch");
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/k.txt"}).out, "x $Id: //depot/rel/k.txt#1 $ y\nedited\n");
  EXPECT_EQ(Read("rel/k.txt"), "x $Id: //depot/rel/k.txt#1 $ y\nedited\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/u.txt"}).out, "x $Id: //depot/rel/u.txt#1 $ y\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/t.txt"}).out, "x $Id: //depot/rel/t.txt#1 $ y\n");
  EXPECT_EQ(Kx({"integrated", "//depot/rel/..."}).out,
            "//depot/rel/k.txt#1 - add from //depot/main/k.txt#1\n"
            "//depot/rel/t.txt#1 - branch from //depot/main/t.txt#1\n"
            "//depot/rel/u.txt#1 - branch from //depot/main/u.txt#1\n");
  KxResult v = Kx({"verify", "-q", "//..."});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// Out of date targets are synced first, unless -h.
TEST_F(Integ, SyncFirstOrKeepHave) {
  Commit({{"main/a.txt", "one\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Submit("branch").status, 0);
  Commit({{"rel/a.txt", "one\nrel\n"}}, "rel edit");
  Commit({{"main/a.txt", "one\nmain\n"}}, "main edit");
  KxResult back = Kx({"sync", "-f", "//depot/rel/a.txt#1"});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  KxResult h = Kx({"integ", "-n", "-h", "//depot/main/a.txt", "//depot/rel/a.txt"});
  EXPECT_EQ(h.out,
            "//depot/rel/a.txt#1 - integrate from //depot/main/a.txt#2 using base "
            "//depot/main/a.txt#1\n")
      << h.err;
  KxResult r = Kx({"integ", "//depot/main/a.txt", "//depot/rel/a.txt"});
  EXPECT_EQ(r.out,
            "//depot/rel/a.txt#2 - sync/integrate from //depot/main/a.txt#2\n")
      << r.err;
  EXPECT_EQ(Read("rel/a.txt"), "one\nrel\n");
  EXPECT_EQ(Kx({"have", "//depot/rel/a.txt"}).out.find("//depot/rel/a.txt#2"), 0u);
}

// Files with no common history: refused without -i; with -i the base is
// the source's first revision.
TEST_F(Integ, UnrelatedFilesNeedI) {
  Commit({{"x/a.txt", "a1\n"}, {"y/a.txt", "b1\n"}}, "two");
  Commit({{"x/a.txt", "a2\n"}}, "x edit");
  KxResult r = Kx({"integ", "//depot/x/a.txt", "//depot/y/a.txt"});
  EXPECT_NE(r.err.find("//depot/y/a.txt - can't integrate from //depot/x/a.txt#1,#2 without -i flag"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(Kx({"opened"}).err.find("not opened"), std::string::npos);
  KxResult i = Kx({"integ", "-i", "//depot/x/a.txt", "//depot/y/a.txt"});
  EXPECT_EQ(i.out,
            "//depot/y/a.txt#1 - integrate from //depot/x/a.txt#1,#2 using base //depot/x/a.txt#1\n")
      << i.err;
}

// A source deleted at its head into a target edited since the branch:
// refused without -Ds; a target without changes of its own is deleted.
TEST_F(Integ, DeletedSourceIntoEditedTarget) {
  Commit({{"main/a.txt", "a\n"}, {"main/b.txt", "b\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Submit("branch").status, 0);
  Commit({{"rel/a.txt", "a rel\n"}}, "rel edit");
  ASSERT_EQ(Kx({"delete", "main/a.txt", "main/b.txt"}).status, 0);
  ASSERT_EQ(Submit("delete both").status, 0);
  KxResult r = Kx({"integ", "//depot/main/...", "//depot/rel/..."});
  EXPECT_NE(r.err.find("//depot/rel/a.txt - can't delete from //depot/main/a.txt#2 without -d or -Ds flag"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/rel/b.txt#1 - delete from //depot/main/b.txt#2\n");
  KxResult ds = Kx({"integ", "-Ds", "//depot/main/a.txt", "//depot/rel/a.txt"});
  EXPECT_EQ(ds.out, "//depot/rel/a.txt#2 - delete from //depot/main/a.txt#2\n") << ds.err;
  KxResult sub = Submit("deletes");
  ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
  EXPECT_EQ(Kx({"integrated", "//depot/main/b.txt"}).out,
            "//depot/main/b.txt#1 - branch into //depot/rel/b.txt#1\n"
            "//depot/main/b.txt#2 - delete into //depot/rel/b.txt#2\n");
}

// Bad input: each its message, the others still integrated.
TEST_F(Integ, BadInput) {
  Commit({{"main/a.txt", "a\n"}}, "main");
  KxResult nb = Kx({"integ", "-b", "nosuch"});
  EXPECT_NE(nb.err.find("No such branch 'nosuch'."), std::string::npos) << nb.err;
  KxResult self = Kx({"integ", "//depot/main/a.txt", "//depot/main/a.txt"});
  EXPECT_NE(self.err.find("//depot/main/a.txt - can't integrate a file into itself"),
            std::string::npos)
      << self.err;
  KxResult out = Kx({"integ", "//depot/main/...", "//elsewhere/rel/..."});
  EXPECT_NE(out.err.find("//elsewhere/rel/... - no target file(s) in both client and branch view."),
            std::string::npos)
      << out.out << out.err;
  KxResult none = Kx({"integ", "//depot/nothing/...", "//depot/rel/..."});
  EXPECT_NE(none.err.find("no such file(s)"), std::string::npos) << none.err;
  KxResult usage = Kx({"integ", "//depot/main/a.txt"});
  EXPECT_NE(usage.status, 0);
  KxResult flags = Kx({"integ", "-x", "a", "b"});
  EXPECT_NE(flags.err.find("Usage: integ [ -c changelist# -d -D<flag> -f -h -i -o -n -r -s from -t -v ] [ -b branch to... | from to ]"),
            std::string::npos)
      << flags.err;
  // Overlay lines are refused in branch views.
  KxResult ov = Kx({"branch", "-i"}, "Branch: ov\nView:\n\t+//depot/main/... //depot/x/...\n");
  EXPECT_NE(ov.err.find("Overlay (+) mappings are not allowed in branch views."), std::string::npos)
      << ov.out << ov.err;
}

// A branch specification, reversed with -r, narrowed with -s; -v opens
// branched files without a client copy; -c into a numbered changelist.
TEST_F(Integ, BranchSpecAndVirtual) {
  Commit({{"main/a.txt", "a\n"}, {"main/sub/b.txt", "b\n"}}, "main");
  ASSERT_EQ(Kx({"branch", "-i"}, "Branch: rel\nView:\n\t//depot/main/... //depot/rel/...\n").status, 0);
  KxResult v = Kx({"integ", "-v", "-b", "rel"});
  EXPECT_EQ(v.out,
            "//depot/rel/a.txt#1 - branch from //depot/main/a.txt#1\n"
            "//depot/rel/sub/b.txt#1 - branch from //depot/main/sub/b.txt#1\n")
      << v.err;
  struct stat st;
  EXPECT_NE(stat(Ws("rel/a.txt").c_str(), &st), 0);
  KxResult edit = Kx({"edit", "rel/a.txt"});
  EXPECT_NE(edit.err.find("//depot/rel/a.txt - can't edit file branched with integrate -v"),
            std::string::npos)
      << edit.out << edit.err;
  ASSERT_EQ(Submit("virtual branch").status, 0);
  // Not in the workspace until synced; the revisions read the source.
  EXPECT_NE(stat(Ws("rel/a.txt").c_str(), &st), 0);
  ASSERT_EQ(Kx({"sync"}).status, 0);
  EXPECT_EQ(Read("rel/sub/b.txt"), "b\n");
  // Reverse: rel -> main, limited to one target.
  Commit({{"rel/sub/b.txt", "b rel\n"}}, "rel edit");
  KxResult r = Kx({"integ", "-n", "-r", "-b", "rel", "//depot/main/sub/..."});
  EXPECT_EQ(r.out, "//depot/main/sub/b.txt#1 - integrate from //depot/rel/sub/b.txt#2 using base "
            "//depot/main/sub/b.txt#1\n") << r.err;
  // -s names the sources (the direction follows from it).
  KxResult s = Kx({"integ", "-n", "-b", "rel", "-s", "//depot/rel/..."});
  EXPECT_EQ(s.out, "//depot/main/sub/b.txt#1 - integrate from //depot/rel/sub/b.txt#2 using base "
            "//depot/main/sub/b.txt#1\n") << s.err;
  KxResult c = Kx({"change", "-i"}, "Change: new\nDescription:\n\tmerge\n");
  ASSERT_EQ(c.status, 0) << c.err;
  std::string n = c.out.substr(7, c.out.find(' ', 7) - 7);  // "Change N created."
  KxResult in = Kx({"integ", "-c", n, "-r", "-b", "rel"});
  EXPECT_EQ(in.out, "//depot/main/sub/b.txt#1 - integrate from //depot/rel/sub/b.txt#2 using base "
            "//depot/main/sub/b.txt#1\n") << in.err;
  EXPECT_EQ(Kx({"opened"}).out, "//depot/main/sub/b.txt#1 - integrate change " + n + " (text)\n");
}

// -Dt (branch over a deleted target), -Di (revisions before a delete and
// re-add), -d (both), -1 (credit only direct integrations), -t (the
// source's file type).
TEST_F(Integ, DeleteAndTypeFlags) {
  Commit({{"main/a.txt", "a\n"}, {"main/c.txt", "c\n"}}, "main");
  ASSERT_EQ(Kx({"integ", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Submit("branch").status, 0);
  ASSERT_EQ(Kx({"delete", "rel/a.txt"}).status, 0);
  ASSERT_EQ(Submit("rel delete").status, 0);
  Commit({{"main/a.txt", "a2\n"}}, "main edit");
  KxResult dt = Kx({"integ", "-n", "//depot/main/a.txt", "//depot/rel/a.txt"});
  EXPECT_NE(dt.err.find("//depot/rel/a.txt - can't branch from //depot/main/a.txt#2 without -d or -Dt flag"),
            std::string::npos)
      << dt.out << dt.err;
  for (const char* flag : {"-Dt", "-d"}) {
    KxResult r = Kx({"integ", "-n", flag, "//depot/main/a.txt", "//depot/rel/a.txt"});
    EXPECT_EQ(r.out, "//depot/rel/a.txt#3 - branch from //depot/main/a.txt#2\n") << flag << r.err;
  }
  // Deleted and added again: normally only the revisions since.
  ASSERT_EQ(Kx({"delete", "main/c.txt"}).status, 0);
  ASSERT_EQ(Submit("main delete").status, 0);
  Write("main/c.txt", "c again\n");
  ASSERT_EQ(Kx({"add", "main/c.txt"}).status, 0);
  ASSERT_EQ(Submit("main re-add").status, 0);
  KxResult since = Kx({"integ", "-n", "//depot/main/c.txt", "//depot/new/c.txt"});
  EXPECT_EQ(since.out, "//depot/new/c.txt#1 - branch from //depot/main/c.txt#3\n") << since.err;
  KxResult di = Kx({"integ", "-n", "-Di", "//depot/main/c.txt", "//depot/new/c.txt"});
  EXPECT_EQ(di.out, "//depot/new/c.txt#1 - branch from //depot/main/c.txt#1,#3\n") << di.err;
  // -t: the target takes the source's type.
  ASSERT_EQ(Kx({"edit", "-t", "text+x", "main/c.txt"}).status, 0);
  ASSERT_EQ(Submit("type").status, 0);
  ASSERT_EQ(Kx({"integ", "-Dt", "//depot/main/c.txt", "//depot/rel/c.txt"}).status, 0);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/rel/c.txt#1 - integrate default change (text)\n");
  ASSERT_EQ(Kx({"revert", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Kx({"integ", "-t", "//depot/main/c.txt", "//depot/rel/c.txt"}).status, 0);
  EXPECT_EQ(Kx({"opened"}).out, "//depot/rel/c.txt#1 - integrate default change (xtext)\n");
  ASSERT_EQ(Kx({"revert", "//depot/rel/..."}).status, 0);
  // main -> rel -> far: main's revision reaches far through rel, unless
  // only direct integrations count.
  ASSERT_EQ(Kx({"integ", "//depot/rel/c.txt", "//depot/far/c.txt"}).status, 0);
  ASSERT_EQ(Submit("far").status, 0);
  KxResult via = Kx({"integ", "-n", "//depot/main/c.txt#1", "//depot/far/c.txt"});
  EXPECT_NE(via.err.find("all revision(s) already integrated."), std::string::npos)
      << via.out << via.err;
  KxResult direct = Kx({"integ", "-n", "-1", "-Di", "//depot/main/c.txt#1", "//depot/far/c.txt"});
  EXPECT_EQ(direct.out, "//depot/far/c.txt#1 - integrate from //depot/main/c.txt#1 using base //depot/main/c.txt#1\n")
      << direct.err;
}

// A workspace whose view maps main, r5 and rel only, with main's files
// submitted: arguments in workspace syntax outside the view, and sources
// that do not exist, name the argument at fault; nothing is opened.
TEST_F(Integ, ArgumentsOutsideTheView) {
  Commit({{"main/a.txt", "a\n"}}, "main");
  ASSERT_TRUE(server.MakeWorkspace({}, "", {.view = {"//depot/main/... //tester-ws/main/...",
                                                      "//depot/r5/... //tester-ws/r5/...",
                                                      "//depot/rel/... //tester-ws/rel/..."}}));
  ASSERT_EQ(Kx({"branch", "-i"}, "Branch: mr\nView:\n\t//depot/main/... //depot/rel/...\n").status, 0);
  const char kNoTarget[] = " - no target file(s) in both client and branch view.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"main/...", "r5x/..."}, std::string("r5x/...") + kNoTarget},
      {{"main/...", "//tester-ws/zzz/..."}, std::string("//tester-ws/zzz/...") + kNoTarget},
      {{"main/...", "//depot/zzz/..."}, std::string("//depot/zzz/...") + kNoTarget},
      {{"-b", "mr", "zzz/..."}, std::string("zzz/...") + kNoTarget},
      // In the workspace view, outside the branch view.
      {{"-b", "mr", "r5/..."}, std::string("r5/...") + kNoTarget},
      {{"-b", "mr", "-s", "//depot/main/...", "r5/..."}, std::string("r5/...") + kNoTarget},
      {{"zzz/...", "r5/..."}, "zzz/... - file(s) not in client view.\n"},
      {{"//tester-ws/zzz/...", "r5/..."}, "//tester-ws/zzz/... - file(s) not in client view.\n"},
      {{"-b", "mr", "-s", "zzz/..."}, "zzz/... - file(s) not in client view.\n"},
      {{"//depot/zzz/...", "r5/..."}, "//depot/zzz/... - no such file(s).\n"},
      {{"//depot/zzz/...#1", "r5/..."}, "//depot/zzz/...#1 - no file(s) at that revision.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"integ"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KxResult r = Kx(args);
    EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.back();
  }
  EXPECT_EQ(Kx({"opened"}).err, "File(s) not opened on this client.\n");
}

// A target name the map makes illegal is refused for that file alone.
TEST_F(Integ, IllegalTargetNameIsPerFile) {
  Commit({{"main/a_x", "a\n"}, {"main/_x", "x\n"}, {"main/b_x", "b\n"}}, "main");
  KxResult r = Kx({"integ", "//depot/main/%%1_x", "//depot/rel/%%1/y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Branch mapping produced illegal filename.\n");
  EXPECT_EQ(r.out,
            "//depot/rel/a/y#1 - branch from //depot/main/a_x#1\n"
            "//depot/rel/b/y#1 - branch from //depot/main/b_x#1\n");
  EXPECT_EQ(Kx({"opened"}).out,
            "//depot/rel/a/y#1 - branch default change (text)\n"
            "//depot/rel/b/y#1 - branch default change (text)\n");
}

// One target reached twice in a command is decided and reported once:
// through two target arguments, or through two lines of a branch view
// (the later line's source takes it).
TEST_F(Integ, TargetReachedTwiceIsDecidedOnce) {
  Commit({{"main/a.txt", "a\n"}, {"main/f", "f\n"}}, "main");
  ASSERT_EQ(Kx({"branch", "-i"}, "Branch: mr\nView:\n\t//depot/main/... //depot/rel/...\n").status, 0);
  ASSERT_EQ(Kx({"branch", "-i"},
               "Branch: two\nView:\n\t//depot/main/f //depot/rel/f\n\t//depot/main/a.txt //depot/rel/f\n")
                .status,
            0);
  KxResult two = Kx({"integ", "-b", "two"});
  EXPECT_EQ(two.out, "//depot/rel/f#1 - branch from //depot/main/a.txt#1\n") << two.err;
  EXPECT_EQ(two.err, "");
  EXPECT_EQ(Kx({"resolved"}).out, Ws("rel/f") + " - branch from //depot/main/a.txt#1\n");
  ASSERT_EQ(Kx({"revert", "//depot/rel/..."}).status, 0);

  KxResult b = Kx({"integ", "-b", "mr", "//depot/rel/...", "//depot/rel/f"});
  EXPECT_EQ(b.out,
            "//depot/rel/a.txt#1 - branch from //depot/main/a.txt#1\n"
            "//depot/rel/f#1 - branch from //depot/main/f#1\n")
      << b.err;
  EXPECT_EQ(b.err, "");
  ASSERT_EQ(Submit("branch").status, 0);
  Commit({{"main/f", "f2\n"}}, "main edit");
  for (auto order : {std::vector<std::string>{"//depot/rel/...", "//depot/rel/f"},
                     std::vector<std::string>{"//depot/rel/f", "//depot/rel/..."}}) {
    KxResult m = Kx({"integ", "-b", "mr", order[0], order[1]});
    EXPECT_EQ(m.out, "//depot/rel/f#1 - integrate from //depot/main/f#2\n") << order[0] << m.err;
    EXPECT_EQ(m.err, "") << order[0];
    EXPECT_EQ(Kx({"opened"}).out, "//depot/rel/f#1 - integrate default change (text)\n");
    ASSERT_EQ(Kx({"revert", "//depot/rel/..."}).status, 0);
  }
  // Each argument still gets its own message.
  KxResult a = Kx({"integ", "-b", "mr", "//depot/rel/...", "//depot/rel/a.txt"});
  EXPECT_EQ(a.out, "//depot/rel/f#1 - integrate from //depot/main/f#2\n") << a.err;
  EXPECT_EQ(a.err, "//depot/rel/a.txt - all revision(s) already integrated.\n");
}

}  // namespace
