// Transport tests: endpoint factory and address parsing, TCP and command
// transports, NetBuffer buffering and per-direction compression.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "net/msgnet.h"
#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/nettcptransport.h"

namespace {

// Two NetBuffers over a socket pair.  A transport whose last operation was
// a read waits for its peer to close first, so both ends are shut down
// before they are closed.
struct Pair {
  NetBuffer* a;
  NetBuffer* b;
  int sv[2];
  Pair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a = new NetBuffer(new NetTcpTransport(sv[0]));
    b = new NetBuffer(new NetTcpTransport(sv[1]));
  }
  ~Pair() {
    shutdown(sv[0], SHUT_RDWR);
    shutdown(sv[1], SHUT_RDWR);
    delete a;
    delete b;
  }
};

std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (char)('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Reads exactly n bytes (NetBuffer fills the request unless the stream ends).
std::string ReadN(NetBuffer* b, int n, Error* e) {
  std::string s(n, '\0');
  int r = b->Receive(s.data(), n, e);
  s.resize(r > 0 ? r : 0);
  return s;
}

TEST(NetEndPoint, FactoryChoosesKindAndAddress) {
  struct Case {
    const char* port;
    bool single;
    const char* address;
  } cases[] = {
      {"1666", false, "1666"},
      {"tcp:1666", false, "1666"},
      {"host.example:1666", false, "host.example:1666"},
      {"tcp:host.example:1666", false, "host.example:1666"},
      {"rsh", true, "rsh"},
      {"rsh:kxd -r /x -i", true, "kxd -r /x -i"},
      {"rshost:1666", false, "rshost:1666"},  // colon is not the fourth character
  };
  for (auto& c : cases) {
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(c.port));
    EXPECT_EQ(ep->IsSingle(), c.single) << c.port;
    EXPECT_EQ(std::string(ep->GetAddressText().Text()), c.address) << c.port;
  }
}

TEST(NetEndPoint, AddressParsing) {
  sockaddr_in sa;
  Error e;
  ASSERT_TRUE(NetTcpEndPoint::ParseAddress(StrRef("1666"), &sa, &e));
  EXPECT_EQ(ntohs(sa.sin_port), 1666);
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));

  ASSERT_TRUE(NetTcpEndPoint::ParseAddress(StrRef("127.0.0.1:99"), &sa, &e));
  EXPECT_EQ(ntohs(sa.sin_port), 99);
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  ASSERT_TRUE(NetTcpEndPoint::ParseAddress(StrRef("localhost:7"), &sa, &e));
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  EXPECT_FALSE(NetTcpEndPoint::ParseAddress(StrRef("nosuchservicename"), &sa, &e));
  EXPECT_EQ(Text(e), "nosuchservicename: service unknown.");
  e.Clear();
  EXPECT_FALSE(NetTcpEndPoint::ParseAddress(StrRef("1.2.3:5"), &sa, &e));
  EXPECT_EQ(Text(e), "1.2.3: host unknown.");
}

TEST(NetEndPoint, ListenFailuresNameThePort) {
  std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("nosuchservicename"));
  Error e;
  ep->Listen(&e);
  EXPECT_TRUE(e.Test());
  EXPECT_EQ(Text(e), "TCP listen on nosuchservicename failed.\n"
                     "nosuchservicename: service unknown.");

  // A port already in use fails in bind.
  std::unique_ptr<NetEndPoint> first(NetEndPoint::Create("127.0.0.1:0"));
  Error e1;
  first->Listen(&e1);
  ASSERT_FALSE(e1.Test());
  std::string busy = first->GetAddress(NET_ADDR_PORT).Text();
  std::unique_ptr<NetEndPoint> second(NetEndPoint::Create(busy.c_str()));
  Error e2;
  second->Listen(&e2);
  EXPECT_NE(Text(e2).find("bind: " + busy), std::string::npos) << Text(e2);
  EXPECT_NE(Text(e2).find("TCP listen on " + busy + " failed."), std::string::npos);
}

