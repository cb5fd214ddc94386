// RPC tests: body and frame encoding, damaged input, dispatch with the
// control functions, flow control, compression and the relay, over socket
// pairs with the peer in a thread.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <cstring>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "net/nettcptransport.h"
#include "rpc/rpc.h"
#include "rpc/rpcrelay.h"

namespace {

// Passes the length explicitly, so embedded NULs in the encoded body are kept in the returned
// string.
std::string Body(RpcSendBuffer& b) { return std::string(b.Body().Text(), b.Body().Length()); }

// Two connected Rpcs over a socket pair, each with its own hub.
struct RpcPair {
  // Separate hubs let a test register handlers on one end only, as the dispatch tests do with
  // hubB.
  RpcHub hubA, hubB;
  Rpc a{&hubA}, b{&hubB};
  // sv[0] is wrapped for a and sv[1] for b, so whatever a sends, b reads, and the reverse.
  int sv[2];
  RpcPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // One Error collects both connects and is checked once after the second.
    Error e;
    a.ConnectTransport(new NetTcpTransport(sv[0]), &e);
    b.ConnectTransport(new NetTcpTransport(sv[1]), &e);
    EXPECT_FALSE(e.Test());
  }
  // Shutting down both directions makes a read still blocked on either end see end of stream
  // instead of waiting forever.
  ~RpcPair() {
    shutdown(sv[0], SHUT_RDWR);
    shutdown(sv[1], SHUT_RDWR);
  }
};

TEST(RpcBuffer, ReleaseMessageBodyAndFrameHeader) {
  RpcSendBuffer b;
  b.SetVar(StrRef("func"), StrRef("release"));
  std::string body = Body(b);
  // The 17 bytes are the 4-byte name, its NUL, a 4-byte length of 7 with the low byte first, the
  // 7-byte value and a final NUL.
  ASSERT_EQ(body.size(), 17u);
  EXPECT_EQ(body, std::string("func\0\x07\0\0\0release\0", 17));
  unsigned char h[5];
  // Byte 0 is the XOR of the four length bytes that follow, low byte first; for a length of 17 the
  // XOR is 17 itself, so the header reads 0x11 0x11 0 0 0.
  RpcTransport::MakeHeader(17, h);
  EXPECT_EQ(std::string((char*)h, 5), std::string("\x11\x11\0\0\0", 5));
  // A length whose four bytes all differ pins the byte order: h[1] holds the low byte 0x04, h[4]
  // the high byte 0x01, and h[0] is 0x04^0x03^0x02^0x01, which is 4.
  RpcTransport::MakeHeader(0x01020304, h);
  EXPECT_EQ(h[0], 0x04 ^ 0x03 ^ 0x02 ^ 0x01);
  EXPECT_EQ(h[1], 0x04);
  EXPECT_EQ(h[4], 0x01);
}

