// A submit whose server is stopped by SIGTERM part-way: kx names the
// changelist left pending and how to finish it.
//
// A submit whose serving process is killed while a file's content is still
// arriving: the archive's temporary (written beside the archive as the
// content comes) does not stay in the depot, whether the server reaps the
// killed child or the whole server was killed and the restarted one
// clears up; the changelist stays pending and submits afterwards.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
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
    ASSERT_TRUE(WaitLong([&] { return (kids = ChildrenOf(server.Pid())).size() == 1; }));
    pid_t child = kids[0];
    // Half of the file arrives; the rest never does.
    w.Send("user-submit", caller, {"-c", "1"});
    WireMsg m;
    // (A loaded machine may take its time: only a hang fails.)
    ASSERT_TRUE(w.Until("client-SendFile", &m, 300000));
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
    ASSERT_TRUE(WaitLong([&] { return !TemporariesUnder(depot).empty(); }));
    if (c.wholeServer) {
      ASSERT_EQ(kill(server.Pid(), SIGKILL), 0);
      ASSERT_TRUE(WaitLong([&] { return ProcessDead(server.Pid()); }));
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    if (c.wholeServer) {
      // Nobody cleared up for the orphan: its temporary is still there
      // when the server starts again.
      ASSERT_TRUE(WaitLong([&] { return !ProcessExists(child); }));
      EXPECT_NE(TemporariesUnder(depot), "");
      server.Stop();
      ASSERT_TRUE(server.Start({}, {{"TEMP", temp}})) << server.StartError();
    }
    w.Close();
    // The server removes them once it has reaped the child (or at its
    // start): no later event shows it, so the wait is long enough for any
    // load.
    EXPECT_TRUE(WaitLong([&] { return TemporariesUnder(depot).empty(); }))
        << TemporariesUnder(depot);
    // Nor does anything of the child's stay in the temporary directory.
    EXPECT_TRUE(WaitLong([&] { return TemporariesUnder(temp).empty(); })) << TemporariesUnder(temp);
    EXPECT_EQ(Kx({"opened"}).out, "//depot/big.bin#1 - add change 1 (ubinary) *locked*\n");
    EXPECT_EQ(Kx({"files", "//depot/..."}).err, "//depot/... - no such file(s).\n");
  }
  KxResult sub = Kx({"submit", "-c", "1"});
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n") << sub.err;
  EXPECT_EQ(Kx({"print", "-q", "//depot/big.bin"}).out, content);
  EXPECT_EQ(TemporariesUnder(server.Root()), "");
}

// The server is stopped (SIGTERM) while a submit waits in a trigger: at
// the change-submit trigger kx has only been told "Submitting change N.",
// at the change-content trigger the content went and the commit was
// asked for.  kx says which change was cut off and how to finish it; the
// change is still pending, and "submit -c N" submits it once the server
// runs again.
TEST_F(SubmitKilled, SigtermNamesTheChangeLeftPending) {
  const std::string reached = server.Dir() + "/reached";
  // Holds the submit until the serving process is gone.
  std::string hold =
      Script("hold.sh", "touch " + reached +
                            "\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n"
                            "exit 1\n");
  struct Case {
    const char* trigger;
    const char* file;
  };
  const Case cases[] = {{"change-submit", "a.txt"}, {"change-content", "b.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    unlink(reached.c_str());
    ASSERT_EQ(Kx({"triggers", "-i"},
                 std::string("Triggers:\n\thold ") + c.trigger + " //depot/... \"" + hold + "\"\n")
                  .status,
              0);
    Write(c.file, "content\n");
    ASSERT_EQ(Kx({"add", c.file}).status, 0);
    KxResult sub;
    std::thread t([&] { sub = Kx({"submit", "-d", "cut off"}); });
    bool held = WaitLong([&] { return Exists(reached); });
    if (held) {
      EXPECT_EQ(kill(server.Pid(), SIGTERM), 0);
    }
    t.join();
    ASSERT_TRUE(held) << sub.out << sub.err;
    EXPECT_NE(sub.status, 0);
    ASSERT_EQ(sub.out.rfind("Submitting change ", 0), 0u) << sub.out << sub.err;
    std::string n = sub.out.substr(18, sub.out.find('.') - 18);
    EXPECT_NE(sub.err.find("The submit of change " + n +
                           " was cut off: the change is left "
                           "pending unless it was committed before the connection ended. 'kx "
                           "describe -s " +
                           n + "' tells which; 'kx submit -c " + n + "' finishes a pending one.\n"),
              std::string::npos)
        << sub.err;
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.StartError();
    ASSERT_EQ(Kx({"triggers", "-i"}, "Triggers:\n").status, 0);
    EXPECT_NE(Kx({"changes", "-s", "pending"}).out.find("Change " + n + " "), std::string::npos);
    KxResult fin = Kx({"submit", "-c", n});
    EXPECT_EQ(fin.out, "Submitting change " + n + ".\nChange " + n + " submitted.\n") << fin.err;
  }
}

}  // namespace