TEST(NetEndPoint, ConnectRefusedAndTcpRoundTrip) {
  std::unique_ptr<NetEndPoint> server(NetEndPoint::Create("127.0.0.1:0"));
  Error e;
  server->Listen(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  std::string addr = server->GetAddress(NET_ADDR_PORT).Text();
  ASSERT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;

  std::unique_ptr<NetEndPoint> client(NetEndPoint::Create(("tcp:" + addr).c_str()));
  std::unique_ptr<NetTransport> c(client->Connect(&e));
  ASSERT_TRUE(c) << Text(e);
  std::unique_ptr<NetTransport> s(server->Accept(&e));
  ASSERT_TRUE(s) << Text(e);
  EXPECT_EQ(std::string(s->GetAddress(NET_ADDR_PORT).Text()), addr);
  EXPECT_EQ(std::string(s->GetPeerAddress(NET_ADDR_PORT).Text()),
            std::string(c->GetAddress(NET_ADDR_PORT).Text()));
  EXPECT_EQ(std::string(s->GetPeerAddress(0).Text()), "127.0.0.1");
  EXPECT_GE(s->GetSendBuffering(), 4096);

  c->Send("hello", 5, &e);
  char buf[16];
  EXPECT_EQ(s->Receive(buf, sizeof(buf), &e), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_TRUE(s->IsAlive());
  c->Close();
  usleep(20000);
  EXPECT_FALSE(s->IsAlive());
  EXPECT_EQ(s->Receive(buf, sizeof(buf), &e), 0);
  EXPECT_FALSE(e.Test());

  // Nobody listens there any more.
  server->StopListening();
  Error ce;
  std::unique_ptr<NetTransport> none(client->Connect(&ce));
  EXPECT_FALSE(none);
  EXPECT_NE(Text(ce).find("TCP connect to " + addr + " failed."), std::string::npos);
  EXPECT_NE(Text(ce).find("connect: " + addr), std::string::npos);
}

// With nobody listening on a port, a socket bound to that same port and
// connected to it opens onto itself (as a client's can, when the kernel
// gives it the port it connects to); that is a refused connection, not a
// server that never answers.
TEST(NetEndPoint, ConnectionToItselfIsRefused) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, (sockaddr*)&sa, sizeof(sa)), 0);
  socklen_t len = sizeof(sa);
  ASSERT_EQ(getsockname(probe, (sockaddr*)&sa, &len), 0);
  close(probe);
  int port = ntohs(sa.sin_port);
  std::string addr = "127.0.0.1:" + std::to_string(port);
  for (int timeoutMillis : {0, 5000}) {  // blocking connect, and waited for with poll
    SCOPED_TRACE(timeoutMillis);
    NetTcpEndPoint ep{StrRef(addr.c_str())};
    ep.SetConnectTimeout(timeoutMillis);
    ep.SetLocalPort(port);
    Error e;
    std::unique_ptr<NetTransport> t(ep.Connect(&e));
    EXPECT_FALSE(t);
    EXPECT_TRUE(e.CheckId(MsgNet::TcpRefused)) << Text(e);
  }
}

TEST(NetTransport, SendToVanishedPeerFailsWithoutSigpipe) {
  NetIgnoreSigPipe();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  NetTcpTransport t(sv[0]);
  Error e;
  t.Send("x", 1, &e);
  EXPECT_TRUE(e.Test());
  EXPECT_NE(Text(e).find("TCP send failed."), std::string::npos);
}

TEST(NetTransport, BreakCallbackStopsReceiveWithinHalfASecond) {
  struct GoneAfter : KeepAlive {
    int calls = 0;
    bool IsAlive() override { return ++calls < 2; }
  } gone;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NetTcpTransport t(sv[0]);
  t.SetBreak(&gone);
  timeval t0, t1;
  gettimeofday(&t0, nullptr);
  char buf[4];
  Error e;
  EXPECT_EQ(t.Receive(buf, 4, &e), -1);
  gettimeofday(&t1, nullptr);
  double secs = (t1.tv_sec - t0.tv_sec) + (t1.tv_usec - t0.tv_usec) / 1e6;
  EXPECT_EQ(Text(e), "TCP receive interrupted by client.");
  EXPECT_EQ(gone.calls, 2);
  EXPECT_GT(secs, 0.9);
  EXPECT_LT(secs, 2.0);
  close(sv[1]);
}

// Seconds since t0.
double Since(const timeval& t0) {
  timeval t1;
  gettimeofday(&t1, nullptr);
  return (t1.tv_sec - t0.tv_sec) + (t1.tv_usec - t0.tv_usec) / 1e6;
}