TEST(RpcBuffer, ParseKeepsNulsArgumentsAndOrder) {
  RpcSendBuffer s;
  // An empty name makes the entry a positional argument; arguments are numbered in the order they
  // were sent, even with named variables between them.
  s.SetVar(StrRef(""), StrRef("first"));
  s.SetVar(StrRef("data"), StrRef("a\0b\0", 4));
  // StartVar followed by AppendValue builds one value in pieces; the receiver sees only the joined
  // "12345".
  s.StartVar(StrRef("streamed"));
  s.AppendValue("12", 2);
  s.AppendValue("345", 3);
  s.SetVar(StrRef(""), StrRef("second"));
  s.SetVar(StrRef("func"), StrRef("f"));
  RpcRecvBuffer r;
  // The body is parsed directly, with no transport header in front of it.
  r.Buffer()->Set(s.Body());
  Error e;
  r.Parse(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(r.GetVar(StrRef("data"))->View(), std::string_view("a\0b\0", 4));
  EXPECT_EQ(r.GetVar(StrRef("streamed"))->View(), "12345");
  EXPECT_EQ(r.ArgCount(), 2);
  EXPECT_EQ(r.GetArg(0)->View(), "first");
  EXPECT_EQ(r.GetArg(1)->View(), "second");
  EXPECT_EQ(r.GetArg(2), nullptr);
  EXPECT_EQ(r.GetVar(StrRef("missing")), nullptr);
  StrRef n, v;
  // GetVarX counts every entry in the order sent, arguments included: first is 0, data 1, streamed
  // 2, second 3 and func 4, so index 5 is past the end.
  ASSERT_TRUE(r.GetVarX(4, n, v));
  EXPECT_EQ(n.View(), "func");
  EXPECT_FALSE(r.GetVarX(5, n, v));
}

// A variable is found by name whatever its place among many, the first of
// a repeated name wins, and a body of more variables than the bound is
// refused whole (arguments count too).
TEST(RpcBuffer, VariablesAreFoundByNameAndTheirNumberIsBounded) {
  RpcSendBuffer s;
  // Each of the 300 rounds adds one named variable and one argument, 600 entries in all; func
  // makes 601, the value of count below.
  for (int i = 0; i < 300; i++) {
    StrBuf name("v");
    // With i % 150, round 7 and round 157 both set v7: the first holds 7 and the second 157.
    name.AppendInt(i % 150);  // each name twice, the first copy first
    StrBuf value;
    value.AppendInt(i);
    s.SetVar(name, value);
    s.SetVar(StrRef(""), value);
  }
  s.SetVar(StrRef("func"), StrRef("f"));
  const int count = 601;
  // kNoMaxVars leaves the count unbounded, a bound equal to the count still passes, and a bound
  // one lower is refused.
  for (int max : {RpcRecvBuffer::kNoMaxVars, count, count - 1}) {
    SCOPED_TRACE(max);
    RpcRecvBuffer r;
    r.SetMaxVars(max);
    r.Buffer()->Set(s.Body());
    Error e;
    r.Parse(&e);
    // A refused body yields nothing at all: neither the last variable nor any argument is readable
    // afterwards.
    if (max == count - 1) {
      EXPECT_EQ(Text(e), "Message of 601 variables is over the limit of 600 variables; "
                         "connection closed.");
      EXPECT_EQ(r.GetVar(StrRef("func")), nullptr);
      EXPECT_EQ(r.ArgCount(), 0);
      continue;
    }
    ASSERT_FALSE(e.Test()) << Text(e);
    for (int i = 0; i < 150; i++) {
      StrBuf name("v");
      name.AppendInt(i);
      const StrPtr* v = r.GetVar(name);
      ASSERT_NE(v, nullptr) << i;
      // Expecting i rather than i + 150 shows that the first copy of a repeated name is the one
      // found.
      EXPECT_EQ(v->Atoi(), i);
    }
    EXPECT_EQ(r.GetVar(StrRef("v150")), nullptr);
    // A bare "v" is a prefix of every name, so this shows lookup matches whole names only.
    EXPECT_EQ(r.GetVar(StrRef("v")), nullptr);
    EXPECT_EQ(r.GetVar(StrRef("func"))->View(), "f");
    // Only the 300 unnamed entries count as arguments, and the last of them holds 299.
    ASSERT_EQ(r.ArgCount(), 300);
    EXPECT_EQ(r.GetArg(299)->Atoi(), 299);
  }
}

TEST(RpcBuffer, DamagedBodiesGiveAMessage) {
  RpcSendBuffer s;
  s.SetVar(StrRef("name"), StrRef("value"));
  std::string good = Body(s);
  std::string cases[] = {
      good.substr(0, 3),                 // name without its NUL
      good.substr(0, 7),                 // length cut short
      good.substr(0, good.size() - 1),   // value's NUL missing
      good.substr(0, good.size() - 3),   // value cut short
      std::string("n\0\xff\xff\xff\xff", 6) + "x",  // absurd length
      good.substr(0, good.size() - 1) + "X",        // wrong terminator
  };
  // Wherever the damage lies, in the name, the length, the value or its terminator, the parser
  // gives the same message.
  for (auto& c : cases) {
    RpcRecvBuffer r;
    // The size is passed explicitly so the NULs and the 0xff bytes inside a case are kept.
    r.Buffer()->Set(c.data(), (int)c.size());
    Error e;
    r.Parse(&e);
    EXPECT_EQ(Text(e), "RpcTransport: damaged message body") << c.size();
  }
}

// Writes raw bytes at one end and dispatches at the other.
struct RawPeer {
  RpcHub hub;
  // Only sv[1] is given a transport; sv[0] stays a raw descriptor that the test writes bytes to.
  Rpc rpc{&hub};
  int sv[2];
  RawPeer() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Error e;
    rpc.ConnectTransport(new NetTcpTransport(sv[1]), &e);
  }
  // A short write fails the test at once, so every case reaches the reader whole.
  void Write(const std::string& s) { ASSERT_EQ(write(sv[0], s.data(), s.size()), (ssize_t)s.size()); }
  ~RawPeer() { close(sv[0]); }
};

