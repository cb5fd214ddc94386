// Faults of the system under the real kxd, injected at the system-call
// level: a random source that fails (through a preloaded library) and a
// standard output that cannot be written (/dev/full).
//
// Random bytes make the server's secret and each connection's key: when
// the source fails, the server does not start, and a connection serves no
// command, each with a message that says why (never bytes from a weaker
// source, never a silent death).  The messages kxd prints on standard
// output are written with their failures checked: an offline operation
// whose messages cannot be written fails; the server's start and stop
// banners are logged as failed and the service goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/run_program.h"
#include "common/server_user.h"
#include "common/server_wire.h"
#include "harness.h"

namespace {

// The environment that preloads the fault library, armed while `trigger`
// exists.
EnvChanges FaultEnv(const std::string& trigger) {
  // (A sanitizer build's runtime would refuse a library loaded before it.)
  return {{"LD_PRELOAD", ServerUserProgram(KX_JOURNAL_FAULT_SHIM)},
          {"KX_FAULT_JOURNAL", trigger},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

TEST(ServerFaults, AFailingRandomSourceRefusesTheServerOrTheConnection) {
  KxdServer server;
  std::string trigger = server.Dir() + "/random-fault";
  WriteFile(trigger, "EIO getrandom");
  // The secret cannot be made: the server does not start, and says why.
  ProgramResult start =
      RunKxd({"-r", server.Root(), "-p", "127.0.0.1:" + std::to_string(FreeLoopbackPort())},
             FaultEnv(trigger), "", 60);
  EXPECT_EQ(start.status, 255) << start.err;
  EXPECT_NE(start.err.find("The server cannot start: the system's random source failed, and its "
                           "secret cannot be made without it."),
            std::string::npos)
      << start.err;
  EXPECT_NE(start.err.find("getrandom"), std::string::npos) << start.err;

  // Started while the source works, then the source fails: a connection
  // is refused with the reason, and the server serves on once it is back.
  ASSERT_EQ(unlink(trigger.c_str()), 0);
  ASSERT_TRUE(server.Start({}, FaultEnv(trigger))) << server.StartError();
  ASSERT_EQ(server.Kx({"counter", "before", "1"}).status, 0);
  WriteFile(trigger, "EIO getrandom");
  KxResult refused = server.Kx({"counter", "during", "2"});
  ASSERT_EQ(unlink(trigger.c_str()), 0);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("Connection refused: the server's random source failed, and the "
                             "connection's key cannot be made without it."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("Partner exited unexpectedly"), std::string::npos) << refused.err;
  EXPECT_NE(server.ServerLog().find("connection's key cannot be made"), std::string::npos)
      << server.ServerLog();
  EXPECT_EQ(server.Kx({"counter", "during"}).out, "0\n");
  EXPECT_EQ(server.Kx({"counter", "after", "3"}).out, "Counter after set.\n");
}

// kxd run as the server user with standard output on /dev/full (every
// write fails: no space left on the device); its status and what it wrote
// on standard error.
ProgramResult KxdOnFullOutput(const KxdServer& server, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KxdProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string errPath = server.Dir() + "/kxd-full.err";
  unlink(errPath.c_str());
  ProgramResult r;
  pid_t pid = StartProgram(argv, {{"KXROOT", ""}, {"KXJOURNAL", ""}, {"KXLOG", ""}}, server.Root(),
                           true, "/dev/null", "/dev/full", errPath);
  if (pid < 0) return r;
  r.status = WaitProgram(pid, 120);
  r.err = ReadFile(errPath);
  return r;
}

TEST(ServerFaults, OfflineMessagesThatCannotBeWrittenFailTheOperation) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  ASSERT_EQ(server.Kx({"counter", "kept", "7"}).status, 0);
  server.Stop();
  const std::string full = "write: standard output";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"-V"}},
      {{"-h"}},
      {{"-r", server.Root(), "-jd", "dump"}},
      {{"-r", server.Root(), "-jc"}},
      {{"-r", server.Root(), "-xv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() > 1 ? 2 : 0]);
    ProgramResult r = KxdOnFullOutput(server, c.args);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
  }
  // The checkpoint stopped at its first message: no checkpoint, the
  // journal counter as it was.
  EXPECT_FALSE(Exists(server.Root() + "/checkpoint.1"));
  ProgramResult jc = RunKxd({"-r", server.Root(), "-jc"});
  EXPECT_EQ(jc.status, 0) << jc.err;
  EXPECT_NE(jc.out.find("Checkpointing to checkpoint.1..."), std::string::npos) << jc.out;
}

TEST(ServerFaults, BannersThatCannotBeWrittenAreLoggedAndTheServerServes) {
  KxdServer server;
  KxdProcess kxd;
  std::string log = server.Dir() + "/banner.log";
  ASSERT_TRUE(kxd.Start({"-r", server.Root(), "-L", log}, {}, "/dev/full")) << kxd.Error();
  const std::string full = "write: standard output";
  // The new database's announcement and the start banner.
  EXPECT_EQ(Count(ReadFile(log), full), 2u) << ReadFile(log);
  KxResult info = server.Run({KxProgram(), "-p", kxd.PortText(), "counter", "served", "1"}, "",
                             {{"KXUSER", "tester"}}, server.Dir());
  EXPECT_EQ(info.out, "Counter served set.\n") << info.err;
  kxd.Stop();
  EXPECT_EQ(Count(ReadFile(log), full), 3u) << ReadFile(log);
}

}  // namespace
