// The connection service as processes: single-threaded serving, inetd,
// the child reaper, SIGTERM shutdown, quiet disconnects, and kx info.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "common/server_user.h"
#include "processes.h"
#include "common/server_wire.h"

namespace {

TEST(ServerService, SingleThreadedServesClientsInTurn) {
  KxdServer server;
  ASSERT_TRUE(server.Start({"-f"})) << server.StartError();
  WireClient first, second;
  ASSERT_TRUE(first.ConnectTcp(server.Port()));
  WireMsg m;
  ASSERT_TRUE(first.ReadProtocol(&m));
  ASSERT_TRUE(second.ConnectTcp(server.Port()));
  // The second connection waits while the first is being served.
  EXPECT_FALSE(second.ReadProtocol(&m, 300));

  WireOutcome a = first.Command("user-info", CallerVars());
  EXPECT_TRUE(a.released);
  first.Close();
  ASSERT_TRUE(second.ReadProtocol(&m));
  WireOutcome b = second.Command("user-info", CallerVars());
  EXPECT_TRUE(b.released);
  EXPECT_NE(b.AllText().find("User name: tester"), std::string::npos);
  EXPECT_TRUE(ChildrenOf(server.Pid()).empty());
}

TEST(ServerService, InetdServesOneConnectionOnStdio) {
  KxdServer dirs;  // only for its temporary root
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string errPath = dirs.Dir() + "/stderr";
  GiveToServerUser(dirs.Dir());
  std::string kxd = KxdServer::KxdPath(), root = dirs.Root();
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    dup2(err, 2);
    close(sv[0]);
    BecomeServerUser();
    std::string log = dirs.Dir() + "/inetd.log";
    execl(kxd.c_str(), "kxd", "-i", "-r", root.c_str(), "-L", log.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(sv[1]);
  WireClient c;
  c.UseFds(sv[0], sv[0]);
  WireMsg m;
  // Nothing but the protocol reaches stdout first: no banner, no notices.
  ASSERT_TRUE(c.ReadProtocol(&m));
  WireOutcome o = c.Command("user-info", CallerVars());
  EXPECT_TRUE(o.released);
  EXPECT_NE(o.AllText().find("User name: tester"), std::string::npos);
  // Only flow control may follow the release; then the server closes.
  while (c.Receive(&m, 5000)) EXPECT_EQ(m.func, "flush1");

  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(KxdServer::ReadFile(errPath), "");
  // No start or shutdown lines in the log either.
  EXPECT_EQ(KxdServer::ReadFile(dirs.Dir() + "/inetd.log"), "");
}

TEST(ServerService, ChildKilledBySignalIsLogged) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  WireClient c;
  pid_t child = ConnectToOwnChild(server.Pid(), server.Port(), &c);
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  std::string want = "Process " + std::to_string(child) + " exited on a signal 9!";
  EXPECT_TRUE(WaitFor([&] { return server.ServerLog().find(want) != std::string::npos; }))
      << server.ServerLog();
  EXPECT_NE(server.ServerLog().find("Vandrell server error:\n\t" + want + "\n"), std::string::npos);

  // A child that ends normally is reaped without a word.
  c.Close();
  WireClient d;
  ASSERT_TRUE(d.ConnectTcp(server.Port()));
  EXPECT_TRUE(d.Command("user-info", CallerVars()).released);
  d.Close();
  EXPECT_TRUE(WaitFor([&] { return ChildrenOf(server.Pid()).empty(); })) << [&] {
    std::string why;
    for (pid_t k : ChildrenOf(server.Pid()))
      why += KxdServer::ReadFile("/proc/" + std::to_string(k) + "/stat") + " wchan " +
             KxdServer::ReadFile("/proc/" + std::to_string(k) + "/wchan") + "\n" +
             KxdServer::ReadFile("/proc/" + std::to_string(k) + "/stack") + "\n";
    return why;
  }();
  EXPECT_EQ(server.ServerLog().find("exited on a signal", server.ServerLog().find(want) + want.size()),
            std::string::npos)
      << server.ServerLog();
}

TEST(ServerService, SigtermOrSigintEndsEveryChildAndTheServer) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    KxdServer server;
    ASSERT_TRUE(server.Start()) << server.StartError();
    ASSERT_TRUE(WaitFor([&] { return ChildrenOf(server.Pid()).empty(); }));
    WireClient a, b;
    WireMsg m;
    ASSERT_TRUE(a.ConnectTcp(server.Port()));
    ASSERT_TRUE(a.ReadProtocol(&m));
    ASSERT_TRUE(b.ConnectTcp(server.Port()));
    ASSERT_TRUE(b.ReadProtocol(&m));
    std::vector<pid_t> kids;
    ASSERT_TRUE(WaitFor([&] { return (kids = ChildrenOf(server.Pid())).size() == 2; }));