TEST(RpcTransport, DamagedFramesEndTheConnection) {
  // A complete release frame: the 5-byte header for a 17-byte body, then that body, 22 bytes in
  // all.
  std::string release("\x11\x11\0\0\0func\0\x07\0\0\0release\0", 22);
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {std::string("\x12\x11\0\0\0", 5) + release.substr(5),
       "RpcTransport: partner is not a Vandrell client/server."},
      {release.substr(0, 15), "RpcTransport: partial message read"},
      {release.substr(0, 3), "RpcTransport: partial message read"},
      {"", "Partner exited unexpectedly."},
      // A header announcing more than the largest body.
      {std::string("\xe0\xff\xff\xff\x1f", 5), "RpcTransport: partner is not a Vandrell client/server."},
      // A big announced body on a short stream costs no big allocation.
      {std::string("\xe1\xfe\xff\xff\x1f", 5) + "abc", "RpcTransport: partial message read"},
      // "func" missing.
      {std::string("\x08\x08\0\0\0x\0\x01\0\0\0y\0", 13), "Required parameter 'func' not set!"},
  };
  // Each case gets a fresh peer. The test writes the bytes, then closes the writer so the reader
  // meets end of stream right after them. Empty input reports that the partner exited, a stream
  // cut inside the header or the body reports a partial read, and a changed check byte or an
  // oversized length is rejected as a foreign partner.
  for (auto& c : cases) {
    RawPeer p;
    p.Write(c.bytes);
    close(p.sv[0]);
    // No release ever arrives, so Dispatch returns only because the connection was dropped.
    p.rpc.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
    EXPECT_TRUE(p.rpc.Dropped());
    EXPECT_EQ(Text(*p.rpc.RecvError()), c.message);
    // Once dropped, Invoke sends nothing and returns 0.
    EXPECT_EQ(p.rpc.Invoke("anything"), 0);  // dead connection: a no-op
  }
}

TEST(RpcTransport, TooBigToSend) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The transport is used on its own, with no Rpc, so the size check in SendMessage is what gets
  // tested.
  RpcTransport t(new NetTcpTransport(sv[0]));
  Error e;
  char byte = 0;
  // Only the length is looked at before refusing.
  t.SendMessage(StrRef(&byte, (int)RpcTransport::kMaxBody + 1), &e);
  // Refusing an oversized body is a fatal error, not a silent drop.
  EXPECT_TRUE(e.IsFatal());
  EXPECT_EQ(Text(e), "Rpc buffer too big to send!");
  close(sv[1]);
}

TEST(Rpc, HighMarkFromSendBuffer) {
  struct Case {
    int buffering, mark;
  } cases[] = {{65536, 16000}, {8192, 4000},         {4096, 2000},         {1000, 2000},
               {212992, 16000}, {1 << 20, 1 << 18}, {1 << 23, 1000000}};
  for (auto& c : cases) EXPECT_EQ(Rpc::HiMarkFor(c.buffering), c.mark) << c.buffering;

  RpcPair p;
  // The live connection's mark comes from its own socket's send buffering, through the same
  // function.
  EXPECT_EQ(p.a.GetHiMark(), Rpc::HiMarkFor(p.a.GetTransport()->GetSendBuffering()));
}

// Handlers record what arrived in a per-test log.
std::string g_log;

