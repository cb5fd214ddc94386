#include "rpc/rpcrelay.h"

RpcRelay::RpcRelay(Rpc* client, Rpc* server) : a_(client), b_(server) {
  static const RpcFunction fromClient[] = {
      {"flush2", Flush2FromClient}, {"funcHandler", FromClient}, {nullptr, nullptr}};
  static const RpcFunction fromServer[] = {
      {"flush1", Flush1FromServer}, {"funcHandler", FromServer}, {nullptr, nullptr}};
  aTables_.Register(fromClient);
  bTables_.Register(fromServer);
  a_->relay_ = this;
  b_->relay_ = this;
}

RpcRelay::~RpcRelay() {
  a_->relay_ = nullptr;
  b_->relay_ = nullptr;
}

void RpcRelay::Run() {
  a_->ForwardTo(b_);
  b_->Dispatch(0, &bTables_);
}

void RpcRelay::FromServer(Rpc* r, Error*) { r->ForwardTo(Of(r)->a_); }

void RpcRelay::FromClient(Rpc* r, Error*) { r->ForwardTo(Of(r)->b_); }

void RpcRelay::Flush1FromServer(Rpc* r, Error*) {
  RpcRelay* relay = Of(r);
  const StrPtr* fseq = r->GetVar("fseq");
  const StrPtr* himark = r->GetVar("himark");
  long long mark = himark ? himark->Atoi64() : 0;
  if (fseq) relay->inFlight_ += fseq->Atoi64();
  r->ForwardTo(relay->a_);
  while (relay->inFlight_ > mark && !relay->a_->Dropped() && !relay->b_->Dropped())
    relay->a_->DispatchOne(&relay->aTables_);
}

void RpcRelay::Flush2FromClient(Rpc* r, Error*) {
  RpcRelay* relay = Of(r);
  if (const StrPtr* fseq = r->GetVar("fseq")) relay->inFlight_ -= fseq->Atoi64();
  r->ForwardTo(relay->b_);
}