    pid_t pid = server.Pid();
    ASSERT_EQ(kill(pid, sig), 0);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (pid_t k : kids) EXPECT_FALSE(ProcessExists(k)) << k;
    std::string log = server.ServerLog();
    EXPECT_NE(log.find("Vandrell Server shutdown "), std::string::npos) << log;
    // Children ended by the shutdown are not reported as crashes.
    EXPECT_EQ(log.find("exited on a signal"), std::string::npos) << log;
  }
}

TEST(ServerService, SilentDisconnectLeavesNoLogEntry) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  {
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    WireMsg m;
    ASSERT_TRUE(c.ReadProtocol(&m));
  }
  EXPECT_TRUE(WaitFor([&] { return ChildrenOf(server.Pid()).empty(); }));
  std::string log = server.ServerLog();
  EXPECT_EQ(log.find("error"), std::string::npos) << log;

  // At server debug level 1 the broken connection is reported.
  ASSERT_TRUE(server.Start({"-v", "server=1"})) << server.StartError();
  {
    WireClient c;
    ASSERT_TRUE(c.Handshake(server.Port(), {{"client", "60"}}));
  }
  // The child writes its two lines one after the other: wait for both.
  EXPECT_TRUE(WaitFor([&] {
    std::string l = server.ServerLog();
    return l.find("\tConnection from 127.0.0.1:") != std::string::npos &&
           l.find("\tPartner exited unexpectedly.\n") != std::string::npos;
  })) << server.ServerLog();
  log = server.ServerLog();
  EXPECT_NE(log.find("\tConnection from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("\tPartner exited unexpectedly.\n"), std::string::npos) << log;
}

TEST(ServerService, StartAndStopLinesInTheLog) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  server.Stop();
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("Vandrell Server starting 20"), std::string::npos) << log;
  EXPECT_NE(log.find(" KXD/SOLARIS8SPARC/2006.2/113956.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Vandrell Server shutdown 20"), std::string::npos) << log;
  std::string out = KxdServer::ReadFile(server.Dir() + "/kxd.stderr");
  EXPECT_NE(out.find("Vandrell Server starting...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Vandrell Server stopped...\n"), std::string::npos) << out;
}

// The process whose command line mentions text (our temporary root), other
// than the test itself.
pid_t FindProcess(const std::string& text) {
  DIR* d = opendir("/proc");
  pid_t found = -1;
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t p = (pid_t)atoi(e->d_name);
    if (p <= 0 || p == getpid()) continue;
    std::string cmd = KxdServer::ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
    for (char& ch : cmd)
      if (ch == 0) ch = ' ';
    if (cmd.find(text) != std::string::npos && cmd.find("kxd") != std::string::npos) found = p;
  }
  if (d) closedir(d);
  return found;
}

