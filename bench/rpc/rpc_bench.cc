// RPC benchmarks.
//
//   rpc_bench stream BYTES
//     A forked server process streams BYTES in 4096-byte client-WriteFile
//     messages (with flow control) to this process over loopback TCP,
//     without and with stream compression, beside a plain socket copy of
//     the same bytes.  Each way runs three times, alternating; the lowest
//     wall times count.
//   rpc_bench connect KXD_PORT COUNT
//     COUNT serial connections, each with the handshake and one "user-info"
//     command, to a running kxd.
//   rpc_bench concurrent KXD_PORT COUNT KXD_PID
//     COUNT client processes start at once, each connecting and running
//     "user-info"; reports how many completed, how many hung (60 s) and how
//     many zombie children the server has left afterwards.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/netendpoint.h"
#include "rpc/rpc.h"

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Text-like data (compressible, but not trivially).
std::string Block(int seed) {
  // Whole lines are appended until there are at least 4096 bytes, then the string is cut to
  // exactly 4096, so every message carries the same payload. The seed shifts the starting state,
  // so the 16 blocks differ.
  std::string s;
  unsigned x = 2463534242u + seed;
  while (s.size() < 4096) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s += "line " + std::to_string(x % 100000) + " of some file content\n";
  }
  s.resize(4096);
  return s;
}

// CountData adds to this during one RpcStream run; it is reset just before the client connects. It
// is a global because a handler receives only the Rpc and an Error.
long long g_received = 0;

void CountData(Rpc* r, Error*) {
  const StrPtr* d = r->GetVar("data");
  if (d) g_received += d->Length();
}

// Server side of the stream: accept one connection, send `bytes`.
void StreamServer(NetEndPoint*, RpcHub* hub, long long bytes, bool compress) {
  // Runs only in the forked child, which still holds the listening hub. Every path ends in _exit:
  // 2 for a failed connect, 3 for a dropped connection, otherwise 0.
  Rpc s(hub);
  Error e;
  s.Connect(&e);
  if (e.Test()) _exit(2);
  if (compress) s.Compress();
  std::vector<std::string> blocks;
  for (int i = 0; i < 16; i++) blocks.push_back(Block(i));
  // Whole messages are sent until at least `bytes` have gone. For bytes = 10000 that is 3
  // messages, or 12288 bytes, which is why RpcStream checks for at least the requested count.
  for (long long sent = 0, i = 0; sent < bytes && !s.Dropped(); sent += 4096, i++) {
    const std::string& b = blocks[i % 16];
    s.SetVar("data", StrRef(b.data(), (int)b.size()));
    s.InvokeDuplexRev("client-WriteFile");
  }
  s.FlushAndWait();
  // The release follows the data, then the child dispatches until the client's own release before
  // exiting.
  s.Invoke("release");
  s.Flush();
  s.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);  // until the client's release
  _exit(s.Dropped() ? 3 : 0);
}

double RpcStream(long long bytes, bool compress) {
  static const RpcFunction table[] = {{"client-WriteFile", CountData}, {nullptr, nullptr}};
  RpcHub server;
  // Port 0 lets the system pick a free port, which is read back for the client. The fork follows
  // Listen so the child inherits the listening socket, and the parent then stops listening so only
  // the child takes the connection.
  server.SetEndPoint("127.0.0.1:0");
  Error e;
  server.Listen(&e);
  if (e.Test()) {
    fprintf(stderr, "%s\n", e.Text().Text());
    exit(1);
  }
  std::string addr = server.GetEndPoint()->GetAddress(NET_ADDR_PORT).Text();
  pid_t pid = fork();
  if (pid == 0) StreamServer(server.GetEndPoint(), &server, bytes, compress);
  server.StopListening();

  RpcHub client;
  client.Register(table);
  client.SetEndPoint(addr.c_str());
  Rpc c(&client);
  g_received = 0;
  double t0 = Now();
  c.Connect(&e);
  // CountData runs for each message until the server's release arrives; the release sent back ends
  // the child's Dispatch.
  c.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  c.Invoke("release");
  c.Disconnect();
  double t = Now() - t0;
  int status;
  waitpid(pid, &status, 0);
  // A shortfall or a nonzero child status ends the whole benchmark instead of printing a figure.
  if (g_received < bytes || !WIFEXITED(status) || WEXITSTATUS(status)) {
    fprintf(stderr, "stream incomplete: %lld of %lld bytes\n", g_received, bytes);
    exit(1);
  }
  return t;
}

// The baseline uses the same 4096-byte block over a bare transport, with no RPC framing. The
// parent reads in 64 KiB pieces until Receive returns zero or less.
double PlainStream(long long bytes) {
  std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("127.0.0.1:0"));
  Error e;
  ep->Listen(&e);
  std::string addr = ep->GetAddress(NET_ADDR_PORT).Text();
  pid_t pid = fork();
  if (pid == 0) {
    NetTransport* t = ep->Accept(&e);
    if (!t) _exit(2);
    std::string b = Block(0);
    for (long long sent = 0; sent < bytes; sent += 4096) {
      t->Send(b.data(), 4096, &e);
      if (e.Test()) _exit(3);
    }
    t->Close();
    _exit(0);
  }
  ep->StopListening();
  std::unique_ptr<NetEndPoint> cep(NetEndPoint::Create(addr.c_str()));
  double t0 = Now();
  std::unique_ptr<NetTransport> t(cep->Connect(&e));
  std::vector<char> buf(65536);
  long long got = 0;
  int n;
  while ((n = t->Receive(buf.data(), (int)buf.size(), &e)) > 0) got += n;
  t->Close();
  double secs = Now() - t0;
  waitpid(pid, nullptr, 0);
  if (got != bytes) {
    fprintf(stderr, "plain copy incomplete\n");
    exit(1);
  }
  return secs;
}