// Appends "func(x)", with empty parentheses when x is unset; each test clears g_log before
// invoking.
void Record(Rpc* r, Error*) {
  const StrPtr* f = r->GetVar("func");
  const StrPtr* x = r->GetVar("x");
  g_log += std::string(f->Text()) + "(" + (x ? x->Text() : "") + ")";
}
// E_FAILED reaches errorHandler with just its text; E_FATAL, from FailsFatally, gets "Operation
// 'h' failed." put in front, as the expected log shows.
void Fails(Rpc*, Error* e) { e->Set(E_FAILED, "handler failed"); }
void FailsFatally(Rpc*, Error* e) { e->Set(E_FATAL, "handler died"); }
void OnError(Rpc*, Error* e) { g_log += "error[" + Text(*e) + "]"; }
void Warns(Rpc*, Error* e) { e->Set(E_WARN, "just a warning"); }

TEST(Rpc, DispatchFindsHandlersAndReportsErrors) {
  // A null entry ends each table.
  static const RpcFunction early[] = {{"f", Record}, {"g", Record}, {nullptr, nullptr}};
  static const RpcFunction later[] = {{"g", Fails},
                                      {"h", FailsFatally},
                                      {"w", Warns},
                                      {"errorHandler", OnError},
                                      {nullptr, nullptr}};
  RpcPair p;
  // The order of registration matters: "g" appears in both tables and is answered by Fails from
  // the table registered later.
  p.hubB.Register(early);
  p.hubB.Register(later);
  g_log.clear();
  p.a.SetVar("x", "1");
  p.a.Invoke("f");
  p.a.Invoke("g");  // the later table overrides
  p.a.Invoke("h");
  // Warns sets only E_WARN, and nothing for "w" shows up in the log.
  p.a.Invoke("w");  // a warning is not reported
  // An unregistered name goes to errorHandler and the link stays up, as Dropped confirms.
  p.a.Invoke("nosuch");
  p.a.Invoke("release");
  // All six messages are written before b dispatches in this same thread, so they sit in the
  // socket until b reads them.
  p.a.Flush();
  p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  EXPECT_FALSE(p.b.Dropped());
  EXPECT_EQ(g_log,
            "f(1)error[handler failed]"
            "error[Operation 'h' failed.\nhandler died]"
            "error[Internal function 'nosuch' unregistered!]");
  // Six on each side: f, g, h, w, nosuch and release, with release counted too.
  EXPECT_EQ(p.b.RecvMessages(), 6);
  EXPECT_EQ(p.a.SendMessages(), 6);
}

TEST(Rpc, FuncHandlerCatchesUnknownNames) {
  static const RpcFunction t[] = {{"funcHandler", Record}, {nullptr, nullptr}};
  RpcPair p;
  p.hubB.Register(t);
  g_log.clear();
  p.a.Invoke("user-anything");
  // release2 also ends dispatch, and it is not passed to funcHandler: the log holds only
  // user-anything.
  p.a.Invoke("release2");
  p.a.Flush();
  p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  EXPECT_EQ(g_log, "user-anything()");
}

TEST(Rpc, ArgumentsAndRequiredVariables) {
  static const RpcFunction t[] = {
      {"args",
       [](Rpc* r, Error* e) {
         g_log += std::to_string(r->GetArgc());
         for (int i = 0; i < r->GetArgc(); i++) g_log += std::string(" ") + r->GetArgv(i, e)->Text();
         Error missing;
         // Asking for index argc is one past the last argument; it returns null and sets the
         // "positional parameter missing" error.
         EXPECT_EQ(r->GetArgv(r->GetArgc(), &missing), nullptr);
         g_log += "|" + Text(missing);
         Error req;
         // GetVar given an Error treats an absent name as a fatal error, not just a null result.
         EXPECT_EQ(r->GetVar("nope", &req), nullptr);
         EXPECT_TRUE(req.IsFatal());
         g_log += "|" + Text(req);
       }},
      {nullptr, nullptr}};
  RpcPair p;
  p.hubB.Register(t);
  g_log.clear();
  const char* argv[] = {"one", "two"};
  p.a.SetArgv(2, argv);
  p.a.Invoke("args");
  p.a.Invoke("release");
  p.a.Flush();
  p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  EXPECT_EQ(g_log,
            "2 one two|Required positional parameter missing."
            "|Required parameter 'nope' not set!");
}