TEST(ServerService, DaemonParentExitsAndChildServes) {
  KxdServer dirs;  // only for its temporary root and a free port
  ASSERT_TRUE(dirs.Start()) << dirs.StartError();
  std::string port = dirs.PortText();
  dirs.Stop();

  std::string out = dirs.Dir() + "/daemon.out";
  GiveToServerUser(dirs.Dir());
  std::string kxd = KxdServer::KxdPath(), root = dirs.Root();
  pid_t parent = fork();
  if (parent == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    BecomeServerUser();
    execl(kxd.c_str(), "kxd", "-dq", "-r", root.c_str(), "-p", port.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(parent, &status, WNOHANG) == parent; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  pid_t daemon = FindProcess(dirs.Root());
  ASSERT_GT(daemon, 0);
  EXPECT_NE(daemon, parent);
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(dirs.Port()));
  EXPECT_TRUE(c.Command("user-info", CallerVars()).released);
  c.Close();
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessExists(daemon) || FindProcess(dirs.Root()) < 0; }));
  // -q: no starting/stopped lines; only the new-database notice.
  EXPECT_EQ(KxdServer::ReadFile(out).find("Vandrell Server st"), std::string::npos);
}

// Reads (and, with `set`, changes) a resource limit of the server process
// pid from a process of the server's own user: reading or changing another
// user's limits takes a privilege the test need not have.  The limits in
// force before the call come back through a pipe.
bool ServerLimit(pid_t pid, __rlimit_resource resource, const struct rlimit* set,
                 struct rlimit* got) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t helper = fork();
  if (helper == 0) {
    close(fds[0]);
    BecomeServerUser();
    struct rlimit cur = {};
    bool ok = prlimit(pid, resource, set, &cur) == 0 &&
              write(fds[1], &cur, sizeof cur) == (ssize_t)sizeof cur;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  struct rlimit cur = {};
  bool readAll = helper > 0 && read(fds[0], &cur, sizeof cur) == (ssize_t)sizeof cur;
  close(fds[0]);
  int helperStatus = -1;
  bool ok = helper > 0 && waitpid(helper, &helperStatus, 0) == helper &&
            WIFEXITED(helperStatus) && WEXITSTATUS(helperStatus) == 0 && readAll;
  if (ok && got) *got = cur;
  return ok;
}