// Under a send limit, a send to a peer that takes nothing fails once the
// limit has passed, and the connection is closed: a receive sees its end.
// Over a socket pair and over TCP (where the peer's buffers take a lot
// before the sender blocks).
TEST(NetTransport, SendLimitCutsOffAPeerThatTakesNothing) {
  NetIgnoreSigPipe();
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "socket pair");
    std::unique_ptr<NetTransport> sender, peer;
    std::unique_ptr<NetEndPoint> server(NetEndPoint::Create("127.0.0.1:0"));
    Error e;
    if (tcp) {
      server->Listen(&e);
      ASSERT_FALSE(e.Test()) << Text(e);
      std::unique_ptr<NetEndPoint> client(
          NetEndPoint::Create(server->GetAddress(NET_ADDR_PORT).Text()));
      peer.reset(client->Connect(&e));
      sender.reset(server->Accept(&e));
      ASSERT_TRUE(peer && sender) << Text(e);
    } else {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      sender.reset(new NetTcpTransport(sv[0]));
      peer.reset(new NetTcpTransport(sv[1]));
    }
    sender->SetSendLimit(300);
    std::string block = Pattern(32 << 20);
    timeval t0;
    gettimeofday(&t0, nullptr);
    sender->Send(block.data(), (int)block.size(), &e);
    double secs = Since(t0);
    EXPECT_EQ(Text(e), "The peer took nothing for 1 seconds; connection closed.");
    EXPECT_GT(secs, 0.29);
    EXPECT_LT(secs, 1.5);
    char c;
    Error re;
    EXPECT_EQ(sender->Receive(&c, 1, &re), 0);
    EXPECT_FALSE(sender->IsAlive());
    sender->Close();
  }
}

// A peer that reads slowly but steadily is never cut off, however long the
// whole send takes; over a pipe (no socket) sends are not bounded at all.
TEST(NetTransport, SendLimitSparesASteadyReader) {
  for (bool pipeEnds : {false, true}) {
    SCOPED_TRACE(pipeEnds ? "pipe" : "socket pair");
    int fds[2];
    ASSERT_EQ(pipeEnds ? pipe(fds) : socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int rfd = pipeEnds ? fds[0] : fds[1], wfd = pipeEnds ? fds[1] : fds[0];
    std::string block = Pattern(1 << 20), got;
    std::thread reader([&] {
      char buf[8192];
      ssize_t n;
      while ((n = read(rfd, buf, sizeof buf)) > 0) {
        got.append(buf, (size_t)n);
        usleep(10000);
      }
    });
    timeval t0;
    gettimeofday(&t0, nullptr);
    Error e;
    {
      NetStdioTransport t(-1, wfd);
      t.SetSendLimit(300);
      t.Send(block.data(), (int)block.size(), &e);
    }  // closes wfd: the reader sees the end
    reader.join();
    close(rfd);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_GT(Since(t0), 0.6);
    EXPECT_TRUE(got == block) << got.size();
  }
}

TEST(NetStdioEndPoint, ConnectRunsACommand) {
  std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("rsh:cat"));
  Error e;
  std::unique_ptr<NetTransport> t(ep->Connect(&e));
  ASSERT_TRUE(t) << Text(e);
  t->Send("echoed", 6, &e);
  char buf[8];
  int got = 0;
  while (got < 6) {
    int r = t->Receive(buf + got, 6 - got, &e);
    ASSERT_GT(r, 0);
    got += r;
  }
  EXPECT_EQ(std::string(buf, 6), "echoed");
  t->Close();  // cat sees end of input, exits and is reaped
}

TEST(NetBuffer, PlainSmallAndLargeTransfers) {
  Pair p;
  Error e;
  std::string big = Pattern(3 * 4096 + 123);
  std::thread writer([&] {
    Error we;
    p.a->Send("abc", 3, &we);
    p.a->Send(big.data(), (int)big.size(), &we);
    p.a->Flush(&we);
    EXPECT_FALSE(we.Test());
  });
  EXPECT_EQ(ReadN(p.b, 3, &e), "abc");
  EXPECT_EQ(ReadN(p.b, (int)big.size(), &e), big);
  writer.join();
  EXPECT_FALSE(e.Test());
}

// Keeps every block handed to it, one entry per transport write.
class RecordingTransport : public NetTransport {
 public:
  std::vector<std::string>* writes;
  explicit RecordingTransport(std::vector<std::string>* w) : writes(w) {}
  StrBuf GetAddress(int) override { return StrBuf("here"); }
  StrBuf GetPeerAddress(int) override { return StrBuf("there"); }
  void Send(const char* p, int n, Error*) override { writes->emplace_back(p, (size_t)n); }
  void SendPair(const char* a, int na, const char* b, int nb, Error*) override {
    writes->push_back(std::string(a, (size_t)na) + std::string(b, (size_t)nb));
  }
  int Receive(char*, int, Error*) override { return 0; }
  void Close() override {}
  void SetBreak(KeepAlive*) override {}
  int GetSendBuffering() override { return 4096; }
  bool IsAlive() override { return true; }
};

