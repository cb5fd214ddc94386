/*
 * Holds the stack of function tables, the network endpoint with its listen or connect mode, and
 * the protocol variables that each new connection sends first.
 */
#include "rpc/rpchub.h"

#include <string.h>

#include "net/msgnet.h"

RpcTables::RpcTables() { Register(ControlTable()); }

void RpcTables::Register(const RpcFunction* table) { tables_.Put((void*)table); }

const RpcFunction* RpcTables::Find(const StrPtr& name) const {
  // Tables are searched newest first, so a later table overrides the control table; each table
  // ends at a null name.
  for (int t = tables_.Count() - 1; t >= 0; t--) {
    for (const RpcFunction* f = (const RpcFunction*)tables_.Get(t); f->name; f++)
      if (name == f->name) return f;
  }
  return nullptr;
}

RpcHub::RpcHub() = default;

RpcHub::~RpcHub() { delete endPoint_; }

void RpcHub::SetEndPoint(const char* port) {
  delete endPoint_;
  endPoint_ = NetEndPoint::Create(port);
}

void RpcHub::Listen(Error* e) {
  mode_ = RPC_LISTEN;
  if (!endPoint_) SetEndPoint("1666");
  endPoint_->Listen(e);
  if (e->Test()) {
    e->Set(MsgNet::ListenFailed) << endPoint_->GetAddressText();
    // Resetting the mode makes a later Connect fail as Unopened.
    mode_ = RPC_NONE;
  }
}

void RpcHub::StopListening() {
  if (endPoint_) endPoint_->StopListening();
}

void RpcHub::SetProtocol(const char* name, const StrPtr& value) {
  protocol_.SetVar(StrRef(name), value);
}

void RpcHub::SetProtocolV(const char* text) {
  // Splits at the first '='; text without one gets an empty value.
  const char* eq = strchr(text, '=');
  if (!eq) {
    protocol_.SetVar(StrRef(text), StrRef(""));
    return;
  }
  protocol_.SetVar(StrRef(text, (int)(eq - text)), StrRef(eq + 1));
}
