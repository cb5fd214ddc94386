/*
 * Implements one RPC connection. Calls are built in a send buffer and sent by Invoke, while
 * received messages are parsed into one buffer per dispatch depth and run by looking up their
 * "func" variable in function tables. The duplex Invoke variants add the bytes they send to
 * flow-control counters. Dispatch then loops, sending "flush1" and running incoming messages until
 * its mode's condition holds, and the "flush2" handler lowers the unacknowledged counts. Once
 * sendError_ or recvError_ is set, sends are skipped and dispatch loops end.
 */
#include "rpc/rpc.h"

#include <assert.h>
#include <stdio.h>

#include "rpc/msgrpc.h"
#include "support/debug.h"

Rpc::Rpc(RpcHub* hub) : hub_(hub) {}

Rpc::~Rpc() { Disconnect(); }

// At depth 0, reads go to buffer 1, the one the outermost dispatch level reads into, so the last
// message it ran stays readable after it returns.
RpcRecvBuffer* Rpc::Current() { return &recv_[depth_ > 0 ? depth_ : 1]; }

const StrPtr* Rpc::VGetVar(const StrPtr& name) { return Current()->GetVar(name); }

void Rpc::VSetVar(const StrPtr& name, const StrPtr& value) { send_.SetVar(name, value); }

bool Rpc::VGetVarX(int index, StrRef& name, StrRef& value) {
  return Current()->GetVarX(index, name, value);
}

int Rpc::GetArgc() { return Current()->ArgCount(); }

const StrPtr* Rpc::GetArgv(int i, Error* e) {
  const StrPtr* a = Current()->GetArg(i);
  if (!a) e->Set(MsgRpc::NoPositional);
  return a;
}

// Examples: a 65536-byte send buffer gives 1000 * 32 = 32000, capped to 16000; 8192 gives 4000;
// 1500 gives 0, raised to 2000; 1048576 gives a quarter, 262144.
int Rpc::HiMarkFor(int b) {
  if (b >= kLargeBuffer) return b / 4 < kMaxLargeHiMark ? b / 4 : kMaxLargeHiMark;
  int mark = 1000 * (b / 2000);
  if (mark > kMaxHiMark) mark = kMaxHiMark;
  return mark > kDefaultHiMark ? mark : kDefaultHiMark;
}

void Rpc::Connect(Error* e) {
  if (transport_) {
    e->Set(MsgRpc::Reconnect);
    return;
  }
  send_.Clear();
  fseqPending_ = fseqUnacked_ = rseqPending_ = rseqUnacked_ = 0;
  sendError_.Clear();
  recvError_.Clear();

  NetEndPoint* ep = hub_->GetEndPoint();
  NetTransport* t = nullptr;
  Error te;
  if (!ep || (hub_->GetMode() != RPC_LISTEN && hub_->GetMode() != RPC_CONNECT)) {
    te.Set(MsgRpc::Unopened);
  } else {
    t = hub_->GetMode() == RPC_LISTEN ? ep->Accept(&te) : ep->Connect(&te);
  }
  // A null transport without an error also fails as Unopened. Copying the error into both
  // sendError_ and recvError_ makes each later Invoke a no-op and ends each dispatch loop.
  if (te.Test() || !t) {
    if (!te.Test()) te.Set(MsgRpc::Unopened);
    delete t;
    sendError_ = te;
    recvError_ = te;
    e->Merge(te);
    return;
  }
  ConnectTransport(t, e);
}

void Rpc::ConnectTransport(NetTransport* t, Error* e) {
  // Takes ownership of t, deleting it when refused. Limits stored earlier by the setters are
  // applied to the new transport.
  if (transport_) {
    e->Set(MsgRpc::Reconnect);
    delete t;
    return;
  }
  transport_ = new RpcTransport(t);
  transport_->SetMaxBody(maxMessage_);
  transport_->SetWaitLimits(0, closeWaitMs_);
  transport_->SetSendLimit(sendWaitMs_);

  int b = transport_->GetSendBuffering();
  int mark = HiMarkFor(b);
  if (mark > hiMark_) hiMark_ = mark;
  if (DebugLevel(DebugArea::rpc) > 4) {
    DebugTrace("trans buffer size %d\n", b);
    DebugTrace("hi_mark set to %d\n", hiMark_);
  }

  const StrBuf& proto = hub_->GetProtocol();
  if (proto.Length()) {
    // The hub's protocol variables go out first as a flushed "protocol" message, and a send
    // failure is reported through e.
    send_.AppendEncoded(proto);
    Invoke("protocol");
    Flush();
    if (sendError_.Test()) e->Merge(sendError_);
  }
}

