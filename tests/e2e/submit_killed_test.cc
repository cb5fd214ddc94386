// A submit whose serving process is killed while a file's content is still
// arriving: the archive's temporary (written beside the archive as the
// content comes) does not stay in the depot, whether the server reaps the
// killed child or the whole server was killed and the restarted one
// clears up; the changelist stays pending and submits afterwards.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/server_wire.h"
#include "harness.h"
#include "processes.h"

namespace {

using SubmitKilled = WorkspaceTest;

// The files named "tmp.*" under dir, one per line.
std::string TemporariesUnder(const std::string& dir) {
  std::string names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind("tmp.", 0) == 0) names += it->path().string() + "\n";
  return names;
}

TEST_F(SubmitKilled, ArchiveTemporaryOfATransferIsRemoved) {
  // The server's temporary directory is one the test can look into.
  std::string temp = server.Dir() + "/temp";
  MakeDirs(temp, 0700);
  server.Stop();
  ASSERT_TRUE(server.Start({}, {{"TEMP", temp}})) << server.StartError();
  // A large file kept as a full copy: its archive file is written, under a
  // temporary name beside it, as the content arrives.
  std::string content;
  for (int i = 0; content.size() < (4u << 20); i++) content += "line " + std::to_string(i) + "\n";
  Write("big.bin", content);
  ASSERT_EQ(Kx({"add", "-t", "binary+F", "big.bin"}).status, 0);
  std::string form = ReplaceFirst(Kx({"change", "-o"}).out, "<enter description here>", "big");
  ASSERT_EQ(Kx({"change", "-i"}, form).out, "Change 1 created with 1 open file(s).\n");

  struct Case {
    const char* name;
    bool wholeServer;  // the server is killed too, and started again
  };
  const Case cases[] = {{"the child alone is killed", false},
                        {"the whole server is killed", true}};
  WireVars caller = CallerVars();
  for (auto& [n, v] : caller)
    if (n == "cwd") v = server.Workspace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireClient w;
    ASSERT_TRUE(w.Handshake(server.Port()));
    std::vector<pid_t> kids;
    ASSERT_TRUE(WaitFor([&] { return (kids = ChildrenOf(server.Pid())).size() == 1; }));
    pid_t child = kids[0];
    // Half of the file arrives; the rest never does.
    w.Send("user-submit", caller, {"-c", "1"});
    WireMsg m;
    ASSERT_TRUE(w.Until("client-SendFile", &m));
    ASSERT_NE(m.Get("handle"), nullptr);
    WireVars open = caller, write = caller;
    open.insert(open.end(), {{"handle", *m.Get("handle")}, {"submitIndex", "0"}});
    w.Send("dm-LbrOpen", open);
    const size_t piece = 64 << 10;
    for (size_t off = 0; off < content.size() / 2; off += piece) {
      WireVars v = write;
      v.insert(v.end(), {{"handle", *m.Get("handle")}, {"data", content.substr(off, piece)}});
      w.Send("lbr-WriteFile", v);
    }
    std::string depot = server.Root() + "/depot";
    ASSERT_TRUE(WaitFor([&] { return !TemporariesUnder(depot).empty(); }));
    if (c.wholeServer) {
      ASSERT_EQ(kill(server.Pid(), SIGKILL), 0);
      ASSERT_TRUE(WaitFor([&] { return ProcessDead(server.Pid()); }));
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    if (c.wholeServer) {
      // Nobody cleared up for the orphan: its temporary is still there
      // when the server starts again.
      ASSERT_TRUE(WaitFor([&] { return !ProcessExists(child); }));
      EXPECT_NE(TemporariesUnder(depot), "");
      server.Stop();
      ASSERT_TRUE(server.Start({}, {{"TEMP", temp}})) << server.StartError();
    }
    w.Close();
    EXPECT_TRUE(WaitFor([&] { return TemporariesUnder(depot).empty(); })) << TemporariesUnder(depot);
    // Nor does anything of the child's stay in the temporary directory.
    EXPECT_TRUE(WaitFor([&] { return TemporariesUnder(temp).empty(); })) << TemporariesUnder(temp);
    EXPECT_EQ(Kx({"opened"}).out, "//depot/big.bin#1 - add change 1 (ubinary) *locked*\n");
    EXPECT_EQ(Kx({"files", "//depot/..."}).err, "//depot/... - no such file(s).\n");
  }
  KxResult sub = Kx({"submit", "-c", "1"});
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n") << sub.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/big.bin"}).out, content);
  EXPECT_EQ(TemporariesUnder(server.Root()), "");
}

}  // namespace