TEST(Rpc, ProtocolVariablesAreSentOnConnect) {
  RpcHub server, client;
  // Port 0 lets the system choose a free port; GetEndPoint then reads back the real address for
  // the client.
  server.SetEndPoint("127.0.0.1:0");
  Error e;
  server.Listen(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  std::string addr = server.GetEndPoint()->GetAddress(NET_ADDR_PORT).Text();
  client.SetEndPoint(addr.c_str());
  client.SetProtocol("client", "54");
  // A protocol variable without "=" arrives with an empty value, and one with "=" is split there,
  // as "tag=" and "app=tests" show.
  client.SetProtocolV("tag");
  client.SetProtocolV("app=tests");

  // Static, so the lambda, which captures nothing, can reach it.
  static std::string seen;
  static const RpcFunction t[] = {
      {"protocol",
       [](Rpc* r, Error*) {
         StrRef n, v;
         for (int i = 0; r->GetVar(i, n, v); i++)
           seen += std::string(n.Text()) + "=" + v.Text() + ";";
       }},
      {nullptr, nullptr}};
  server.Register(t);
  seen.clear();

  Rpc c(&client);
  // The client connects and sends release before the server accepts; the listening socket holds
  // the pending connection until then.
  c.Connect(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  c.Invoke("release");
  c.Flush();
  Rpc s(&server);
  s.Connect(&e);  // accepts
  ASSERT_FALSE(e.Test()) << Text(e);
  s.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  // The protocol message carries the client's protocol variables in the order they were set, and
  // func comes last.
  EXPECT_EQ(seen, "client=54;tag=;app=tests;func=protocol;");
  EXPECT_NE(std::string(s.GetPeerAddress(NET_ADDR_PORT).Text()).find("127.0.0.1:"), std::string::npos);

  Error again;
  // A second Connect on a live Rpc is refused with an error.
  c.Connect(&again);
  EXPECT_EQ(Text(again), "Can't connect an existing connection!");
  c.Disconnect();
  s.Disconnect();
}

TEST(Rpc, ConnectFailures) {
  RpcHub hub;
  // An unknown service name makes Listen fail: the hub stays in RPC_NONE and the message has three
  // nested levels.
  hub.SetEndPoint("nosuchservicename");
  Error e;
  hub.Listen(&e);
  EXPECT_EQ(hub.GetMode(), RPC_NONE);
  EXPECT_EQ(Text(e),
            "Listen nosuchservicename failed.\n"
            "TCP listen on nosuchservicename failed.\n"
            "nosuchservicename: service unknown.");
  Rpc r(&hub);
  Error ce;
  // Connecting on a hub that never listened reports the unopened rpc and marks the Rpc as dropped.
  r.Connect(&ce);
  EXPECT_EQ(Text(ce), "Connection attempt on unopened rpc!");
  EXPECT_TRUE(r.Dropped());
}

// The server side streams `count` messages with invoke-duplex-reverse, as a
// file transfer does; the client dispatches them and answers "flush1".
TEST(Rpc, FlowControlBoundsBytesInFlight) {
  static std::atomic<int> received{0};
  static const RpcFunction clientFuncs[] = {
      {"client-WriteFile", [](Rpc*, Error*) { received++; }}, {nullptr, nullptr}};
  RpcPair p;  // a: server, b: client
  p.hubB.Register(clientFuncs);
  received = 0;
  // b must dispatch at the same time: a stops to wait for acknowledgements once the unacknowledged
  // bytes pass the high mark, and only b's flush2 answers let it go on.
  std::thread client([&] { p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE); });

  std::string block(1000, 'd');
  int maxUnacked = 0;
  // 500 blocks of 1000 bytes make about 500000 bytes, far more than the high mark, so the window
  // has to close and reopen many times.
  const int count = 500;
  for (int i = 0; i < count; i++) {
    p.a.SetVar("data", StrRef(block.data(), (int)block.size()));
    p.a.InvokeDuplexRev("client-WriteFile");
    maxUnacked = std::max(maxUnacked, p.a.FseqUnacked());
  }
  // FlushAndWait returns once every flush1 has been answered, which the two zero counts then
  // check.
  p.a.FlushAndWait();
  EXPECT_EQ(p.a.FseqUnacked(), 0);
  EXPECT_EQ(p.a.FseqPending(), 0);
  p.a.Invoke("release");
  p.a.Flush();
  client.join();
  EXPECT_EQ(received, count);
  EXPECT_FALSE(p.a.Dropped()) << Text(*p.a.RecvError());
  // Never more than the high mark plus one message outstanding.
  EXPECT_LE(maxUnacked, p.a.GetHiMark() + 1100);
  EXPECT_GT(maxUnacked, Rpc::kLowMark);
  // Every flush1 was answered by a flush2.
  EXPECT_EQ(p.a.SendMessages() - count - 1, p.a.RecvMessages());
  EXPECT_GT(p.a.RecvMessages(), 0);
}

// A transport whose reads hand out the given blocks, one block (or the
// rest of it) per read, and which keeps every write.
class ScriptedTransport : public NetTransport {
 public:
  // Reads come from reads_ in order: next_ is the current block and pos_ the offset inside it; a
  // block longer than the read size is handed out across several reads.
  ScriptedTransport(std::vector<std::string> reads, std::vector<std::string>* writes)
      : reads_(std::move(reads)), writes_(writes) {}
  StrBuf GetAddress(int) override { return StrBuf("here"); }
  StrBuf GetPeerAddress(int) override { return StrBuf("there"); }
  // Each Send, and each SendPair as one joined string, is kept as a single entry, so a header and
  // body sent together count as one write.
  void Send(const char* p, int n, Error*) override { writes_->emplace_back(p, (size_t)n); }
  void SendPair(const char* a, int na, const char* b, int nb, Error*) override {
    writes_->push_back(std::string(a, (size_t)na) + std::string(b, (size_t)nb));
  }
  int Receive(char* buf, int len, Error*) override {
    // When the blocks run out, Receive returns 0, which the Rpc takes as end of stream.
    if (next_ >= reads_.size()) return 0;
    std::string& block = reads_[next_];
    size_t n = std::min((size_t)len, block.size() - pos_);
    memcpy(buf, block.data() + pos_, n);
    pos_ += n;
    if (pos_ == block.size()) next_++, pos_ = 0;
    return (int)n;
  }
  void Close() override {}
  void SetBreak(KeepAlive*) override {}
  // A fixed 4096 gives a high mark of 2000, going by the HiMarkFor table above.
  int GetSendBuffering() override { return 4096; }
  bool IsAlive() override { return true; }

 private:
  std::vector<std::string> reads_;
  size_t next_ = 0, pos_ = 0;
  std::vector<std::string>* writes_;
};

// Builds a complete wire frame, header and body, so a test can script the exact bytes a read
// returns.
std::string Frame(const std::vector<std::pair<std::string, std::string>>& vars) {
  RpcSendBuffer b;
  for (const auto& [n, v] : vars) b.SetVar(StrRef(n.c_str()), StrRef(v.data(), (int)v.size()));
  std::string body = Body(b);
  unsigned char h[RpcTransport::kHeaderSize];
  RpcTransport::MakeHeader((unsigned)body.size(), h);
  return std::string((const char*)h, sizeof h) + body;
}

// Every read is preceded by a flush: the answer to each message leaves
// before the next read can block, even when the next message is already
// buffered (a peer may hold the rest of its frame until it has our answer).
TEST(Rpc, AnswersLeaveBeforeEachRead) {
  std::string three;
  // The three flush1 frames are joined into one block, so a single read brings all of them.
  for (const char* seq : {"100", "200", "300"})
    three += Frame({{"fseq", seq}, {"func", "flush1"}});
  std::vector<std::string> writes;
  RpcHub hub;
  Rpc r(&hub);
  Error e;
  // The first read brings three frames at once, the next ones one each.
  r.ConnectTransport(new ScriptedTransport({three, Frame({{"fseq", "400"}, {"func", "flush1"}}),
                                            Frame({{"func", "release"}})},
                                           &writes),
                     &e);
  r.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  EXPECT_FALSE(r.Dropped()) << Text(*r.RecvError());
  // Four flush1 messages give four writes, one flush2 each; release gets no answer.
  ASSERT_EQ(writes.size(), 4u);
  const char* const seqs[] = {"100", "200", "300", "400"};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_NE(writes[i].find("flush2"), std::string::npos) << i;
    // writes[i] must carry seqs[i]: the answers leave one per write and in the order the requests
    // came.
    EXPECT_NE(writes[i].find(seqs[i]), std::string::npos) << i;
  }
}

