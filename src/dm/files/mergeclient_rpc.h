// RpcMergeClient: the MergeClient (lbr/mergeserver.h) of a live
// connection, for the "lbr-" merge handlers: each Invoke is a client
// function call, and a dropped connection fails it.
#pragma once

#include "lbr/mergeserver.h"
#include "rpc/rpc.h"

class RpcMergeClient : public MergeClient {
 public:
  explicit RpcMergeClient(Rpc* rpc) : rpc_(rpc) {}
  void SetVar(const char* name, const StrPtr& value) override { rpc_->SetVar(name, value); }
  void Invoke(const char* func, Error* e) override {
    rpc_->Invoke(func);
    // A dropped connection ends the stream.
    if (rpc_->Dropped()) e->Merge(rpc_->SendError()->Test() ? *rpc_->SendError() : *rpc_->RecvError());
  }

 private:
  Rpc* rpc_;
};
