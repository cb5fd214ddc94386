// RpcMergeClient: the MergeClient of a live connection.  Header only, so
// that the diff library itself does not link the RPC layer; the server's
// "lbr-" handlers use it.
#pragma once

#include "diff/mergeserver.h"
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
