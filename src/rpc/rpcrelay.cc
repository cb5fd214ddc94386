/*
 * Connects a client connection and a server connection so that messages from each are forwarded to
 * the other. Separate handler tables are installed for each side. Run forwards the client's
 * current message, then dispatches whichever side has input. It stops when the server releases,
 * when either connection drops, or when a wait fails. The flush1 and flush2 handlers keep a
 * running count of bytes in flight, and while that count is above the server's high mark, the
 * relay reads only from the client.
 */
#include "rpc/rpcrelay.h"

#include "net/msgnet.h"

RpcRelay::RpcRelay(Rpc* client, Rpc* server) : a_(client), b_(server) {
  static const RpcFunction fromClient[] = {
      {"flush2", Flush2FromClient}, {"funcHandler", FromClient}, {nullptr, nullptr}};
  static const RpcFunction fromServer[] = {
      {"flush1", Flush1FromServer},    {"release", ReleaseFromServer},
      {"release2", ReleaseFromServer}, {"funcHandler", FromServer},
      {nullptr, nullptr}};
  // These tables are registered after each RpcTables' control table, so these names override the
  // control entries of the same name. That applies to flush2 on the client side, and to flush1,
  // release and release2 on the server side.
  aTables_.Register(fromClient);
  bTables_.Register(fromServer);
  // Each Rpc points back to this relay so that the static handlers can find it through Of. The
  // destructor clears these pointers.
  a_->relay_ = this;
  b_->relay_ = this;
}

RpcRelay::~RpcRelay() {
  a_->relay_ = nullptr;
  b_->relay_ = nullptr;
}

void RpcRelay::Run(int waitMs) {
  waitMs_ = waitMs;
  a_->ForwardTo(b_);
  b_->Flush();
  while (!released_ && !a_->Dropped() && !b_->Dropped()) {
    int side = NetBuffer::WaitEither(b_->GetTransport(), a_->GetTransport(), waitMs);
    if (side < 0) {
      Error* lost = side == -1 ? b_->RecvError() : a_->RecvError();
      // The wait is rounded up to whole seconds: a 1500 ms limit reports 2.
      if (side == -1)
        lost->Set(MsgNet::TcpRecvTimeout) << (waitMs + 999) / 1000;
      else
        lost->Set(MsgNet::TcpRecv);
      break;
    }
    if (side == 0)
      b_->DispatchOne(&bTables_);
    else
      a_->DispatchOne(&aTables_);
  }
}

// Each message goes on at once: the other side may be waiting for it.
void RpcRelay::FromServer(Rpc* r, Error*) {
  r->ForwardTo(Of(r)->a_);
  Of(r)->a_->Flush();
}

void RpcRelay::FromClient(Rpc* r, Error*) {
  r->ForwardTo(Of(r)->b_);
  Of(r)->b_->Flush();
}

void RpcRelay::ReleaseFromServer(Rpc* r, Error*) { Of(r)->released_ = true; }

void RpcRelay::Flush1FromServer(Rpc* r, Error*) {
  RpcRelay* relay = Of(r);
  const StrPtr* fseq = r->GetVar("fseq");
  const StrPtr* himark = r->GetVar("himark");
  long long mark = himark ? himark->Atoi64() : 0;
  if (fseq) relay->inFlight_ += fseq->Atoi64();
  r->ForwardTo(relay->a_);
  relay->a_->Flush();
  // This loop reads only from the client, whose flush2 replies lower inFlight_ through
  // Flush2FromClient. It runs until the count is at or below himark. For example, fseq 1000 with
  // himark 600 keeps it reading until flush2 replies subtract at least 400.
  while (relay->inFlight_ > mark && !relay->a_->Dropped() && !relay->b_->Dropped()) {
    RpcTransport* at = relay->a_->GetTransport();
    if (NetBuffer::WaitEither(at, at, relay->waitMs_) < 0) {
      relay->a_->RecvError()->Set(MsgNet::TcpRecvTimeout) << (relay->waitMs_ + 999) / 1000;
      break;
    }
    relay->a_->DispatchOne(&relay->aTables_);
  }
}

void RpcRelay::Flush2FromClient(Rpc* r, Error*) {
  RpcRelay* relay = Of(r);
  // A flush2 without fseq leaves the count unchanged but is still forwarded.
  if (const StrPtr* fseq = r->GetVar("fseq")) relay->inFlight_ -= fseq->Atoi64();
  r->ForwardTo(relay->b_);
  relay->b_->Flush();
}
