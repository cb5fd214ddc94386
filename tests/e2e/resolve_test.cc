// Resolve through kx: the automatic modes (-at, -ay, -am, -af, -as), the
// preview, re-resolving, the interactive session driven through standard
// input (accept, edit with KXEDITOR, skip, end of input), resolved, and
// submit refusing a file changed after the resolve; a raw-frame client
// cannot have another revision merged under a resolve.
//
// The branch-and-merge test schedules its integrations with kx integrate;
// the others load them the way integrate records them (the target opened
// for integrate in db.working with its db.resolve and db.integ rows) by a
// journal replay, to choose bases and texts freely.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "harness.h"
#include "common/server_wire.h"
#include "common/testfile.h"

namespace {

const char kZeros[] = "00000000000000000000000000000000";

class Resolve : public WorkspaceTest {
 protected:
  // Submits each file's text as its next revision.
  void Submit(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> edit = {"edit"}, add = {"add"};
    for (auto& [name, text] : files) (submitted_.count(name) ? edit : add).push_back(Ws(name));
    if (edit.size() > 1) {
      KxResult r = Kx(edit);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    for (auto& [name, text] : files) {
      Write(name, text);
      submitted_.insert(name);
    }
    if (add.size() > 1) {
      KxResult r = Kx(add);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    KxResult r = Kx({"submit", "-d", "change"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // One integration as integrate schedules it: //depot/<from> revisions
  // (startRev, endRev] into the workspace's <to>, opened at its revision
  // toRev, with base //depot/<base>#baseRev.
  struct Integ {
    std::string to;
    int toRev;
    std::string from;
    int startRev, endRev;
    std::string base;
    int baseRev;
    int action = 4;  // integrate; 1 for an edit
  };
  // Records them (db.working, db.resolve, db.integ rows, by a journal
  // replay) and makes the workspace files writable.
  void Schedule(const std::vector<Integ>& list) {
    std::string jnl;
    for (const Integ& g : list) {
      std::string cfile = "@//tester-ws/" + g.to + "@";
      std::string toRev = std::to_string(g.toRev);
      jnl += "@pv@ 7 @db.working@ " + cfile + " @//depot/" + g.to + "@ @tester-ws@ @tester@ " +
             toRev + " " + toRev + " 0 0 " + std::to_string(g.action) + " 0 0 0 " + kZeros +
             " 0 0 0 \n";
      jnl += "@pv@ 0 @db.resolve@ " + cfile + " @//depot/" + g.from + "@ " +
             std::to_string(g.startRev) + " " + std::to_string(g.endRev) + " " + toRev + " " +
             toRev + " 0 0 @//depot/" + g.base + "@ " + std::to_string(g.baseRev) + " \n";
      jnl += "@pv@ 0 @db.integ@ " + cfile + " @//depot/" + g.from + "@ " +
             std::to_string(g.startRev) + " " + std::to_string(g.endRev) + " " + toRev +
             " 0 0 0 0 \n";
    }
    jnl += "@ex@ 1 1 \n";
    ASSERT_TRUE(server.LoadJournal(jnl, "integ.jnl"));
    for (const Integ& g : list) ASSERT_EQ(chmod(Ws(g.to).c_str(), 0644), 0) << Ws(g.to);
  }
  void Schedule(const std::string& to, int toRev, const std::string& from, int startRev,
                int endRev, int baseRev) {
    Schedule({{to, toRev, from, startRev, endRev, from, baseRev}});
  }
  // main/f: base "a b c", theirs changes b; rel/f starts as the base and is
  // opened with the integration of main/f#2 pending.
  void TheirsChangesB(const std::string& yours) {
    Submit({{"main/f", "a\nb\nc\n"}, {"rel/f", "a\nb\nc\n"}});
    Submit({{"main/f", "a\nB\nc\n"}});
    Schedule("rel/f", 1, "main/f", 1, 2, 1);
    Write("rel/f", yours);
  }
  std::set<std::string> submitted_;
};

const char kMerged[] = "//tester-ws/rel/f - merge from //depot/main/f\n";

TEST_F(Resolve, PreviewThenAutomaticMergeAndResolved) {
  TheirsChangesB("a\nb\nc\nd\n");  // yours adds a line
  KxResult r = Kx({"resolve", "-n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Ws("rel/f") + " - merging //depot/main/f#2\n");
  EXPECT_EQ(Kx({"resolve", "-n", "-o"}).out,
            Ws("rel/f") + " - merging //depot/main/f#2 using base //depot/main/f#1\n");
  EXPECT_EQ(Read("rel/f"), "a\nb\nc\nd\n");  // the preview changed nothing
  EXPECT_NE(Kx({"resolved"}).err.find("No file(s) resolved."), std::string::npos);

  r = Kx({"resolve", "-am"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kMerged), std::string::npos) << r.out;
  EXPECT_EQ(Read("rel/f"), "a\nB\nc\nd\n");
  EXPECT_EQ(Kx({"resolved"}).out, Ws("rel/f") + " - merge from //depot/main/f#2\n");
  EXPECT_EQ(Kx({"resolved", "-o"}).out,
            Ws("rel/f") + " - merge from //depot/main/f#2 using base //depot/main/f#1\n");
  KxResult tagged = Kx({"-Z", "tag", "resolved"});
  EXPECT_NE(tagged.out.find("how merge from\n"), std::string::npos) << tagged.out;
  EXPECT_NE(tagged.out.find("fromFile //depot/main/f\n"), std::string::npos);

  // Nothing left; -f (and reresolve) takes it again.
  EXPECT_NE(Kx({"resolve", "-am"}).err.find("No file(s) to resolve."), std::string::npos);
  EXPECT_NE(Kx({"resolve", "-am", Ws("main/f")}).err.find("file(s) to resolve."),
            std::string::npos);
  r = Kx({"reresolve", "-at"});
  EXPECT_NE(r.out.find("//tester-ws/rel/f - copy from //depot/main/f\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(Read("rel/f"), "a\nB\nc\n");
}

TEST_F(Resolve, AutomaticModesTable) {
  // yours, mode -> the resolve line, the file afterwards.
  struct Case {
    const char* yours;
    const char* mode;
    const char* how;  // null: skipped
    const char* result;
  } cases[] = {
      {"a\nb\nc\nd\n", "-at", "copy from", "a\nB\nc\n"},
      {"a\nb\nc\nd\n", "-ay", "ignored", "a\nb\nc\nd\n"},
      {"a\nb\nc\n", "-am", "copy from", "a\nB\nc\n"},       // only theirs changed
      {"a\nb\nc\nd\n", "-am", "merge from", "a\nB\nc\nd\n"},
      {"a\nb2\nc\n", "-am", nullptr, "a\nb2\nc\n"},         // conflict: left alone
      {"a\nb\nc\n", "-as", "copy from", "a\nB\nc\n"},
      {"a\nb\nc\nd\n", "-as", nullptr, "a\nb\nc\nd\n"},     // both changed: not safe
      {"a\nb2\nc\n", "-af", "edit from",
       "a\n<<<< base: //depot/main/f#1\nb\n==== theirs: //depot/main/f#2\nB\n"
       "==== yours: //tester-ws/rel/f\nb2\n>>>> end\nc\n"},
  };
  Submit({{"main/f", "a\nb\nc\n"}, {"rel/f", "a\nb\nc\n"}});
  Submit({{"main/f", "a\nB\nc\n"}});
  Schedule("rel/f", 1, "main/f", 1, 2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " on " + c.yours);
    // Each case starts unresolved from its own yours.
    ASSERT_NO_FATAL_FAILURE(Schedule("rel/f", 1, "main/f", 1, 2, 1));
    Write("rel/f", c.yours);
    KxResult r = Kx({"resolve", c.mode});
    EXPECT_NE(r.out.find(Ws("rel/f") + " - merging //depot/main/f#2 using base //depot/main/f#1\n"),
              std::string::npos)
        << r.out;
    if (c.how)
      EXPECT_NE(r.out.find("//tester-ws/rel/f - " + std::string(c.how) + " //depot/main/f\n"),
                std::string::npos)
          << r.out << r.err;
    else
      EXPECT_NE(r.out.find("//tester-ws/rel/f - resolve skipped.\n"), std::string::npos)
          << r.out << r.err;
    EXPECT_EQ(Read("rel/f"), c.result);
    EXPECT_EQ(Kx({"resolved"}).out.find("rel/f - ") != std::string::npos, c.how != nullptr);
  }
}

// Two integrations into one file are merged one after the other, the
// second into the result of the first; a binary pair has no usable base
// for the merging modes but takes theirs with -at.
TEST_F(Resolve, RowsMergeInTurnAndBinaryNeedsTheirs) {
  Submit({{"main/f", "a\nb\nc\nd\n"}, {"dev/f", "a\nb\nc\nd\n"}, {"rel/f", "a\nb\nc\nd\n"},
          {"main/p", std::string("\0one", 4)}, {"rel/p", std::string("\0one", 4)}});
  Submit({{"main/f", "a\nB\nc\nd\n"}, {"dev/f", "a\nb\nc\nD\n"},
          {"main/p", std::string("\0two", 4)}});
  Schedule({{"rel/f", 1, "main/f", 1, 2, "main/f", 1},
            {"rel/f", 1, "dev/f", 1, 2, "dev/f", 1},
            {"rel/p", 1, "main/p", 1, 2, "main/p", 1}});
  KxResult r = Kx({"resolve", "-am"});
  EXPECT_NE(r.out.find("//tester-ws/rel/f - copy from //depot/dev/f\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("//tester-ws/rel/f - merge from //depot/main/f\n"), std::string::npos);
  EXPECT_EQ(Read("rel/f"), "a\nB\nc\nD\n");
  EXPECT_NE(r.out.find(Ws("rel/p") + " - binary/binary merge //depot/main/p#2\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("//tester-ws/rel/p - resolve skipped.\n"), std::string::npos);
  r = Kx({"resolve", "-at"});
  EXPECT_NE(r.out.find("//tester-ws/rel/p - copy from //depot/main/p\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(Read("rel/p"), std::string("\0two", 4));
}

// Many rows at once (more than the server keeps out at a time): every
// one resolved as its own texts say, two rows of one target merged in
// turn, a workspace file that is gone skipped, the others unaffected.
TEST_F(Resolve, ManyRowsOutAtOnce) {
  const int kFiles = 40;
  auto name = [](const char* dir, int i) { return std::string(dir) + "/f" + std::to_string(i); };
  std::vector<std::pair<std::string, std::string>> first, second;
  for (int i = 0; i < kFiles; i++) {
    first.push_back({name("main", i), "a\nb\nc\n"});
    first.push_back({name("rel", i), "a\nb\nc\n"});
    second.push_back({name("main", i), "a\nB" + std::to_string(i) + "\nc\n"});
  }
  first.push_back({"dev/f20", "a\nb\nc\n"});
  Submit(first);
  second.push_back({"dev/f20", "a\nb\nC\n"});
  Submit(second);
  std::vector<Integ> list;
  for (int i = 0; i < kFiles; i++) {
    list.push_back({name("rel", i), 1, name("main", i), 1, 2, name("main", i), 1});
    if (i == 20) list.push_back({"rel/f20", 1, "dev/f20", 1, 2, "dev/f20", 1});
  }
  Schedule(list);
  // Every third file has an edit of its own: a merge.
  for (int i = 0; i < kFiles; i += 3) Write(name("rel", i), "a\nb\nc\nmine\n");
  ASSERT_EQ(unlink(Ws("rel/f31").c_str()), 0) << Ws("rel/f31");
  KxResult r = Kx({"resolve", "-am"});
  for (int i = 0; i < kFiles; i++) {
    std::string b = "B" + std::to_string(i);
    if (i == 31) {
      EXPECT_NE(r.out.find("//tester-ws/rel/f31 - resolve skipped.\n"), std::string::npos) << r.out;
    } else if (i == 20) {
      EXPECT_EQ(Read("rel/f20"), "a\nB20\nC\n");
      // The dev row first, into the workspace file; then main's into that.
      EXPECT_NE(r.out.find("//tester-ws/rel/f20 - copy from //depot/dev/f20\n"), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("//tester-ws/rel/f20 - merge from //depot/main/f20\n"), std::string::npos)
          << r.out;
    } else {
      bool mine = i % 3 == 0;
      EXPECT_EQ(Read(name("rel", i)), "a\n" + b + "\nc\n" + (mine ? "mine\n" : "")) << i;
      EXPECT_NE(r.out.find("//tester-ws/" + name("rel", i) + " - " +
                           (mine ? "merge from" : "copy from") + " //depot/" + name("main", i) +
                           "\n"),
                std::string::npos)
          << i << r.out;
    }
  }
  KxResult done = Kx({"resolved"});
  size_t lines = 0;
  for (char ch : done.out) lines += ch == '\n';
  EXPECT_EQ(lines, (size_t)kFiles) << done.out;  // 41 rows, one skipped
}

// A peer that never answers holds a bounded number of rows out: the
// server sends sixteen requests and waits; each answer lets one more go.
TEST_F(Resolve, RowsOutAreBounded) {
  std::vector<std::pair<std::string, std::string>> first, second;
  std::vector<Integ> list;
  for (int i = 0; i < 30; i++) {
    std::string m = "main/f" + std::to_string(i), t = "rel/f" + std::to_string(i);
    first.push_back({m, "a\nb\n"});
    first.push_back({t, "a\nb\n"});
    second.push_back({m, "a\nB\n"});
    list.push_back({t, 1, m, 1, 2, m, 1});
  }
  Submit(first);
  Submit(second);
  Schedule(list);
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  WireVars vars = CallerVars();
  vars[1].second = server.Workspace();  // cwd
  c.Send("user-resolve", vars, {"-am"});
  // The requests that come before the server stops to wait.
  auto requests = [&](std::vector<std::string>* handles) {
    WireMsg m;
    while (c.Receive(&m, 1500)) {
      EXPECT_NE(m.func, "release");
      if (m.func == "flush1") {
        WireVars back;
        for (auto& [n, v] : m.vars)
          if (n != "func") back.emplace_back(n, v);
        c.Send("flush2", back);
      }
      if (m.func == "client-SendFile") handles->push_back(*m.Get("handle"));
    }
  };
  std::vector<std::string> out;
  requests(&out);
  ASSERT_EQ(out.size(), 16u);
  c.Send("dm-ResolvedFailed", {{"handle", out[3]}});
  std::vector<std::string> more;
  requests(&more);
  EXPECT_EQ(more.size(), 1u);
  // The same row again is no answer.
  c.Send("dm-ResolvedFailed", {{"handle", out[3]}});
  WireOutcome o = c.Collect();
  EXPECT_NE(o.AllText().find("Call-back refused"), std::string::npos) << o.AllText();
}

TEST_F(Resolve, SubmitRefusesAFileChangedAfterTheResolve) {
  TheirsChangesB("a\nb\nc\n");
  ASSERT_EQ(Kx({"resolve", "-at"}).status, 0);
  Write("rel/f", "a\nB\nc\nlater\n");
  KxResult r = Kx({"submit", "-d", "merge"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("//tester-ws/rel/f tampered with after resolve - edit or revert."),
            std::string::npos)
      << r.out << r.err;
  std::string refused = r.err;
  // Accepting yours as it is now lifts the check.
  r = Kx({"resolve", "-f", "-ay"});
  EXPECT_NE(r.out.find("//tester-ws/rel/f - ignored //depot/main/f\n"), std::string::npos);
  // The failed submit left its changelist pending.
  size_t at = refused.find("submit -c ");
  ASSERT_NE(at, std::string::npos) << refused;
  std::string change = refused.substr(at + 10, refused.find('\'', at) - at - 10);
  r = Kx({"submit", "-c", change});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/f"}).out, "a\nB\nc\nlater\n");
}

// An edit with the file's own later revisions to merge (as a workspace
// synced while the file was open leaves it): submit names the file once
// ("must resolve #2,#3"), and once resolved the merge is submitted.
TEST_F(Resolve, OwnRevisionsMustBeResolvedBeforeSubmit) {
  Submit({{"main/f", "a\nb\nc\n"}});
  Submit({{"main/f", "a\nB\nc\n"}});
  Submit({{"main/f", "a\nB\nc\nd\n"}});
  Schedule({{"main/f", 3, "main/f", 1, 3, "main/f", 1, 1}});
  Write("main/f", "x\nb\nc\n");
  KxResult r = Kx({"submit", "-d", "mine"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("//depot/main/f - must resolve #2,#3\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("must resolve //depot/main/f"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Merges still pending -- use 'resolve' to merge files."), std::string::npos)
      << r.err;
  ASSERT_EQ(Kx({"resolve", "-am"}).status, 0);
  EXPECT_EQ(Read("main/f"), "x\nB\nc\nd\n");
  size_t at = r.out.find("Submitting change ");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string change = r.out.substr(at + 18, r.out.find('.', at) - at - 18);
  r = Kx({"submit", "-c", change});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/main/f"}).out, "x\nB\nc\nd\n");
}

// Two people edit one file: the second to submit syncs, which keeps the
// opened file's content and schedules the revisions submitted meanwhile
// for resolve; after the merge the file is submitted, may still be
// edited, and no integration history is written for it.  The same road
// finishes an integrate -h (the target stayed at an older revision); an
// integration taken as a copy of its source before is then a merge.
class ResolveConcurrent : public TwoWorkspaceTest {
 protected:
  static void Ok(const KxResult& r) { ASSERT_EQ(r.status, 0) << r.out << r.err; }
  // main/f "a b c d" branched to rel/f (the other workspace has both).
  void Branched() {
    Write("main/f", "a\nb\nc\nd\n");
    Ok(Kx({"add", "main/f"}));
    Ok(Kx({"submit", "-d", "add"}));
    Ok(Kx({"integ", "//depot/main/...", "//depot/rel/..."}));
    Ok(Kx({"submit", "-d", "branch"}));
    Ok(Other({"sync"}));
  }
  void Submit(const std::string& file, const std::string& text) {
    Ok(Kx({"edit", file}));
    Write(file, text);
    Ok(Kx({"submit", "-d", file}));
  }
  void OtherSubmit(const std::string& file, const std::string& text) {
    Ok(Other({"edit", file}));
    WriteFile(otherDir + "/" + file, text);
    Ok(Other({"submit", "-d", file}));
  }
};

TEST_F(ResolveConcurrent, SyncSchedulesTheRevisionsSubmittedMeanwhile) {
  Write("f", "1\n2\n3\n");
  Ok(Kx({"add", "f"}));
  Ok(Kx({"submit", "-d", "add"}));
  Ok(Other({"sync"}));
  Ok(Other({"edit", "f"}));
  WriteFile(otherDir + "/f", "1\n2\n3\nother\n");
  Ok(Other({"submit", "-d", "other"}));
  Ok(Kx({"edit", "f"}));
  Write("f", "mine\n1\n2\n3\n");
  // -n tells what a sync would schedule, and changes nothing.
  EXPECT_EQ(Kx({"sync", "-n"}).out,
            "//depot/f#1 - is opened for edit - not changed\n//depot/f - must resolve #2\n");
  EXPECT_EQ(Kx({"opened"}).out, "//depot/f#1 - edit default change (text)\n");
  KxResult s = Kx({"sync"});
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("//depot/f#1 - is opened for edit - not changed"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("//depot/f - must resolve #2"), std::string::npos) << s.out;
  EXPECT_EQ(Read("f"), "mine\n1\n2\n3\n");
  EXPECT_EQ(Kx({"opened"}).out, "//depot/f#2 - edit default change (text)\n");
  // fstat shows what is still to resolve, and -Ru finds it.
  EXPECT_NE(Kx({"fstat", "-Ru", "f"}).out.find("... unresolved"), std::string::npos);
  EXPECT_EQ(Kx({"fstat", "-Rr", "f"}).err, "f - no such file(s).\n");
  // A second sync has nothing more to schedule.
  EXPECT_EQ(Kx({"sync", "f"}).out, "//depot/f#2 - is opened and not being changed\n");
  // Reverted keeping the file (-k) before the merge: the workspace holds
  // #1 with its change, and says so.
  EXPECT_EQ(Kx({"revert", "-k", "f"}).out, "//depot/f#1 - was edit, cleared\n");
  EXPECT_EQ(Kx({"have", "f"}).out.substr(0, 12), "//depot/f#1 ");
  EXPECT_EQ(Read("f"), "mine\n1\n2\n3\n");
  Ok(Kx({"edit", "f"}));
  Ok(Kx({"sync", "f"}));
  KxResult early = Kx({"submit", "-d", "mine"});
  EXPECT_NE(early.status, 0);
  EXPECT_NE(early.err.find("Merges still pending"), std::string::npos) << early.out << early.err;
  Ok(Kx({"resolve", "-am"}));
  EXPECT_EQ(Read("f"), "mine\n1\n2\n3\nother\n");
  std::string st = Kx({"fstat", "f"}).out;
  EXPECT_NE(st.find("... resolved"), std::string::npos) << st;
  EXPECT_EQ(st.find("... unresolved"), std::string::npos) << st;
  // Still the workspace's own change: it may be edited after the merge.
  Write("f", "mine\n1\n2\n3\nother\nmore\n");
  size_t at = early.out.find("Submitting change ");
  ASSERT_NE(at, std::string::npos) << early.out;
  std::string change = early.out.substr(at + 18, early.out.find('.', at) - at - 18);
  Ok(Kx({"submit", "-c", change}));
  EXPECT_EQ(Kx({"print", "-q", "//depot/f"}).out, "mine\n1\n2\n3\nother\nmore\n");
  EXPECT_EQ(Kx({"integrated", "//depot/f"}).err, "//depot/f - no file(s) integrated.\n");
}

TEST_F(ResolveConcurrent, IntegrateKeepingTheHaveRevisionIsFinishedBySync) {
  Branched();
  OtherSubmit("rel/f", "a\nb\nc\nD\n");
  Submit("main/f", "A\nb\nc\nd\n");
  // -h: rel/f stays at #1 while its head is #2.
  Ok(Kx({"integ", "-h", "//depot/main/f", "//depot/rel/f"}));
  Ok(Kx({"resolve", "-am"}));
  EXPECT_EQ(Read("rel/f"), "A\nb\nc\nd\n");
  KxResult s = Kx({"sync", "rel/f"});
  EXPECT_NE(s.out.find("//depot/rel/f - must resolve #2"), std::string::npos) << s.out << s.err;
  Ok(Kx({"resolve", "-am"}));
  EXPECT_EQ(Read("rel/f"), "A\nb\nc\nD\n");
  Ok(Kx({"submit", "-d", "merge"}));
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/f"}).out, "A\nb\nc\nD\n");
  EXPECT_EQ(Kx({"integrated", "//depot/rel/f"}).out,
            "//depot/rel/f#1 - branch from //depot/main/f#1\n"
            "//depot/rel/f#3 - merge from //depot/main/f#2\n");
  // rel's own change (#2) did not come from main: it is offered back.
  KxResult back = Kx({"integ", "-n", "//depot/rel/f", "//depot/main/f"});
  EXPECT_NE(back.out.find("//depot/main/f#2 - integrate from //depot/rel/f#2 "), std::string::npos)
      << back.out << back.err;
}

// Taking the file's own later revision whole (theirs) drops what an earlier
// integration brought in: that integration is to be resolved again.
TEST_F(ResolveConcurrent, TheirsOfTheOwnRevisionReopensTheIntegration) {
  Branched();
  Submit("main/f", "A\nb\nc\nd\n");
  Ok(Kx({"integ", "//depot/main/f", "//depot/rel/f"}));
  OtherSubmit("rel/f", "a\nb\nc\nD\n");
  Ok(Kx({"sync", "rel/f"}));
  Ok(Kx({"resolve", "-at"}));
  EXPECT_EQ(Read("rel/f"), "a\nb\nc\nD\n");
  KxResult sub = Kx({"submit", "-d", "merge"});
  EXPECT_NE(sub.status, 0);
  EXPECT_NE(sub.out.find("//depot/rel/f - must resolve //depot/main/f#2"), std::string::npos)
      << sub.out << sub.err;
  Ok(Kx({"resolve", "-am"}));
  EXPECT_EQ(Read("rel/f"), "A\nb\nc\nD\n");
}

TEST_F(Resolve, InteractiveSessionThroughStandardInput) {
  TheirsChangesB("a\nb\nc\nd\n");
  // An unknown answer gets the help, then the merge is accepted.
  KxResult r = Kx({"resolve"}, "what\nam\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("accept the merge"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kMerged), std::string::npos) << r.out;
  EXPECT_EQ(Read("rel/f"), "a\nB\nc\nd\n");

  // Skip, and the end of input, leave the file unresolved.
  ASSERT_NO_FATAL_FAILURE(Schedule("rel/f", 1, "main/f", 1, 2, 1));
  Write("rel/f", "a\nb2\nc\n");
  for (const char* input : {"s\n", ""}) {
    r = Kx({"resolve"}, input);
    EXPECT_NE(r.out.find("//tester-ws/rel/f - resolve skipped.\n"), std::string::npos) << r.out;
    EXPECT_EQ(Read("rel/f"), "a\nb2\nc\n");
  }
  // A merge with conflicts is not accepted as it is; diff shows base to
  // theirs; the editor (KXEDITOR) resolves the conflict and the edit is
  // accepted (an empty answer takes the suggestion).
  std::string editor = Script("editor.sh", "printf 'a\\nB2\\nc\\n' > \"$1\"");
  r = Kx({"resolve"}, "am\ndt\ne\n\n", {{"KXEDITOR", editor}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 conflict(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("> B"), std::string::npos) << r.out;  // the diff base -> theirs
  EXPECT_NE(r.out.find("//tester-ws/rel/f - edit from //depot/main/f\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(Read("rel/f"), "a\nB2\nc\n");

  // Without a terminal and without KXEDITOR no editor is started.
  ASSERT_NO_FATAL_FAILURE(Schedule("rel/f", 1, "main/f", 1, 2, 1));
  r = Kx({"resolve"}, "e\nay\n", {{"KXEDITOR", ""}, {"EDITOR", editor}});
  EXPECT_NE(r.err.find("No terminal to edit in"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("//tester-ws/rel/f - ignored //depot/main/f\n"), std::string::npos);
  EXPECT_EQ(Read("rel/f"), "a\nB2\nc\n");
}

// Killing kx while the editor of an interactive resolve runs ends the
// editor too and removes the file it was editing; the file stays
// unresolved.
TEST_F(Resolve, KilledDuringTheEditorLeavesNeitherEditorNorFile) {
  TheirsChangesB("a\nb2\nc\n");
  const std::string told = server.Dir() + "/editor.pid";
  // The editor says who it is and what it edits, then waits.
  std::string editor = Script("waiting-editor.sh", "echo \"$$ $1\" > " + told + ".tmp\nmv " + told +
                                                       ".tmp " + told + "\nexec sleep 300");
  WriteFile(server.Dir() + "/answers", "e\n");
  pid_t kx = server.StartKx({"resolve"}, {{"KXEDITOR", editor}}, "", server.Dir() + "/answers");
  ASSERT_GT(kx, 0);
  std::string said;
  for (int i = 0; i < 6000 && said.empty(); i++) {  // until the editor runs (a minute at most)
    if (access(told.c_str(), F_OK) == 0) said = ReadFile(told);
    else usleep(10000);
  }
  ASSERT_FALSE(said.empty()) << "the editor never started";
  pid_t editorPid = (pid_t)atol(said.c_str());
  std::string edited = said.substr(said.find(' ') + 1);
  while (!edited.empty() && edited.back() == '\n') edited.pop_back();
  ASSERT_GT(editorPid, 0) << said;
  ASSERT_EQ(access(edited.c_str(), F_OK), 0) << edited;

  EXPECT_NE(StopProgram(kx, SIGTERM), 0);
  // Gone, or a zombie nobody reaped yet (a signal's delivery takes a moment;
  // an editor left running would sleep on for minutes).
  auto gone = [&] {
    std::string stat = ReadFile("/proc/" + std::to_string(editorPid) + "/stat");
    size_t paren = stat.rfind(')');
    return kill(editorPid, 0) != 0 || (paren != std::string::npos && stat.size() > paren + 2 &&
                                       stat[paren + 2] == 'Z');
  };
  bool editorGone = gone();
  for (int i = 0; i < 1000 && !editorGone; i++) {  // ten seconds at most
    usleep(10000);
    editorGone = gone();
  }
  if (!editorGone) kill(editorPid, SIGKILL);  // not left behind by this test
  EXPECT_TRUE(editorGone) << "the editor outlived kx";
  EXPECT_NE(access(edited.c_str(), F_OK), 0) << edited << " was left behind";
  EXPECT_NE(Kx({"resolve", "-n"}).out.find("merging //depot/main/f#2"), std::string::npos);
}

// Rows the merging modes cannot merge are a two-way choice when the user
// answers: a binary pair scheduled by integrate takes theirs (no diff is
// offered for it) and is submitted as theirs.
TEST_F(Resolve, InteractiveBinaryRowTakesTheirs) {
  const std::string one("\0one", 4), two("\0two", 4);
  Submit({{"main/p", one}});
  ASSERT_EQ(Kx({"integrate", "//depot/main/...", "//depot/rel/..."}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "branch"}).status, 0);
  Submit({{"main/p", two}});
  KxResult r = Kx({"integrate", "//depot/main/...", "//depot/rel/..."});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // d is no answer for a binary file: the help, which names no diff.
  r = Kx({"resolve", Ws("rel/p")}, "d\nat\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(Ws("rel/p") + " - binary/binary merge //depot/main/p#2\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(Ws("rel/p") + ": accept at/ay, skip s, help ? [s]: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("accept theirs"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("diff"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("//tester-ws/rel/p - copy from //depot/main/p\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(Read("rel/p"), two);
  r = Kx({"submit", "-d", "merge"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/p"}).out, two);
}

// A baseless row (integrate -f of unrelated files): skip leaves it
// unresolved, d shows theirs -> yours, ay records "ignored".
TEST_F(Resolve, InteractiveBaselessRowSkipDiffYours) {
  Submit({{"main/f", "theirs\ncommon\n"}, {"rel/f", "yours\ncommon\n"}});
  KxResult r = Kx({"integrate", "-f", "//depot/main/f", "//depot/rel/f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  KxResult skipped = Kx({"resolve"}, "s\n");
  EXPECT_NE(skipped.out.find(Ws("rel/f") + " - merging //depot/main/f#1\n"), std::string::npos)
      << skipped.out;
  EXPECT_NE(skipped.out.find(Ws("rel/f") + ": accept at/ay, diff d, skip s, help ? [s]: "),
            std::string::npos)
      << skipped.out;
  EXPECT_NE(skipped.out.find("//tester-ws/rel/f - resolve skipped.\n"), std::string::npos)
      << skipped.out;
  EXPECT_EQ(skipped.status, 0) << skipped.err;  // as a skipped three-way merge
  EXPECT_NE(Kx({"resolved"}).err.find("No file(s) resolved."), std::string::npos);

  r = Kx({"resolve"}, "d\nay\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("< theirs\n---\n> yours\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("//tester-ws/rel/f - ignored //depot/main/f\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(Read("rel/f"), "yours\ncommon\n");
  EXPECT_EQ(Kx({"resolved"}).out, Ws("rel/f") + " - ignored //depot/main/f#1\n");
  // The merging modes still skip it.
  r = Kx({"resolve", "-f", "-am"});
  EXPECT_NE(r.out.find("//tester-ws/rel/f - resolve skipped.\n"), std::string::npos) << r.out;
}

// A raw-frame client answering a two-way row: a merge or an edit is no
// answer to it, and a "theirs" with a digest of the client's own making
// records the digest of what the server sent, so that a submit of the
// unchanged workspace file is refused.
TEST_F(Resolve, TwoWayRowRefusesForgedAnswers) {
  const std::string yours("\0one", 4);
  Submit({{"main/p", yours}, {"rel/p", yours}});
  Submit({{"main/p", std::string("\0two", 4)}});
  Schedule("rel/p", 1, "main/p", 1, 2, 1);
  // Starts an interactive resolve and reads up to the row's close.
  auto start = [&](WireClient* c, WireMsg* close) {
    ASSERT_TRUE(c->Handshake(server.Port()));
    WireVars vars = CallerVars();
    vars[1].second = server.Workspace();  // cwd
    c->Send("user-resolve", vars);
    WireMsg m;
    ASSERT_TRUE(c->Until("client-OpenMerge2", &m));
    EXPECT_EQ(*m.Get("theirName"), "//depot/main/p#2");
    ASSERT_TRUE(c->Until("client-CloseMerge", close));
    EXPECT_EQ(*close->Get("mergeConfirm"), "dm-ResolvedFile");
  };
  for (const char* answer : {"merged", "edit"}) {
    SCOPED_TRACE(answer);
    WireClient c;
    WireMsg close;
    ASSERT_NO_FATAL_FAILURE(start(&c, &close));
    c.Send("dm-ResolvedFile",
           {{"handle", *close.Get("handle")}, {"mergeHow", answer}, {"digest", Md5Digest(yours)}});
    WireOutcome o = c.Collect();
    EXPECT_NE(o.AllText().find("Call-back refused"), std::string::npos) << o.AllText();
    EXPECT_NE(Kx({"resolved"}).err.find("No file(s) resolved."), std::string::npos);
  }
  {
    WireClient c;
    WireMsg close;
    ASSERT_NO_FATAL_FAILURE(start(&c, &close));
    c.Send(
        "dm-ResolvedFile",
        {{"handle", *close.Get("handle")}, {"mergeHow", "theirs"}, {"digest", Md5Digest(yours)}});
    WireOutcome o = c.Collect();
    EXPECT_NE(o.AllText().find("//tester-ws/rel/p - copy from //depot/main/p"), std::string::npos)
        << o.AllText();
  }
  KxResult r = Kx({"submit", "-d", "not theirs"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("//tester-ws/rel/p tampered with after resolve - edit or revert."),
            std::string::npos)
      << r.out << r.err;
}

TEST_F(Resolve, UsageAndOldClients) {
  EXPECT_NE(Kx({"resolve", "-ax"}).err.find("Invalid option: -ax."), std::string::npos);
  EXPECT_NE(Kx({"resolve", "-d"}).err.find(
                "Usage: resolve [ -af -am -as -at -ay -f -n -o -t -v ] [ files... ]"),
            std::string::npos);
  // A client too old for -v and -as.
  for (auto [flag, text] : {std::pair{"-v", "Your client doesn't support the -v flag."},
                            {"-as", "Your client doesn't support the -as flag."}}) {
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    WireOutcome o = c.Command("user-resolve", CallerVars(), {flag}, {{"client", "5"}});
    EXPECT_NE(o.AllText().find(text), std::string::npos) << o.AllText();
  }
}

// A raw-frame client follows the resolve's merge exchange but names another
// file's revision in lbr-MergeFile3: a record the command never sent is
// refused as illegal usage, and nothing of that file is sent.
TEST_F(Resolve, ForgedMergeRecordRefused) {
  Submit({{"secret", "the secret\n"}});
  TheirsChangesB("a\nb\nc\nd\n");
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  WireVars vars = CallerVars();
  vars[1].second = server.Workspace();  // cwd
  c.Send("user-resolve", vars, {"-am"});
  WireMsg m;
  bool asked = false;
  std::string seen;
  while (c.Receive(&m)) {
    if (m.func == "flush1") {
      WireVars back;
      for (auto& [n, v] : m.vars)
        if (n != "func") back.emplace_back(n, v);
      c.Send("flush2", back);
    }
    if (m.func == "client-SendFile") {
      asked = true;
      break;
    }
    seen += m.Text() + "\n";
    ASSERT_NE(m.func, "release") << seen;
  }
  ASSERT_TRUE(asked);
  std::string rec = *m.Get("depotRec");
  // The same record with the secret file's archive in it.
  std::string forged = rec;
  size_t at = forged.find("@depot/main/f@");
  ASSERT_NE(at, std::string::npos) << rec;
  forged.replace(at, 14, "@depot/secret@");
  WireVars echo;
  for (auto& [n, v] : m.vars)
    if (n != "func" && n != "open" && n != "write" && n != "confirm" && n != "decline")
      echo.emplace_back(n, n == "depotRec" ? forged : v);
  c.Send("lbr-OpenMerge", echo);
  c.Send("lbr-WriteFile", {{"handle", *m.Get("handle")}, {"data", "a\nb\nc\nd\n"}});
  c.Send("lbr-MergeFile3", echo);
  WireOutcome o = c.Collect();
  std::string all = o.AllText();
  EXPECT_NE(all.find("Illegal command usage."), std::string::npos) << all;
  EXPECT_EQ(all.find("the secret"), std::string::npos) << all;
  for (const WireMsg& x : o.messages) EXPECT_NE(x.func, "client-WriteMerge");
  // Nothing was recorded.
  EXPECT_NE(Kx({"resolved"}).err.find("No file(s) resolved."), std::string::npos);
}

// Results are written in batches: a client that goes away in the middle
// of a resolve keeps what it answered before it went, and a row it never
// answered stays unresolved.
TEST_F(Resolve, ClientGoneKeepsTheAnsweredResults) {
  Submit({{"main/f", "a\nb\nc\n"}, {"main/g", "x\ny\n"}, {"rel/f", "a\nb\nc\n"},
          {"rel/g", "x\ny\n"}});
  Submit({{"main/f", "a\nB\nc\n"}, {"main/g", "x\nY\n"}});
  Schedule({{"rel/f", 1, "main/f", 1, 2, "main/f", 1}, {"rel/g", 1, "main/g", 1, 2, "main/g", 1}});
  {
    WireClient c;
    ASSERT_TRUE(c.Handshake(server.Port()));
    WireVars vars = CallerVars();
    vars[1].second = server.Workspace();  // cwd
    c.Send("user-resolve", vars, {"-at"});
    WireMsg m;
    int closes = 0;
    std::string seen;
    while (closes < 2 && c.Receive(&m)) {
      seen += m.Text() + "\n";
      ASSERT_NE(m.func, "release") << seen;
      if (m.func == "flush1") {
        WireVars back;
        for (auto& [n, v] : m.vars)
          if (n != "func") back.emplace_back(n, v);
        c.Send("flush2", back);
      }
      // The first file is taken; the second one's request goes unanswered.
      if (m.func == "client-CloseFile" && ++closes == 1)
        c.Send("dm-ResolvedFile", {{"handle", *m.Get("handle")}, {"mergeHow", "theirs"}});
    }
    ASSERT_EQ(closes, 2) << seen;
  }
  // The server notices the connection's end in its own time.
  std::string out;
  for (int i = 0; i < 100; i++) {
    out = Kx({"resolved"}).out;
    if (!out.empty()) break;
    usleep(20000);
  }
  EXPECT_EQ(out, Ws("rel/f") + " - copy from //depot/main/f#2\n");
  EXPECT_NE(Kx({"resolve", "-n"}).out.find(Ws("rel/g") + " - merging //depot/main/g#2"),
            std::string::npos);
}

// A line of development branched, both lines edited, the main line merged
// into the branch with -am and the branch merged back after another edit:
// where neither this merge nor git merge-file reports a conflict for the
// same three texts, the merged texts are the same.
TEST_F(Resolve, MergesMatchGitMergeFile) {
  if (KxdServer::Run({"git", "--version"}, "", {}, "").status != 0)
    GTEST_SKIP() << "git is not installed";
  std::mt19937 rng(17);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  int serial = 0;
  // One to three random line edits: a line replaced, deleted or inserted.
  auto edit = [&](const std::string& text) {
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
      size_t q = text.find('\n', p);
      lines.push_back(text.substr(p, q + 1 - p));
      p = q + 1;
    }
    for (int k = 1 + pick(3); k > 0; k--) {
      int at = pick((int)lines.size() + 1);
      std::string fresh = "new " + std::to_string(++serial) + "\n";
      int kind = at == (int)lines.size() ? 2 : pick(3);
      if (kind == 0) lines[at] = fresh;
      else if (kind == 1 && lines.size() > 1) lines.erase(lines.begin() + at);
      else lines.insert(lines.begin() + at, fresh);
    }
    std::string out;
    for (auto& l : lines) out += l;
    return out;
  };
  const int kFiles = 24;
  std::vector<std::string> base(kFiles), theirs(kFiles), yours(kFiles), names(kFiles);
  std::vector<std::pair<std::string, std::string>> branch, mainEdit, relEdit;
  for (int i = 0; i < kFiles; i++) {
    names[i] = "c" + std::to_string(i);
    for (int l = 0; l < 12; l++) base[i] += "line " + std::to_string(l) + "\n";
    theirs[i] = edit(base[i]);
    yours[i] = edit(base[i]);
    branch.push_back({"main/" + names[i], base[i]});
    mainEdit.push_back({"main/" + names[i], theirs[i]});
    relEdit.push_back({"rel/" + names[i], yours[i]});
  }
  Submit(branch);  // main#1
  auto integrate = [&](const char* from, const char* to) {
    KxResult r = Kx({"integrate", from, to});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  };
  integrate("//depot/main/...", "//depot/rel/...");
  KxResult branched = Kx({"submit", "-d", "branch"});  // rel#1
  ASSERT_EQ(branched.status, 0) << branched.out << branched.err;
  for (int i = 0; i < kFiles; i++) submitted_.insert("rel/" + names[i]);
  Submit(mainEdit);  // main#2
  Submit(relEdit);   // rel#2

  // git merge-file's result for three texts; false when it reports a
  // conflict.
  auto git = [&](const std::string& y, const std::string& b, const std::string& t,
                 std::string* merged) {
    std::string dir = server.Dir();
    KxdServer::WriteFile(dir + "/y", y);
    KxdServer::WriteFile(dir + "/b", b);
    KxdServer::WriteFile(dir + "/t", t);
    KxResult r = KxdServer::Run({"git", "merge-file", "-p", "y", "b", "t"}, "", {}, dir);
    *merged = r.out;
    return r.status == 0;
  };
  // Resolves every file with -am and compares; returns the comparisons.
  auto mergeAll = [&](const std::string& line, const std::vector<std::string>& y,
                      const std::vector<std::string>& b, const std::vector<std::string>& t,
                      std::vector<std::string>* result) {
    KxResult r = Kx({"resolve", "-am"});
    EXPECT_EQ(r.status, 0) << r.err;
    int compared = 0;
    for (int i = 0; i < kFiles; i++) {
      std::string file = line + "/" + names[i], expect;
      bool clean = git(y[i], b[i], t[i], &expect);
      bool ours = r.out.find("//tester-ws/" + file + " - resolve skipped.") == std::string::npos;
      (*result)[i] = Read(file);
      if (clean && ours) {
        EXPECT_EQ((*result)[i], expect) << file << "\nbase:\n" << b[i] << "theirs:\n" << t[i]
                                        << "yours:\n" << y[i];
        compared++;
      }
    }
    // Whatever conflicted keeps yours, so the line can be submitted.
    Kx({"resolve", "-ay"});
    KxResult sub = Kx({"submit", "-d", "merge into " + line});
    EXPECT_EQ(sub.status, 0) << sub.out << sub.err;
    return compared;
  };

  // The main line into the branch (integrate picks base main#1): theirs
  // main#2, yours rel#2.
  integrate("//depot/main/...", "//depot/rel/...");
  std::vector<std::string> merged(kFiles);
  int compared = mergeAll("rel", yours, base, theirs, &merged);
  EXPECT_GE(compared, kFiles / 4);

  // Another edit of the main line, then the branch merged back: the base
  // integrate picks is main#2 (what the branch took), theirs the branch's
  // merge (rel#3), yours main#3.
  std::vector<std::pair<std::string, std::string>> mainAgain;
  std::vector<std::string> main3(kFiles);
  for (int i = 0; i < kFiles; i++) {
    main3[i] = edit(theirs[i]);
    mainAgain.push_back({"main/" + names[i], main3[i]});
  }
  Submit(mainAgain);  // main#3
  integrate("//depot/rel/...", "//depot/main/...");
  std::vector<std::string> back(kFiles);
  compared = mergeAll("main", main3, theirs, merged, &back);
  EXPECT_GE(compared, kFiles / 4);
}

}  // namespace