int Rpc::Invoke(const char* name) {
  // A dropped connection discards what was built, so stale variables cannot reach a later message.
  if (!transport_ || sendError_.Test() || recvError_.Test()) {
    send_.Clear();
    return 0;
  }
  send_.SetVar(StrRef("func"), StrRef(name));
  const StrBuf& body = send_.Body();
  if (DebugLevel(DebugArea::rpc) > 2) RpcTraceBody("RpcSendBuffer", body);
  if (DebugLevel(DebugArea::rpc) > 0) DebugTrace("Rpc invoking %s\n", name);
  int len = body.Length();
  transport_->SendMessage(body, &sendError_);
  send_.Clear();
  if (sendError_.Test()) return 0;
  sendMsgs_++;
  sendBytes_ += len;
  return len;
}

void Rpc::InvokeDuplex(const char* name) {
  int n = Invoke(name);
  fseqPending_ += n;
  fseqUnacked_ += n;
  Dispatch(RPC_DISPATCH_DUPLEX, tables_ ? tables_ : hub_->GetTables());
}

void Rpc::InvokeDuplexRev(const char* name, bool expectCallback) {
  if (expectCallback) {
    rseqPending_++;
    rseqUnacked_++;
  }
  int n = Invoke(name);
  fseqPending_ += n;
  fseqUnacked_ += n;
  Dispatch(RPC_DISPATCH_REVERSE, tables_ ? tables_ : hub_->GetTables());
}

void Rpc::FlushAndWait() {
  // Adding one forces a "flush1" even with nothing pending, since DRAIN's low mark is 0. The
  // peer's "flush2" returns that one with the rest, so the wait ends when fseqUnacked_ reaches 0.
  fseqPending_++;
  fseqUnacked_++;
  Dispatch(RPC_DISPATCH_DRAIN, tables_ ? tables_ : hub_->GetTables());
}

void Rpc::InvokeOne(const char* name) {
  // While reverse callbacks are unacknowledged, the call takes the duplex-reverse path so that its
  // bytes are counted and the window is kept.
  if (rseqUnacked_ <= 0)
    Invoke(name);
  else
    InvokeDuplexRev(name);
}

void Rpc::Dispatch(RpcDispatchMode mode, RpcTables* tables) {
  // A third nested Dispatch returns at once; DispatchOne allows one level more.
  if (depth_ >= 2) return;
  depth_++;
  RpcTables* saved = tables_;
  tables_ = tables;
  // Only REVERSE lets up to 700 bytes wait unflushed. DRAIN uses a high mark of 0, so it waits
  // until every byte is acknowledged, and the "himark" sent is 0 outside REVERSE.
  int low = mode == RPC_DISPATCH_REVERSE ? kLowMark : 0;
  int high = mode == RPC_DISPATCH_DRAIN ? 0 : hiMark_;
  if (DebugLevel(DebugArea::rpc) > 4)
    DebugTrace(">>> Dispatch(%d) %d/%d %d/%d %d\n", depth_, fseqPending_, fseqUnacked_,
            rseqPending_, rseqUnacked_, mode);

  while (!recvError_.Test() && transport_) {
    if (endDispatch_) break;
    if (fseqPending_ > low && !sendError_.Test()) {
      send_.SetVar(StrRef("himark"), StrBuf().AppendInt(low ? high : 0));
      if (fseqPending_) send_.SetVar(StrRef("fseq"), StrBuf().AppendInt(fseqPending_));
      if (rseqPending_) send_.SetVar(StrRef("rseq"), StrBuf().AppendInt(rseqPending_));
      if (DebugLevel(DebugArea::rpc) > 4) DebugTrace("Rpc flush %d bytes\n", fseqPending_);
      Invoke("flush1");
      fseqPending_ = rseqPending_ = 0;
      continue;
    }
    // After flushing, DUPLEX stops at once, DRAIN stops when all is acknowledged, and REVERSE
    // stops when the unacknowledged bytes fit under the high mark. UNTIL_RELEASE never stops here
    // and runs messages until a "release" or a receive failure.
    if (!sendError_.Test() &&
        (mode == RPC_DISPATCH_DUPLEX || (mode == RPC_DISPATCH_DRAIN && fseqUnacked_ <= 0) ||
         (mode == RPC_DISPATCH_REVERSE && fseqUnacked_ <= high)))
      break;
    RunOne(tables);
  }

  if (DebugLevel(DebugArea::rpc) > 4)
    DebugTrace("<<< Dispatch(%d) %d/%d %d/%d %d\n", depth_, fseqPending_, fseqUnacked_,
            rseqPending_, rseqUnacked_, mode);
  tables_ = saved;
  // endDispatch_ is cleared only when the outermost level ends, so a release run in an inner
  // dispatch also ends the levels around it.
  if (--depth_ == 0) endDispatch_ = false;
  assert(depth_ >= 0);
}

