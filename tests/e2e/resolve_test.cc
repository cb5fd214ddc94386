// Resolve through kx: the automatic modes (-at, -ay, -am, -af, -as), the
// preview, re-resolving, the interactive session driven through standard
// input (accept, edit with KXEDITOR, skip, end of input), resolved, and
// submit refusing a file changed after the resolve; a raw-frame client
// cannot have another revision merged under a resolve.
//
// Pending integrations are scheduled here the way integrate records them:
// the target opened for integrate (db.working) with its db.resolve and
// db.integ rows, loaded by a journal replay.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "harness.h"
#include "server_wire.h"

namespace {

const char kZeros[] = "00000000000000000000000000000000";

class Resolve : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    ASSERT_EQ(Kx({"client", "-i"}, Kx({"client", "-o"}).out).status, 0);
  }
  std::string Ws(const std::string& name) { return server.Workspace() + "/" + name; }
  std::string Read(const std::string& name) { return KxdServer::ReadFile(Ws(name)); }
  void Write(const std::string& name, const std::string& text) {
    std::string path = Ws(name);
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    chmod(path.c_str(), 0644);
    KxdServer::WriteFile(path, text);
  }
  // Submits each file's text as its next revision.
  void Submit(const std::vector<std::pair<std::string, std::string>>& files) {
    for (auto& [name, text] : files) {
      bool exists = submitted_.count(name) > 0;
      KxResult open = exists ? KxResult{0, "", ""} : KxResult{};
      if (exists) open = Kx({"edit", Ws(name)});
      Write(name, text);
      if (!exists) open = Kx({"add", Ws(name)});
      ASSERT_EQ(open.status, 0) << open.err;
      submitted_.insert(name);
    }
    KxResult r = Kx({"submit", "-d", "change"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Schedules the integration of //depot/<from> revisions (startRev,
  // endRev] into the workspace's <to> (at its revision toRev) with base
  // //depot/<from>#baseRev, as integrate records it, and makes the
  // workspace file writable.
  void Schedule(const std::string& to, int toRev, const std::string& from, int startRev,
                int endRev, int baseRev) {
    std::string cfile = "@//tester-ws/" + to + "@";
    std::string jnl;
    jnl += "@pv@ 7 @db.working@ " + cfile + " @//depot/" + to + "@ @tester-ws@ @tester@ " +
           std::to_string(toRev) + " " + std::to_string(toRev) + " 0 0 4 0 0 0 " + kZeros +
           " 0 0 0 \n";
    jnl += "@pv@ 0 @db.resolve@ " + cfile + " @//depot/" + from + "@ " +
           std::to_string(startRev) + " " + std::to_string(endRev) + " " +
           std::to_string(toRev) + " " + std::to_string(toRev) + " 0 0 @//depot/" + from +
           "@ " + std::to_string(baseRev) + " \n";
    jnl += "@pv@ 0 @db.integ@ " + cfile + " @//depot/" + from + "@ " + std::to_string(startRev) +
           " " + std::to_string(endRev) + " " + std::to_string(toRev) + " 0 0 0 0 \n";
    jnl += "@ex@ 1 1 \n";
    std::string file = server.Dir() + "/integ.jnl";
    KxdServer::WriteFile(file, jnl);
    KxResult r = KxdServer::Run(
        {KxdServer::KxdPath(), "-r", server.Root(), "-J", "off", "-jr", file}, "", {}, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    chmod(Ws(to).c_str(), 0644);
  }
  // main/f: base "a b c", theirs changes b; rel/f starts as the base and is
  // opened with the integration of main/f#2 pending.
  void TheirsChangesB(const std::string& yours) {
    Submit({{"main/f", "a\nb\nc\n"}, {"rel/f", "a\nb\nc\n"}});
    Submit({{"main/f", "a\nB\nc\n"}});
    Schedule("rel/f", 1, "main/f", 1, 2, 1);
    Write("rel/f", yours);
  }
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = server.Dir() + "/" + name;
    KxdServer::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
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
// file's revision in lbr-MergeFile3: refused, and nothing of that file is
// sent.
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
  EXPECT_NE(all.find("Call-back refused"), std::string::npos) << all;
  EXPECT_EQ(all.find("the secret"), std::string::npos) << all;
  for (const WireMsg& x : o.messages) EXPECT_NE(x.func, "client-WriteMerge");
  // Nothing was recorded.
  EXPECT_NE(Kx({"resolved"}).err.find("No file(s) resolved."), std::string::npos);
}

}  // namespace
