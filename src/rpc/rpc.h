// Rpc: one connection that calls named functions on its peer and runs the
// functions the peer calls.  It is a StrDict: reading a variable reads the
// current received message; setting one adds it to the message being built,
// which Invoke sends with "func" set to the function name.
//
// Life: created unconnected -> Connect (accepts when the hub listens,
// connects out otherwise; the hub's protocol variables are then sent in a
// "protocol" message) -> Invoke / Dispatch ... -> Disconnect.  Once the send
// or receive error is set every Invoke is a no-op returning 0 and every
// dispatch loop ends; the owner tears the connection down.
//
// Dispatch modes (RpcDispatchMode):
//   RPC_DISPATCH_UNTIL_RELEASE  run messages until a "release"/"release2"
//   RPC_DISPATCH_REVERSE        after a duplex-reverse invoke: "flush1" after
//                               700 unflushed bytes, wait only while more
//                               than the high mark is unacknowledged
//   RPC_DISPATCH_DRAIN          flush and wait until every sent byte is
//                               acknowledged
//   RPC_DISPATCH_DUPLEX         after a duplex invoke: "flush1" whatever is
//                               pending, never wait
// A dispatch nests at most two deep; each level reads into its own receive
// buffer, so an outer handler's variables survive an inner dispatch.
//
// Flow control: the sender counts bytes since the last "flush1" and bytes
// not yet acknowledged; the peer answers each "flush1" with a "flush2"
// carrying "fseq"/"rseq" back.  The high mark keeps every unacknowledged
// byte within the send buffer the kernel granted (SO_SNDBUF), so a write
// never waits for the peer to read and neither side can block the other:
// 1000 * (SO_SNDBUF / 2000), at most 16000 and never below 2000, for the
// ordinary buffer sizes; a send buffer of a megabyte or more (the TCP
// endpoints ask for one, net/netendpoint.cc) gives a quarter of it, at most
// 1,000,000, so that the window covers a long round trip.  The margin
// covers the kernel's own accounting of each buffered message.  The peer
// only answers flush1 with flush2, as always.
#pragma once

#include "rpc/rpchub.h"
#include "rpc/rpctransport.h"

class RpcRelay;

enum RpcDispatchMode {
  RPC_DISPATCH_UNTIL_RELEASE = 0,
  RPC_DISPATCH_REVERSE = 1,
  RPC_DISPATCH_DRAIN = 2,
  RPC_DISPATCH_DUPLEX = 3,
};

class Rpc : public StrDict {
 public:
  static constexpr int kLowMark = 700;
  static constexpr int kDefaultHiMark = 2000;
  static constexpr int kMaxHiMark = 16000;
  static constexpr int kLargeBuffer = 1 << 20;
  static constexpr int kMaxLargeHiMark = 1000000;
  static constexpr int kMaxDepth = 3;

  explicit Rpc(RpcHub* hub);
  ~Rpc() override;
  Rpc(const Rpc&) = delete;
  Rpc& operator=(const Rpc&) = delete;

  RpcHub* GetHub() { return hub_; }

  // StrDict slots: gets read the received message, sets build the next one.
  const StrPtr* VGetVar(const StrPtr& name) override;
  void VSetVar(const StrPtr& name, const StrPtr& value) override;
  void VRemoveVar(const StrPtr&) override {}
  bool VGetVarX(int index, StrRef& name, StrRef& value) override;
  void VClear() override { send_.Clear(); }

  // Streaming a big value into the message being built.
  void StartVar(const char* name) { send_.StartVar(StrRef(name)); }
  void AppendValue(const char* p, int n) { send_.AppendValue(p, n); }
  void EndVar() { send_.EndVar(); }

  // Unnamed arguments of the received message.
  int GetArgc();
  const StrPtr* GetArgv(int i, Error* e);  // "Required positional parameter missing."

  // Connects (hub mode 2) or accepts (mode 1).  Endpoint errors are copied
  // into the send and receive errors as well as into e.
  void Connect(Error* e);
  // Takes over an already connected transport (a socket pair, an inherited
  // descriptor) and continues as Connect does after the endpoint step.
  void ConnectTransport(NetTransport* t, Error* e);
  bool IsConnected() const { return transport_ != nullptr; }