void Rpc::DispatchOne(RpcTables* tables) {
  if (depth_ >= kMaxDepth) return;
  depth_++;
  RunOne(tables);
  if (--depth_ == 0) endDispatch_ = false;
}

void Rpc::RunOne(RpcTables* tables) {
  assert(depth_ > 0 && depth_ <= kMaxDepth);
  // Pending output reaches the peer before we may block on a read: the
  // peer may be waiting for it before it sends the rest of the message
  // we are about to read.
  Flush();
  RpcRecvBuffer* rb = Current();
  if (transport_) transport_->SetWaitLimits(ReceiveWaitMs(), closeWaitMs_);
  rb->Clear();
  if (!transport_ || !transport_->ReceiveMessage(rb->Buffer(), &recvError_)) {
    // A failed read that carries no error of its own is recorded as Exited.
    if (!recvError_.Test()) recvError_.Set(MsgRpc::Exited);
    return;
  }
  recvMsgs_++;
  recvBytes_ += rb->Buffer()->Length();
  rb->Parse(&recvError_);
  if (recvError_.Test()) return;

  const StrPtr* func = GetVar(StrRef("func"), &recvError_);
  if (!func) return;
  if (DebugLevel(DebugArea::rpc) > 0) DebugTrace("Rpc dispatch %s\n", func->Text());
  dispatchError_.Clear();

  const RpcFunction* f = tables->Find(*func);
  if (!f) f = tables->Find("funcHandler");
  if (!f) {
    dispatchError_.Set(MsgRpc::Unregistered) << *func;
  } else {
    f->func(this, &dispatchError_);
    // Errors below E_FAILED go unreported; a fatal one also gets OperationFailed naming the
    // function.
    if (dispatchError_.GetSeverity() < E_FAILED) return;
    if (dispatchError_.IsFatal()) dispatchError_.Set(MsgRpc::OperationFailed) << *func;
  }

  // A registered "errorHandler" receives the error; otherwise it is printed indented to standard
  // error.
  if (const RpcFunction* eh = tables->Find("errorHandler")) {
    eh->func(this, &dispatchError_);
  } else {
    StrBuf text;
    dispatchError_.Fmt(&text, EF_INDENT | EF_NEWLINE);
    fputs(text.Text(), stderr);
  }
}

void Rpc::SetMaxMessage(unsigned bytes) {
  maxMessage_ = bytes;
  if (transport_) transport_->SetMaxBody(bytes);
}

void Rpc::SetMaxVars(int n) {
  for (RpcRecvBuffer& b : recv_) b.SetMaxVars(n);
}

void Rpc::SetCloseWait(int ms) {
  closeWaitMs_ = ms;
  if (transport_) transport_->SetWaitLimits(0, ms);
}

void Rpc::SetSendWait(int ms) {
  sendWaitMs_ = ms;
  if (transport_) transport_->SetSendLimit(ms);
}

void Rpc::Compress() {
  // compress1 is sent before our own send side compresses, so the peer reads it uncompressed.
  Invoke("compress1");
  if (transport_ && !sendError_.Test()) transport_->SendCompression(&sendError_);
}

void Rpc::Flush() {
  if (transport_ && !sendError_.Test()) transport_->Flush(&sendError_);
}

void Rpc::Disconnect() {
  if (!transport_) return;
  Flush();
  // A connection whose input failed (damaged, over a limit, timed out)
  // does not wait for the peer to close.
  if (recvError_.Test()) transport_->SetWaitLimits(0, -1);
  transport_->Close();
  delete transport_;
  transport_ = nullptr;
}

StrBuf Rpc::GetPeerAddress(int flags) {
  return transport_ ? transport_->GetPeerAddress(flags) : StrBuf("unknown");
}

StrBuf Rpc::GetAddress(int flags) {
  return transport_ ? transport_->GetAddress(flags) : StrBuf("unknown");
}

void Rpc::SetBreak(KeepAlive* b) {
  if (transport_) transport_->SetBreak(b);
}

void Rpc::AppendStatsLine(StrBuf* out) const {
  *out << "--- rpc msgs/size in+out " << recvMsgs_ << "+" << sendMsgs_ << "/"
       << recvBytes_ / 1048576 << "mb+" << sendBytes_ / 1048576 << "mb\n";
}

void Rpc::ForwardTo(Rpc* to) {
  StrRef n, v;
  const StrPtr* func = GetVar("func");
  for (int i = 0; GetVar(i, n, v); i++)
    if (n != "func") to->send_.SetVar(n, v);
  // The name is copied before InvokeOne, which may dispatch; a message without "func" is forwarded
  // under an empty name.
  StrBuf name(func ? *func : StrRef(""));
  to->InvokeOne(name.Text());
}
