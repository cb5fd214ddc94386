// kx end to end: the real client against a real kxd.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "rpc/rpc.h"

namespace {

TEST(KxOffline, HelpAndBadOptionsNeedNoServer) {
  // KXPORT names port 1 on loopback, where the connect is refused, so the help and bad-option
  // cases show they never reach a server, while plain "info" shows the connect failure.
  std::map<std::string, std::string> env = {{"KXPORT", "127.0.0.1:1"}};
  KxResult help = KxdServer::Run({KxdServer::KxPath(), "--help"}, "", env, "/tmp");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "-Z tag")) << help.out;
  EXPECT_TRUE(Contains(help.out, "KXEDITOR"));

  // -q is not a client option: status 1, with the usage line and then the unknown option on
  // standard error.
  KxResult bad = KxdServer::Run({KxdServer::KxPath(), "-q", "info"}, "", env, "/tmp");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Usage: kx [options] command [args ...]; 'kx --help' lists the options, 'kx help' the commands.\n"
                     "Unknown option -q.\n");

  KxResult none = KxdServer::Run({KxdServer::KxPath()}, "", env, "/tmp");
  EXPECT_EQ(none.status, 1);

  KxResult refused = KxdServer::Run({KxdServer::KxPath(), "info"}, "", env, "/tmp");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "TCP connect to 127.0.0.1:1 failed.")) << refused.err;
}

class KxClientE2E : public KxdTest {};

TEST_F(KxClientE2E, InfoReportsTheSettings) {
  KxResult r = Kx({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "User name: tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Client name: tester-ws\n"));
  EXPECT_TRUE(Contains(r.out, "Current directory: " + server.Workspace() + "\n"));
  EXPECT_TRUE(Contains(r.out, "Server address: " + server.PortText()));

  // Flags override the environment.
  KxResult f = Kx({"-u", "other", "-c", "other-ws", "-p", server.PortText(), "info"}, "",
                  {{"KXPORT", "127.0.0.1:1"}});
  // KXPORT still names the refusing port, so success here proves that -p, like -u and -c,
  // overrides the environment.
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "User name: other\n"));
  EXPECT_TRUE(Contains(f.out, "Client name: other-ws\n"));
}

TEST_F(KxClientE2E, TaggedOutputPrintsNameValueRecords) {
  KxResult r = Kx({"-Z", "tag", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "userName tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "clientName tester-ws\n"));
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // a record ends with an empty line
}

TEST_F(KxClientE2E, ServerErrorsGoToStderrWithFailureStatus) {
  KxResult r = Kx({"nosuchcommand"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown command.  Try 'kx help' for info.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(KxClientE2E, ConnectsThroughACommandOnItsStdio) {
  // The rsh port runs kxd in inetd mode with the client on its stdin/stdout.
  std::string port = "rsh:" + KxdServer::KxdPath() + " -r " + server.Root() + " -i";
  // The rsh port starts kxd with -i, so it serves this one connection over the child's standard
  // input and output instead of a listening socket.
  KxResult r = Kx({"-p", port, "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "User name: tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Server root: " + server.Root()));
  // A command that cannot be run is said to be so.
  const std::string missing = server.Dir() + "/no-such-program";
  // A program that does not exist: the error names the whole port, then exec's own failure text.
  r = Kx({"-p", "rsh:" + missing + " -i", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The command of port rsh:" + missing + " -i could not be started.\nexec: " +
                       missing + ": No such file or directory\n");
}

TEST_F(KxClientE2E, PasswordChallengeIsAnsweredFromKxpasswd) {
  // The form "user -o" prints is fed back to "user -i" with a Password field added, which sets
  // tester's password for the cases below.
  KxResult form = Kx({"user", "-o"});
  ASSERT_EQ(form.status, 0) << form.err;
  KxResult set = Kx({"user", "-i"}, form.out + "Password:\tsecret\n");
  ASSERT_EQ(set.status, 0) << set.err;

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
  } cases[] = {
      {{"counters"}, {}, 1},
      {{"counters"}, {{"KXPASSWD", "wrong"}}, 1},
      {{"counters"}, {{"KXPASSWD", "secret"}}, 0},
      {{"-P", "secret", "counters"}, {{"KXPASSWD", "wrong"}}, 0},
  };
  // Cases: no password, a wrong KXPASSWD, the right one, and -P winning over a wrong KXPASSWD.
  for (auto& c : cases) {
    KxResult r = Kx(c.args, "", c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Failures must print exactly the invalid-password message; successes print nothing on
    // standard error.
    if (c.status)
      EXPECT_EQ(r.err, "Vandrell password (KXPASSWD) invalid or unset.\n");
    else
      EXPECT_EQ(r.err, "");
  }
}

// One connection running "user-info"; true when the server released it.
bool InfoOverRpc(const std::string& port) {
  // The table ends with a null entry, and both handlers ignore what they are given; the result
  // depends only on whether the connection survives.
  static const RpcFunction table[] = {{"funcHandler", [](Rpc*, Error*) {}},
                                      {"errorHandler", [](Rpc*, Error*) {}},
                                      {nullptr, nullptr}};
  RpcHub hub;
  hub.Register(table);
  hub.SetEndPoint(port.c_str());
  hub.SetProtocol("client", "58");
  Rpc c(&hub);
  Error e;
  c.Connect(&e);
  if (e.Test()) return false;
  c.SetVar("client", "burst");
  c.SetVar("cwd", "/tmp");
  c.SetVar("os", "UNIX");
  c.SetVar("user", "tester");
  c.Invoke("user-info");
  // Messages are handled until the server releases the call; Dropped then tells whether the
  // connection broke first, e.g. by a reset.
  c.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  bool ok = !c.Dropped();
  c.Invoke("release");
  c.Disconnect();
  return ok;
}

TEST_F(KxClientE2E, ABurstOfConnectionsIsServedWithoutResets) {
  // 100 connections opened as fast as processes fork, as a busy site does;
  // all of them fit in the listen queue even if the server is slow to fork.
  std::vector<pid_t> kids;
  for (int i = 0; i < 100; i++) {
    pid_t p = fork();
    // Each child opens one connection and exits 0 on success or 1 otherwise; _exit skips atexit
    // handlers and stdio flushing, so the child does not run the parent's teardown.
    if (p == 0) _exit(InfoOverRpc(server.PortText()) ? 0 : 1);
    ASSERT_GT(p, 0);
    kids.push_back(p);
  }
  int failed = 0;
  // Any child whose WaitProgram result is nonzero counts once as a failure.
  for (pid_t p : kids) failed += WaitProgram(p, 60) != 0;
  EXPECT_EQ(failed, 0);
}

}  // namespace