TEST(Rpc, NestedDispatchKeepsOuterVariables) {
  // The client's handler waits for the server's answer (a nested dispatch)
  // and still reads its own message afterwards.
  static std::string outer;
  static const RpcFunction clientFuncs[] = {
      {"client-Ask",
       [](Rpc* r, Error*) {
         // These variables go out with server-Answer; the outer client-Ask message must still be
         // readable once the nested call returns.
         r->SetVar("q", "?");
         r->Invoke("server-Answer");
         // DispatchOne handles exactly one incoming message, here client-Reply, which sets tag to
         // inner-value while it runs.
         r->DispatchOne(r->GetHub()->GetTables());  // reads "client-Reply"
         // This overwrites the "inner:" value from client-Reply, so "outer-value" at the end shows
         // both that the nested handler ran and that the outer tag survived it.
         outer = r->GetVar("tag")->Text();
       }},
      {"client-Reply", [](Rpc* r, Error*) { outer = "inner:" + std::string(r->GetVar("tag")->Text()); }},
      {nullptr, nullptr}};
  RpcPair p;
  p.hubB.Register(clientFuncs);
  std::thread server([&] {
    Error e;
    p.a.SetVar("tag", "outer-value");
    p.a.Invoke("client-Ask");
    p.a.Flush();
    static const RpcFunction serverFuncs[] = {
        {"server-Answer",
         [](Rpc* r, Error*) {
           r->SetVar("tag", "inner-value");
           r->Invoke("client-Reply");
           // The release ends b's outer Dispatch once client-Ask has returned.
           r->Invoke("release");
           r->Flush();
         }},
        {nullptr, nullptr}};
    // Registered after client-Ask is sent but before DispatchOne reads server-Answer, which is all
    // that is needed.
    p.hubA.Register(serverFuncs);
    p.a.DispatchOne(p.hubA.GetTables());
  });
  p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  server.join();
  EXPECT_EQ(outer, "outer-value");
}