TEST(NetBuffer, PendingBytesLeaveWithTheNextLargePieceInOneWrite) {
  std::vector<std::string> writes;
  NetBuffer b(new RecordingTransport(&writes));
  Error e;
  std::string big = Pattern(5000);
  b.Send("hdr", 3, &e);  // a frame header, say
  EXPECT_TRUE(writes.empty());
  b.Send(big.data(), (int)big.size(), &e);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "hdr" + big);

  // Small pieces wait for a flush or for the piece that fills the buffer.
  std::string almost = Pattern(4093);
  b.Send(almost.data(), (int)almost.size(), &e);
  b.Send("xy", 2, &e);
  EXPECT_EQ(writes.size(), 1u);
  b.Send("z", 1, &e);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], almost + "xyz");
  b.Send("tail", 4, &e);
  b.Flush(&e);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], "tail");
  b.Flush(&e);  // nothing pending: no write
  EXPECT_EQ(writes.size(), 3u);
  EXPECT_FALSE(e.Test());
}

TEST(NetBuffer, LargeGatheredWritesAndBufferedInput) {
  Pair p;
  Error e;
  std::string big = Pattern(1 << 20);
  std::thread writer([&] {
    Error we;
    p.a->Send("head|", 5, &we);
    p.a->Send(big.data(), (int)big.size(), &we);  // one write, far past the buffers
    p.a->Send("|end", 4, &we);
    p.a->Flush(&we);
    EXPECT_FALSE(we.Test()) << Text(we);
  });
  EXPECT_FALSE(p.b->HasInput());
  EXPECT_EQ(ReadN(p.b, 5, &e), "head|");
  EXPECT_EQ(ReadN(p.b, (int)big.size(), &e), big);
  writer.join();
  EXPECT_EQ(ReadN(p.b, 1, &e), "|");
  // The rest of what one read brought in waits in the buffer.
  EXPECT_TRUE(p.b->HasInput());
  EXPECT_EQ(ReadN(p.b, 3, &e), "end");
  EXPECT_FALSE(p.b->HasInput());
  EXPECT_FALSE(e.Test()) << Text(e);
}

TEST(NetBuffer, CompressionSwitchedMidStreamPerDirection) {
  Pair p;
  Error e;
  std::string before = "plain bytes|";
  std::string after(200000, 'z');
  after += Pattern(5000);
  std::thread writer([&] {
    Error we;
    p.a->Send(before.data(), (int)before.size(), &we);
    p.a->SendCompression(&we);  // pushes the plain part out first
    p.a->Send(after.data(), (int)after.size(), &we);
    p.a->Flush(&we);
    p.a->Send("tail", 4, &we);
    p.a->Flush(&we);
    EXPECT_FALSE(we.Test()) << Text(we);
  });
  EXPECT_EQ(ReadN(p.b, (int)before.size(), &e), before);
  p.b->RecvCompression(&e);
  EXPECT_EQ(ReadN(p.b, (int)after.size(), &e), after);
  EXPECT_EQ(ReadN(p.b, 4, &e), "tail");
  writer.join();
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_TRUE(p.a->SendCompressed());
  EXPECT_FALSE(p.a->RecvCompressed());

  // The other direction is still plain.
  p.b->Send("back", 4, &e);
  p.b->Flush(&e);
  EXPECT_EQ(ReadN(p.a, 4, &e), "back");
}

TEST(NetBuffer, CompressedStreamIsSmallOnTheWire) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NetBuffer a(new NetTcpTransport(sv[0]));
  Error e;
  a.SendCompression(&e);
  std::string data(100000, 'q');
  a.Send(data.data(), (int)data.size(), &e);
  a.Flush(&e);
  char buf[100000];
  int n = (int)read(sv[1], buf, sizeof(buf));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 2000);
  close(sv[1]);
}

TEST(NetBuffer, GarbageInCompressedStreamIsAnError) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NetBuffer b(new NetTcpTransport(sv[1]));
  Error e;
  b.RecvCompression(&e);
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  ASSERT_EQ(write(sv[0], junk, sizeof(junk)), (ssize_t)sizeof(junk));
  close(sv[0]);
  char buf[16];
  EXPECT_EQ(b.Receive(buf, 16, &e), -1);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_EQ(Text(e), "Inflate failed!");
}

TEST(NetBuffer, ShortStreamReturnsWhatArrived) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  NetBuffer b(new NetTcpTransport(sv[1]));
  ASSERT_EQ(write(sv[0], "abc", 3), 3);
  close(sv[0]);
  char buf[10];
  Error e;
  EXPECT_EQ(b.Receive(buf, 10, &e), 3);
  EXPECT_EQ(b.Receive(buf, 10, &e), 0);
  EXPECT_FALSE(e.Test());
}

}  // namespace