int Stream(long long bytes) {
  double rpc = 1e9, rpcz = 1e9, plain = 1e9;
  // Each round runs all three ways in turn, so a slow period touches them alike, and each way
  // keeps its lowest time. For throughput, 104857600 bytes in 0.5 s prints 200.0 MiB/s.
  for (int i = 0; i < 3; i++) {
    plain = std::min(plain, PlainStream(bytes));
    rpc = std::min(rpc, RpcStream(bytes, false));
    rpcz = std::min(rpcz, RpcStream(bytes, true));
  }
  double mb = bytes / 1048576.0;
  printf("BENCH rpc.stream.plain %.3f s\n", plain);
  printf("BENCH rpc.stream.rpc %.3f s\n", rpc);
  printf("BENCH rpc.stream.rpc.throughput %.1f MiB/s\n", mb / rpc);
  printf("BENCH rpc.stream.compressed %.3f s\n", rpcz);
  printf("BENCH rpc.stream.compressed.throughput %.1f MiB/s\n", mb / rpcz);
  printf("BENCH rpc.stream.ratio %.2f\n", rpc / plain);
  printf("BENCH rpc.stream.compressed.ratio %.2f\n", rpcz / plain);
  return 0;
}

// One connection with the handshake and one trivial command.
bool OneCommand(const char* port) {
  // Output and error callbacks are accepted and dropped.
  static const RpcFunction table[] = {
      {"funcHandler", [](Rpc*, Error*) {}},  // output is not looked at
      {"errorHandler", [](Rpc*, Error*) {}},
      {nullptr, nullptr}};
  RpcHub hub;
  hub.Register(table);
  hub.SetEndPoint(port);
  hub.SetProtocol("client", "58");
  hub.SetProtocol("api", "58");
  Rpc c(&hub);
  Error e;
  c.Connect(&e);
  if (e.Test()) {
    fprintf(stderr, "connect: %s\n", e.Text().Text());
    return false;
  }
  c.SetVar("client", "bench-ws");
  c.SetVar("cwd", "/tmp");
  c.SetVar("os", "UNIX");
  c.SetVar("user", "bench");
  c.Invoke("user-info");
  c.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  // Success means only that the connection was not dropped; an error from user-info still counts
  // as completed.
  bool ok = !c.Dropped();
  if (!ok) fprintf(stderr, "command: %s\n", c.RecvError()->Text().Text());
  c.Invoke("release");
  c.Disconnect();
  return ok;
}

// The rate is count over total seconds, so 500 serial commands in 2.5 s print 200; one failure
// makes the exit status 1.
int Connect(const char* port, int count) {
  int failed = 0;
  double t0 = Now();
  for (int i = 0; i < count; i++) failed += !OneCommand(port);
  double secs = Now() - t0;
  printf("BENCH rpc.connect.rate %.0f per_second\n", count / secs);
  printf("BENCH rpc.connect.failed %d count\n", failed);
  return failed ? 1 : 0;
}

// Reads pid, name, state and parent pid from each /proc entry's stat file. Entries that are not
// processes fail to open and are skipped, and an unreadable /proc gives 0.
int Zombies(pid_t parent) {
  int z = 0;
  DIR* d = opendir("/proc");
  while (dirent* de = d ? readdir(d) : nullptr) {
    char path[300];
    snprintf(path, sizeof(path), "/proc/%s/stat", de->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    int pid, ppid;
    char comm[256], state;
    if (fscanf(f, "%d %255s %c %d", &pid, comm, &state, &ppid) == 4 && ppid == parent &&
        state == 'Z')
      z++;
    fclose(f);
  }
  if (d) closedir(d);
  return z;
}

int Concurrent(const char* port, int count, pid_t server) {
  std::vector<pid_t> kids;
  double t0 = Now();
  for (int i = 0; i < count; i++) {
    pid_t p = fork();
    if (p == 0) _exit(OneCommand(port) ? 0 : 1);
    if (p > 0) kids.push_back(p);
  }
  int ok = 0, failed = 0, hung = 0;
  for (pid_t p : kids) {
    int status = 0;
    pid_t w;
    while ((w = waitpid(p, &status, WNOHANG)) == 0 && Now() - t0 < 60) usleep(5000);
    // A single 60-second deadline runs from t0 for all children together, not per child; a child
    // still running then is killed, reaped and counted as hung.
    if (w == 0) {
      kill(p, SIGKILL);
      waitpid(p, &status, 0);
      hung++;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ok++;
    } else {
      failed++;
    }
  }
  double secs = Now() - t0;
  // The zombies counted are the server's, from the pid given on the command line, not this
  // process's, whose children were all reaped above.
  usleep(500000);  // give the server's reaper a moment
  printf("BENCH rpc.concurrent.completed %d count\n", ok);
  printf("BENCH rpc.concurrent.failed %d count\n", failed);
  printf("BENCH rpc.concurrent.hung %d count\n", hung);
  printf("BENCH rpc.concurrent.seconds %.2f s\n", secs);
  printf("BENCH rpc.concurrent.zombies %d count\n", Zombies(server));
  return ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a socket the peer has closed then fails with an error instead of killing the
  // process; forked children inherit this.
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && !strcmp(argv[1], "stream")) return Stream(atoll(argv[2]));
  if (argc >= 4 && !strcmp(argv[1], "connect")) return Connect(argv[2], atoi(argv[3]));
  if (argc >= 5 && !strcmp(argv[1], "concurrent"))
    return Concurrent(argv[2], atoi(argv[3]), (pid_t)atoi(argv[4]));
  fprintf(stderr,
          "usage: rpc_bench stream BYTES | connect PORT COUNT | concurrent PORT COUNT KXD_PID\n");
  return 2;
}