TEST(Rpc, CompressionBothWaysMidConversation) {
  static std::string got;
  static const RpcFunction funcs[] = {
      {"client-Data", [](Rpc* r, Error*) { got += r->GetVar("data")->Text(); }},
      {"server-Data",
       [](Rpc* r, Error*) {
         got += r->GetVar("data")->Text();
         r->SetVar("data", StrBuf("reply-") << r->GetVar("data")->Text());
         r->Invoke("client-Data");
         r->Invoke("release");
       }},
      {nullptr, nullptr}};
  RpcPair p;
  p.hubA.Register(funcs);
  p.hubB.Register(funcs);
  got.clear();
  std::thread server([&] { p.a.Dispatch(RPC_DISPATCH_UNTIL_RELEASE); });
  std::string big(50000, 'x');
  p.b.SetVar("data", "plain;");
  // client-Noop is not registered, so its "plain;" never reaches got.
  p.b.Invoke("client-Noop");  // unknown: reported, not fatal to the link
  // Compression starts partway through, after an uncompressed message has already gone out.
  p.b.Compress();
  p.b.SetVar("data", StrRef(big.data(), (int)big.size()));
  p.b.Invoke("server-Data");
  // b dispatches to take client-Data and then the server's release.
  p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  // This release ends the server thread's Dispatch.
  p.b.Invoke("release");
  p.b.Flush();
  server.join();
  EXPECT_FALSE(p.a.Dropped()) << Text(*p.a.RecvError());
  EXPECT_FALSE(p.b.Dropped()) << Text(*p.b.RecvError());
  // got is big from server-Data on a, followed by "reply-" and big from client-Data on b; the two
  // handlers run one after the other, never at once.
  EXPECT_EQ(got, big + "reply-" + big);
  for (Rpc* r : {&p.a, &p.b}) {
    // Both ends send and receive compressed, so the server's reply went out compressed as well.
    EXPECT_TRUE(r->GetTransport()->SendCompressed());
    EXPECT_TRUE(r->GetTransport()->RecvCompressed());
  }
  // The 50000 repeated bytes crossed in far fewer bytes each way.
  EXPECT_GT(p.b.SendBytes(), 50000);
}

