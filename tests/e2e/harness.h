// End-to-end harness: a real kxd on a free loopback port with a temporary
// root, driven by the real kx client.
//
//   KxdServer server;                 // makes a fresh temporary directory
//   ASSERT_TRUE(server.Start());      // kxd -r <root> -p 127.0.0.1:<port> -L <log>
//   KxResult r = server.Kx({"info"});  // runs kx, waits, captures everything
//   EXPECT_EQ(r.status, 0) << r.err;
//
// The server runs with its root in <tmp>/root and its log in <tmp>/kxd.log
// (read with ServerLog()).  kx runs with KXPORT, KXUSER ("tester") and
// KXCLIENT ("tester-ws") set, in <tmp>/ws unless another directory is given.
// Stop() (also run by the destructor) sends SIGTERM, waits for the server
// (SIGKILL after 10 seconds) and the temporary directory is removed.  The
// binaries come from KX_BINARY_DIR: src/server/kxd and client/kx.
// When the tests run as root, kxd (started here or through Run) runs as
// the unprivileged user of tests/common/server_user.h, owning the temporary
// directory; kx keeps running as the invoking user.
//
// Workspaces: MakeWorkspace() stores the client form kx proposes (client -o
// read back by client -i), for the default workspace or, with other
// settings and directory, for another, and with a WorkspaceSpec its View,
// Root or other fields replaced; SetWorkspaceField changes one field of a
// stored workspace; WorkspaceForm gives such a form without storing it (for
// a test that expects the save to fail).  WriteWorkFile(path, text) writes
// a file of a workspace, making its directories and making writable a file
// kx left read-only; Write(name, text) does so in Workspace().  All fail
// the test when something goes wrong.
//
// StartKx runs kx in the background (as Kx would, output discarded), for a
// test that kills it midway; StopProgram (tests/common) ends and reaps it.
//
// KxdTest is a GoogleTest fixture that starts a server in SetUp;
// WorkspaceTest also stores the default workspace.
//
// For the offline runs of the database tests: Kxd(args) runs kxd without a
// server (-jc, -jd, -jr, -xv ...), FreshDir makes an empty directory for a
// rebuilt root, ReplayInto rebuilds one from a checkpoint and journals and
// DumpOf gives a root's tables as a dump (WithoutMarkers of tests/common
// drops the transaction markers of a dump so that a live and a rebuilt one
// compare).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_program.h"
#include "common/testdir.h"
#include "common/testfile.h"

using KxResult = ProgramResult;

// What a workspace form holds beyond what kx proposes: each part left
// empty keeps the proposed (or stored) value.
struct WorkspaceSpec {
  std::vector<std::string> view = {};              // the View's lines
  std::string root = {};                           // Root
  std::map<std::string, std::string> fields = {};  // other one-line fields by name
};

class KxdServer {
 public:
  KxdServer();
  ~KxdServer();
  KxdServer(const KxdServer&) = delete;
  KxdServer& operator=(const KxdServer&) = delete;

  // Starts kxd with extra flags (after -r, -p and -L); false (with the
  // reason in StartError()) when it did not come up within 10 seconds.
  // It returns once the server is idle, with no child.
  bool Start(const std::vector<std::string>& extraArgs = {},
             const std::map<std::string, std::string>& env = {});
  void Stop();
  bool Running() const { return kxd_.Running(); }
  pid_t Pid() const { return kxd_.Pid(); }
  int Port() const { return kxd_.Port(); }
  std::string PortText() const;  // "127.0.0.1:<port>"
  const std::string& Dir() const { return dir_; }
  std::string Root() const { return dir_ + "/root"; }
  std::string Workspace() const { return dir_ + "/ws"; }
  std::string ServerLog() const;
  const std::string& StartError() const { return startError_; }

  // Runs kx with arguments, standard input text and extra environment
  // (a value overrides the defaults; an empty value unsets the variable).
  KxResult Kx(const std::vector<std::string>& args, const std::string& input = "",
              const std::map<std::string, std::string>& env = {},
              const std::string& cwd = "");

  // Starts kx as Kx would (its output discarded, standard input read from
  // inPath) without waiting for it; its process id, or -1 (and a test
  // failure).
  pid_t StartKx(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
                const std::string& inPath = "/dev/null");

  // Stores the workspace kx proposes ("client -o", the stored form for a
  // workspace that exists) with the spec's parts in place, read back by
  // "client -i"; both run with env and in cwd as Kx does.  False (and a
  // test failure with kx's output) when either fails.
  bool MakeWorkspace(const std::map<std::string, std::string>& env = {},
                     const std::string& cwd = "", const WorkspaceSpec& spec = {});
  // The same with one field of the form changed.
  bool SetWorkspaceField(const std::string& field, const std::string& value,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& cwd = "") {
    return MakeWorkspace(env, cwd, {.fields = {{field, value}}});
  }
  // The form MakeWorkspace would store; empty (and a test failure) when
  // "client -o" fails.
  std::string WorkspaceForm(const std::map<std::string, std::string>& env = {},
                            const std::string& cwd = "", const WorkspaceSpec& spec = {});
  // Loads journal text (rows, and the marker that ends their transaction)
  // into the tables of Root() with journalling off, through the file
  // `name` in Dir(); false (and a test failure) when kxd fails.
  bool LoadJournal(const std::string& text, const std::string& name = "load.jnl");
  // A shell script `name` (the lines of body after "#!/bin/sh") in Dir(),
  // executable; its path.
  std::string Script(const std::string& name, const std::string& body);
  // Writes `name` in Workspace() as WriteWorkFile does.
  void Write(const std::string& name, const std::string& text) {
    WriteWorkFile(Workspace() + "/" + name, text);
  }

