// Line ends of a workspace's text files (the LineEnd of its client form):
// kx writes text with the workspace's line ends and reads it back with LF
// ones for the server, whether it sends the file (submit, the upload of
// yours in a resolve) or compares it with the depot's content (diff,
// revert -a).  Binary files are never translated.  Two workspaces: tester's
// (whose LineEnd each test sets) and ann's with local line ends.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class LineEnd : public TwoWorkspaceTest {
 protected:
  static void Ok(const KxResult& r) { ASSERT_EQ(r.status, 0) << r.out << r.err; }
  std::string OtherRead(const std::string& name) { return ReadFile(otherDir + "/" + name); }
  void OtherWrite(const std::string& name, const std::string& text) {
    KxdServer::WriteWorkFile(otherDir + "/" + name, text);
  }
};

// Submit stores what the workspace holds with LF line ends, and sync (-f)
// writes it back as the workspace had it, for each line-end option.
TEST_F(LineEnd, SubmitStoresLfAndSyncWritesTheWorkspaceLineEnds) {
  struct Case {
    const char* mode;
    std::string workspace;  // written, submitted
    std::string depot;      // printed
    std::string synced;     // after sync -f
  } cases[] = {
      {"unix", "a\r\nb\n", "a\r\nb\n", "a\r\nb\n"},
      // A lone CR stays.
      {"win", "a\r\nb\rc\r\n", "a\nb\rc\n", "a\r\nb\rc\r\n"},
      {"mac", "a\rb\r", "a\nb\n", "a\rb\r"},
      // Read: CR LF and a lone CR end lines; written as the depot has it.
      {"share", "a\r\nb\rc\n", "a\nb\nc\n", "a\nb\nc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(server.SetWorkspaceField("LineEnd", c.mode));
    std::string name = std::string(c.mode) + ".txt";
    Write(name, c.workspace);
    Ok(Kx({"add", name}));
    Ok(Kx({"submit", "-d", c.mode}));
    EXPECT_EQ(Kx({"print", "-q", "//depot/" + name}).out, c.depot);
    Ok(Kx({"sync", "-f", name}));
    EXPECT_EQ(Read(name), c.synced);
  }
  // The digests the server computed are those of what it stored.
  KxResult v = Kx({"verify", "-q", "//depot/..."});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// A text file goes round between a win workspace and a local one without
// gaining a CR at each turn; a binary file keeps its CR LF bytes; diff and
// revert -a compare the win file as the depot holds it.
TEST_F(LineEnd, WinWorkspaceRoundTripDiffAndRevert) {
  ASSERT_TRUE(server.SetWorkspaceField("LineEnd", "win"));
  const std::string bin("x\r\n\0y\r\r\n", 8);
  Write("f.txt", "one\r\ntwo\r\n");
  Write("b.bin", bin);
  Ok(Kx({"add", "f.txt"}));
  Ok(Kx({"add", "-t", "binary", "b.bin"}));
  Ok(Kx({"submit", "-d", "from win"}));
  EXPECT_EQ(Kx({"print", "-q", "//depot/f.txt"}).out, "one\ntwo\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/b.bin"}).out, bin);

  Ok(Other({"sync"}));
  EXPECT_EQ(OtherRead("f.txt"), "one\ntwo\n");
  EXPECT_EQ(OtherRead("b.bin"), bin);
  Ok(Other({"edit", "f.txt"}));
  OtherWrite("f.txt", "one\ntwo\nthree\n");
  Ok(Other({"submit", "-d", "from local"}));

  Ok(Kx({"sync"}));
  EXPECT_EQ(Read("f.txt"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(Read("b.bin"), bin);

  // Opened and left as it is: diff -sr names it, revert -a takes it back.
  Ok(Kx({"edit", "f.txt", "b.bin"}));
  KxResult same = Kx({"diff", "-sr"});
  EXPECT_NE(same.out.find(Ws("f.txt") + "\n"), std::string::npos) << same.out << same.err;
  KxResult r = Kx({"revert", "-a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("//depot/f.txt#2 - was edit, reverted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("//depot/b.bin#1 - was edit, reverted"), std::string::npos) << r.out;
  // Changed: diff shows the changed line only.
  Ok(Kx({"edit", "f.txt"}));
  Write("f.txt", "one\r\ntwo\r\nTHREE\r\n");
  EXPECT_EQ(Kx({"diff", "f.txt"}).out,
            "==== //depot/f.txt#2 - " + Ws("f.txt") + "\n3c3\n< three\n---\n> THREE\n");
  Ok(Kx({"submit", "-d", "again"}));
  EXPECT_EQ(Kx({"print", "-q", "//depot/f.txt"}).out, "one\ntwo\nTHREE\n");
}

// resolve -am in a win workspace: a file changed only on the other side
// takes theirs, one changed on both is merged; both are written with CR LF
// and submitted as resolved (no "tampered with").
TEST_F(LineEnd, ResolveInAWinWorkspace) {
  ASSERT_TRUE(server.SetWorkspaceField("LineEnd", "win"));
  Write("main/f", "a\r\nb\r\nc\r\n");
  Write("main/g", "1\r\n2\r\n3\r\n");
  Ok(Kx({"add", "main/f", "main/g"}));
  Ok(Kx({"submit", "-d", "add"}));
  Ok(Kx({"integ", "//depot/main/...", "//depot/rel/..."}));
  Ok(Kx({"submit", "-d", "branch"}));
  EXPECT_EQ(Read("rel/f"), "a\r\nb\r\nc\r\n");

  Ok(Other({"sync"}));
  Ok(Other({"edit", "main/f", "main/g"}));
  OtherWrite("main/f", "a\nB\nc\n");
  OtherWrite("main/g", "1\n2\nTHREE\n");
  Ok(Other({"submit", "-d", "theirs"}));

  Ok(Kx({"sync"}));
  Ok(Kx({"integ", "//depot/main/...", "//depot/rel/..."}));
  Write("rel/g", "0\r\n1\r\n2\r\n3\r\n");
  KxResult r = Kx({"resolve", "-am"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(Ws("rel/f") + " - 1 theirs, 0 yours, 0 both, 0 conflicting\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("//tester-ws/rel/f - copy from //depot/main/f\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("//tester-ws/rel/g - merge from //depot/main/g\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(Read("rel/f"), "a\r\nB\r\nc\r\n");
  EXPECT_EQ(Read("rel/g"), "0\r\n1\r\n2\r\nTHREE\r\n");
  r = Kx({"submit", "-d", "merge"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/f"}).out, "a\nB\nc\n");
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/g"}).out, "0\n1\n2\nTHREE\n");
}


// An interactive edit in a win workspace: the editor sees the workspace's
// line ends, and what it writes back is taken as that workspace's text.
TEST_F(LineEnd, InteractiveEditInAWinWorkspace) {
  ASSERT_TRUE(server.SetWorkspaceField("LineEnd", "win"));
  Write("main/f", "a\r\nb\r\nc\r\n");
  Ok(Kx({"add", "main/f"}));
  Ok(Kx({"submit", "-d", "add"}));
  Ok(Kx({"integ", "//depot/main/...", "//depot/rel/..."}));
  Ok(Kx({"submit", "-d", "branch"}));
  Ok(Kx({"edit", "main/f"}));
  Write("main/f", "a\r\nBM\r\nc\r\n");
  Ok(Kx({"submit", "-d", "main"}));
  Ok(Kx({"integ", "//depot/main/...", "//depot/rel/..."}));
  Write("rel/f", "a\r\nBR\r\nc\r\n");
  // The editor checks it was given CR LF text, then writes its own.
  std::string editor = server.Script("edit.sh",
                                     "grep -q \"$(printf '\\r')$\" \"$1\" || exit 3\n"
                                     "printf 'a\\r\\nBY\\r\\nc\\r\\n' > \"$1\"\n");
  KxResult r = Kx({"resolve"}, "e\nae\n", {{"KXEDITOR", editor}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Read("rel/f"), "a\r\nBY\r\nc\r\n");
  Ok(Kx({"submit", "-d", "merge"}));
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/f"}).out, "a\nBY\nc\n");
}

}  // namespace