TEST(Rpc, StatisticsLine) {
  RpcPair p;
  // The peer reads in its own thread so that a's write of the large message can drain.
  std::thread peer([&] { p.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE); });
  // 3 << 20 bytes is 3 MiB, which the line shows as "3mb"; a sends two messages, flush2 and
  // release, and since flush2 answers nothing, a receives none.
  std::string big(3 << 20, 'y');
  p.a.SetVar("data", StrRef(big.data(), (int)big.size()));
  p.a.Invoke("flush2");  // a control function that answers nothing
  p.a.Invoke("release");
  p.a.Flush();
  peer.join();
  StrBuf line;
  p.a.AppendStatsLine(&line);
  EXPECT_EQ(std::string(line.Text()), "--- rpc msgs/size in+out 0+2/0mb+3mb\n");
  line.Clear();
  p.b.AppendStatsLine(&line);
  EXPECT_EQ(std::string(line.Text()), "--- rpc msgs/size in+out 2+0/3mb+0mb\n");
}

// Client C talks to relay side A; the relay's B talks to server S, which
// streams many messages back through the relay under flow control.
Rpc* g_relayB = nullptr;
// Set to the relay's InFlight inside the handler; it stays -1 if the relay never runs. A global is
// used because the handler's lambda captures nothing.
long long g_leftInFlight = -1;

// C sends user-cmd to relay side A, whose handler relays it through B to S. S streams 300
// client-Out messages back under flow control and ends with release. After that, the relay sends
// release2 to S, release to C, and stops its own Dispatch.
TEST(RpcRelay, ForwardsBothWaysWithFlowControl) {
  static std::atomic<int> atClient{0};
  static std::string serverSaw;
  RpcPair ca;  // ca.a: the client C; ca.b: relay side A
  RpcPair bs;  // bs.a: relay side B; bs.b: the server S
  static const RpcFunction clientFuncs[] = {
      {"client-Out", [](Rpc*, Error*) { atClient++; }}, {nullptr, nullptr}};
  static const RpcFunction serverFuncs[] = {
      {"user-cmd",
       [](Rpc* r, Error* e) {
         // The server reads x and both arguments exactly as C set them, so they crossed the relay
         // unchanged.
         serverSaw = std::string(r->GetVar("x")->Text()) + "/" + r->GetArgv(0, e)->Text() + "/" +
                     r->GetArgv(1, e)->Text();
         std::string block(600, 'b');
         for (int i = 0; i < 300; i++) {
           r->SetVar("data", StrRef(block.data(), (int)block.size()));
           r->InvokeDuplexRev("client-Out");
         }
         r->FlushAndWait();
         r->Invoke("release");
         r->Flush();
       }},
      {nullptr, nullptr}};
  static const RpcFunction relayFuncs[] = {
      {"user-cmd",
       [](Rpc* a, Error*) {
         {
           // The relay lives in its own block, so it is destroyed before the releases go out.
           RpcRelay relay(a, g_relayB);
           relay.Run(0);
           g_leftInFlight = relay.InFlight();
         }
         g_relayB->Invoke("release2");
         g_relayB->Flush();
         a->Invoke("release");
         a->Flush();
         // Without this, ca.b's Dispatch would never end, because nothing sends release to relay
         // side A.
         a->SetEndDispatch();
       }},
      {nullptr, nullptr}};
  ca.hubA.Register(clientFuncs);
  ca.hubB.Register(relayFuncs);
  bs.hubB.Register(serverFuncs);
  g_relayB = &bs.a;
  atClient = 0;

  std::thread server([&] { bs.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE); });
  std::thread client([&] {
    const char* argv[] = {"arg1", "arg2"};
    ca.a.SetVar("x", "vx");
    ca.a.SetArgv(2, argv);
    ca.a.Invoke("user-cmd");
    ca.a.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  });
  ca.b.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  client.join();
  server.join();
  EXPECT_EQ(serverSaw, "vx/arg1/arg2");
  EXPECT_EQ(atClient, 300);
  EXPECT_EQ(g_leftInFlight, 0);
  for (Rpc* r : {&ca.a, &ca.b, &bs.a, &bs.b}) EXPECT_FALSE(r->Dropped()) << Text(*r->RecvError());
  // Every duplex message S sent was acknowledged through the relay.
  EXPECT_EQ(bs.b.FseqUnacked(), 0);
}

}  // namespace