TEST(ServerService, FailingAcceptsAreLoggedAndTheServerGoesOn) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  pid_t pid = server.Pid();
  // Leave the server no free descriptor: a new one would take the lowest
  // free number, so the limit goes there and every accept then fails.
  // Wait until the start-up probe's connection is gone from the server.
  auto lowest = [pid] {
    std::vector<bool> used(1024);
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
      while (dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd < 1024) used[(size_t)fd] = true;
      }
      closedir(d);
    }
    int n = 0;
    while (used[(size_t)n]) n++;
    return n;
  };
  int lowestFree = -1;
  ASSERT_TRUE(WaitFor([&] {
    if (!ChildrenOf(pid).empty()) return false;
    int first = lowest();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lowestFree = lowest();
    return first == lowestFree && ChildrenOf(pid).empty();
  }));
  ASSERT_GT(lowestFree, 2);
  auto limits = [pid](const struct rlimit* set, struct rlimit* got) {
    return ServerLimit(pid, RLIMIT_NOFILE, set, got);
  };
  struct rlimit old;
  ASSERT_TRUE(limits(nullptr, &old));
  auto setSoft = [&](rlim_t soft) {
    struct rlimit lim = {soft, old.rlim_max};
    return limits(&lim, nullptr);
  };
  ASSERT_TRUE(setSoft((rlim_t)lowestFree));
  WireClient c;
  ASSERT_TRUE(c.ConnectTcp(server.Port()));
  // Every accept fails now: twelve are logged one by one, then the run is
  // summarised, and accepting goes on after a growing pause.
  std::string log;
  ASSERT_TRUE(WaitFor([&] {
    log = server.ServerLog() + KxdServer::ReadFile(server.Dir() + "/kxd.stderr");
    return log.find("12 handshakes failed in a row") != std::string::npos;
  })) << log;
  ASSERT_TRUE(setSoft(old.rlim_cur));
  int status = -1;
  EXPECT_NE(waitpid(pid, &status, WNOHANG), pid);
  // The pending connection and new ones are served.
  KxResult r = server.Kx({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t count = 0;
  for (size_t p = log.find("\tHandshake failed.\n"); p != std::string::npos;
       p = log.find("\tHandshake failed.\n", p + 1))
    count++;
  EXPECT_GE(count, 12u) << log;
  EXPECT_EQ(log.find("Vandrell Server shutdown "), std::string::npos) << log;
}

// When no child process can be made, the connection is refused and the
// error logged; it is never served inline (one idle client would then hold
// up every other) and the server goes on.  The server's process limit is
// set to what its user already runs, so every fork fails.
TEST(ServerService, FailedForkRefusesTheConnection) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  pid_t pid = server.Pid();
  ASSERT_TRUE(WaitFor([&] { return ChildrenOf(pid).empty(); }));
  struct rlimit old;
  ASSERT_TRUE(ServerLimit(pid, RLIMIT_NPROC, nullptr, &old));
  struct rlimit none = {1, old.rlim_max};
  ASSERT_TRUE(ServerLimit(pid, RLIMIT_NPROC, &none, nullptr));
  {
    // The server greets every connection before it forks; then it closes
    // this one unserved, and no child serves it.  Writing to the closed
    // connection must fail here, not end the test by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    WireClient c;
    ASSERT_TRUE(c.ConnectTcp(server.Port()));
    EXPECT_FALSE(c.Command("user-info", CallerVars()).released);
    EXPECT_TRUE(ChildrenOf(pid).empty());
  }
  std::string log;
  EXPECT_TRUE(WaitFor([&] {
    log = server.ServerLog() + KxdServer::ReadFile(server.Dir() + "/kxd.stderr");
    return log.find("fork() failed; connection refused.") != std::string::npos;
  })) << log;
  ASSERT_TRUE(ServerLimit(pid, RLIMIT_NPROC, &old, nullptr));
  int status = -1;
  EXPECT_NE(waitpid(pid, &status, WNOHANG), pid);
  KxResult r = server.Kx({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A client that vanishes while its command waits for it (here: a form
// sent for editing) ends its own child only; another connection and the
// server go on, and the ended child is reaped.
TEST(ServerService, ClientLeavingMidCommandEndsOnlyItsOwnChild) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  ASSERT_TRUE(WaitFor([&] { return ChildrenOf(server.Pid()).empty(); }));
  WireMsg m;
  WireClient stays;
  ASSERT_TRUE(stays.ConnectTcp(server.Port()));
  ASSERT_TRUE(stays.ReadProtocol(&m));
  std::vector<pid_t> before;
  ASSERT_TRUE(WaitFor([&] { return (before = ChildrenOf(server.Pid())).size() == 1; }));

  auto leaver = std::make_unique<WireClient>();
  ASSERT_TRUE(leaver->Handshake(server.Port()));
  leaver->Send("user-client", CallerVars());
  ASSERT_TRUE(leaver->Until("client-EditData", &m));
  std::vector<pid_t> during;
  ASSERT_TRUE(WaitFor([&] { return (during = ChildrenOf(server.Pid())).size() == 2; }));
  leaver.reset();  // gone without answering or releasing

  ASSERT_TRUE(WaitFor([&] {
    return ChildrenOf(server.Pid()) == before && ChildrenOf(server.Pid(), true).empty();
  })) << ChildrenOf(server.Pid()).size() << " children, " << ChildrenOf(server.Pid(), true).size()
      << " zombies";
  EXPECT_FALSE(ProcessDead(server.Pid()));
  WireOutcome o = stays.Command("user-info", CallerVars());
  EXPECT_TRUE(o.released);
  EXPECT_NE(o.AllText().find("User name: tester"), std::string::npos) << o.AllText();
  stays.Close();
  EXPECT_TRUE(WaitFor([&] {
    return ChildrenOf(server.Pid()).empty() && ChildrenOf(server.Pid(), true).empty();
  }));
  std::string log = server.ServerLog();
  EXPECT_EQ(log.find("exited on a signal"), std::string::npos) << log;
}

TEST(ServerService, KxInfo) {
  if (access(KxdServer::KxPath().c_str(), X_OK) != 0) GTEST_SKIP() << "kx is not built";
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  KxResult r = server.Kx({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("User name: tester"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("Client name: tester-ws"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Server root: " + server.Root()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Server version: KXD/SOLARIS8SPARC/2006.2/113956"), std::string::npos)
      << r.out;
}

}  // namespace