  // Runs any program as RunProgram does (absolute path or looked up in
  // PATH); kxd runs as the server user.
  static KxResult Run(const std::vector<std::string>& argv, const std::string& input,
                      const std::map<std::string, std::string>& env, const std::string& cwd,
                      int timeoutSeconds = 60);

  static std::string KxdPath() { return KxdProgram(); }
  static std::string KxPath() { return KxProgram(); }
  static std::string ReadFile(const std::string& path) { return ::ReadFile(path); }
  static void WriteFile(const std::string& path, const std::string& text) { ::WriteFile(path, text); }
  // Writes a file of a workspace: its directories are made and a file kx
  // left read-only is made writable (0644) first.
  static void WriteWorkFile(const std::string& path, const std::string& text);

 private:
  TestDir tmp_{"kxe2e"};
  std::string dir_;
  KxdProcess kxd_;
  std::string startError_;

  // The environment kx runs with: the server's port, a user and a
  // workspace, overridden by env.
  std::map<std::string, std::string> KxEnv(const std::map<std::string, std::string>& env) const;
};

// Runs kxd with `args` (RunKxd: as the server user when the tests run as
// root) and waits up to `timeoutSeconds`.
inline KxResult Kxd(const std::vector<std::string>& args, int timeoutSeconds = 300) {
  return RunKxd(args, {}, "", timeoutSeconds);
}
// Makes `path` an empty directory (removing whatever was there); a failure
// fails the test.
void FreshDir(const std::string& path);
// The change number a submit reports ("Change N submitted.", or "Change M
// renamed change N and submitted."); 0 when it reports none.
long SubmittedChange(const std::string& out);
// Replays `files` (a checkpoint, then journals) with journalling off into
// `root`, made empty first; kxd's result.  A failed replay fails the test.
// The restore's exit status is expectedStatus: 0 when every file replays
// whole, 1 when one is skipped or the last ends in an unfinished
// transaction (what a killed writer leaves).
KxResult ReplayInto(const std::string& root, const std::vector<std::string>& files,
                    int expectedStatus = 0);
// The tables of `root` as a dump (kxd -jd into the file `name` there); a
// failed dump fails the test.
std::string DumpOf(const std::string& root, const std::string& name = "dump.txt");
// The tables of `root` (no server running on it) agree pairwise: "kxd
// -xx" finds nothing and leaves an empty jnl.fix.  Failures fail the test.
void ExpectConsistent(const std::string& root);
// For a stopped server: its tables pass "kxd -xv" without problems and
// the consistency check (ExpectConsistent), and checkpoint.1 with the
// journal after it, replayed into <Dir()>/fresh, give the same tables.
// Failures fail the test.  The live dump.
std::string ExpectVerifiedAndRebuilt(const KxdServer& server);

class KxdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start()) << server.StartError();
  }
  KxResult Kx(const std::vector<std::string>& args, const std::string& input = "",
              const std::map<std::string, std::string>& env = {}) {
    return server.Kx(args, input, env);
  }
  bool MakeWorkspace() { return server.MakeWorkspace(); }
  // A file of the workspace: its path, its text, and writing it.
  std::string Ws(const std::string& name) const { return server.Workspace() + "/" + name; }
  std::string Read(const std::string& name) const { return ReadFile(Ws(name)); }
  // Whether the workspace file's owner may write it (by its mode: the
  // suite may run as root, for whom access() grants everything).
  bool Writable(const std::string& name) const {
    struct stat st;
    return stat(Ws(name).c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
  }
  void Write(const std::string& name, const std::string& text) { server.Write(name, text); }
  std::string Script(const std::string& name, const std::string& body) {
    return server.Script(name, body);
  }
  KxdServer server;
};

class WorkspaceTest : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(MakeWorkspace());
  }
};

// Two workspaces of two users: tester's tester-ws in the harness's
// directory, and ann's other-ws in <Dir()>/other, run through Other().
class TwoWorkspaceTest : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(MakeWorkspace());
    otherDir = server.Dir() + "/other";
    MakeDirs(otherDir);
    ASSERT_TRUE(server.MakeWorkspace(OtherEnv(), otherDir));
  }
  KxResult Other(const std::vector<std::string>& args, const std::string& input = "") {
    return server.Kx(args, input, OtherEnv(), otherDir);
  }
  static std::map<std::string, std::string> OtherEnv() {
    return {{"KXCLIENT", "other-ws"}, {"KXUSER", "ann"}};
  }
  std::string otherDir;
};