  // Sends the message being built as function `name`; returns its body
  // length, or 0 when nothing was sent.
  int Invoke(const char* name);
  void InvokeDuplex(const char* name);
  void InvokeDuplexRev(const char* name, bool expectCallback = false);
  void FlushAndWait();
  void InvokeOne(const char* name);

  void Dispatch(RpcDispatchMode mode, RpcTables* tables);
  void Dispatch(RpcDispatchMode mode) { Dispatch(mode, hub_->GetTables()); }
  // Receives and runs exactly one message, into a receive buffer of its
  // own, so the caller's current message stays readable.
  void DispatchOne(RpcTables* tables);
  void SetEndDispatch() { endDispatch_ = true; }

  // Turns on compression both ways: "compress1" to the peer, then our send
  // side; the peer answers "compress2".
  void Compress();
  void Flush();  // pushes buffered output (errors to the send error)
  void Disconnect();

  // Bounds on what the peer can make this connection hold or wait for:
  // the largest message body accepted, and how long Close waits for the
  // peer to close (0: no bound).  Kept for transports connected later.
  void SetMaxMessage(unsigned bytes);
  // The most variables one received message may hold (see RpcRecvBuffer).
  void SetMaxVars(int n);
  void SetCloseWait(int ms);
  // How long a send may wait while the peer takes nothing (0: for ever).
  void SetSendWait(int ms);
  unsigned MaxMessage() const { return maxMessage_; }

  Error* SendError() { return &sendError_; }
  Error* RecvError() { return &recvError_; }
  Error* DispatchError() { return &dispatchError_; }
  bool Dropped() const { return sendError_.Test() || recvError_.Test(); }

  RpcTransport* GetTransport() { return transport_; }
  StrBuf GetPeerAddress(int flags);
  StrBuf GetAddress(int flags);
  void SetBreak(KeepAlive* b);
  int GetHiMark() const { return hiMark_; }
  // The high mark for a transport send buffer size.
  static int HiMarkFor(int sendBuffering);

  // Traffic statistics.
  long long RecvMessages() const { return recvMsgs_; }
  long long SendMessages() const { return sendMsgs_; }
  long long RecvBytes() const { return recvBytes_; }
  long long SendBytes() const { return sendBytes_; }
  // Appends "--- rpc msgs/size in+out R+S/Rmb+Smb\n"; the caller decides
  // (by its tracking thresholds) whether the line is due.
  void AppendStatsLine(StrBuf* out) const;

  // Flow-control counters (for tests and debugging).
  int FseqPending() const { return fseqPending_; }
  int FseqUnacked() const { return fseqUnacked_; }
  int RseqPending() const { return rseqPending_; }
  int RseqUnacked() const { return rseqUnacked_; }

  // Copies every variable and argument of this connection's current
  // message except "func" onto `to` and invokes the same function there.
  void ForwardTo(Rpc* to);

 protected:
  // How long the next read of a message at the outermost dispatch level
  // may wait for the peer, in milliseconds; 0 means no bound.  A server
  // bounds the waits between commands.
  virtual int ReceiveWaitMs() { return 0; }
  int Depth() const { return depth_; }

 private:
  friend class RpcRelay;
  friend struct RpcControl;
  RpcRecvBuffer* Current();
  void RunOne(RpcTables* tables);

  RpcHub* hub_;
  RpcTransport* transport_ = nullptr;
  RpcTables* tables_ = nullptr;  // of the running dispatch
  RpcSendBuffer send_;
  RpcRecvBuffer recv_[kMaxDepth + 1];  // one per dispatch depth
  int depth_ = 0;
  bool endDispatch_ = false;
  int fseqPending_ = 0, fseqUnacked_ = 0;
  int rseqPending_ = 0, rseqUnacked_ = 0;
  int hiMark_ = kDefaultHiMark;
  Error sendError_, recvError_, dispatchError_;
  long long sendMsgs_ = 0, sendBytes_ = 0, recvMsgs_ = 0, recvBytes_ = 0;
  RpcRelay* relay_ = nullptr;
  unsigned maxMessage_ = RpcTransport::kMaxBody;
  int closeWaitMs_ = 0;
  int sendWaitMs_ = 0;
};
