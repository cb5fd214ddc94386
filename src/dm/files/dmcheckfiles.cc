/*
 * Runs the workspace-check exchange. DmSendChecks parks the command state in the handle table,
 * sends one client-CheckFile per file and then a closing client-Ack. DmCheckCallBack recovers that
 * state on each reply and uses its sending flag and count to reject early done messages and
 * out-of-range indexes.
 */
#include "dm/files/dmcheckfiles.h"

#include "dm/files/msgopen.h"
#include "rpc/rpc.h"
#include "support/strops.h"

void DmSendChecks(DmCommand* cmd, std::unique_ptr<DmCheckState> state, const StrPtr& clientRoot,
                  const std::vector<DmCheckRequest>& files, const DmCheckNames& names, Error* e) {
  HandleTable* handles = cmd->Handles();
  if (!handles) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  // count is set before install so that call-backs served during sending can already bound their
  // index.
  state->count = files.size();
  handles->Install(StrRef(names.handle), state.get(), e);
  if (e->Test()) return;
  // From here the handle table owns the state: call-backs served while the
  // requests go out may end it.
  state->sending = true;
  DmCheckState* live = state.release();
  Rpc* rpc = cmd->GetRpc();
  for (size_t i = 0; i < files.size(); i++) {
    StrBuf digest;
    StrOps::ToHex(files[i].digest, 16, &digest);
    rpc->SetVar("clientRoot", clientRoot);
    rpc->SetVar("path", files[i].path);
    rpc->SetVar("type", files[i].type);
    rpc->SetVar("digest", digest);
    rpc->SetVar("handle", names.handle);
    // The index is the file's position in files, the number DmCheckCallBack checks against count.
    rpc->SetVar(names.indexVar, (long long)i);
    rpc->SetVar("confirm", names.confirm);
    rpc->InvokeDuplexRev("client-CheckFile");
  }
  // Cleared before the Ack so the done call-back that follows is accepted.
  live->sending = false;
  rpc->SetVar("handle", names.handle);
  rpc->SetVar(names.doneVar, "1");
  rpc->SetVar("confirm", names.confirm);
  rpc->Invoke("client-Ack");
  cmd->AwaitCallBack();
}

DmCheckState* DmCheckCallBack(DmCommand* cmd, const DmCheckNames& names, long long* index,
                              Error* e) {
  Rpc* rpc = cmd->GetRpc();
  HandleTable* handles = cmd->Handles();
  Error none;
  DmCheckState* st =
      handles ? dynamic_cast<DmCheckState*>(handles->Get(StrRef(names.handle), &none)) : nullptr;
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return nullptr;
  }
  if (rpc->GetVar(names.doneVar)) {
    if (st->sending) {
      e->Set(MsgOpen::BadCallBack);
      return nullptr;
    }
    // The done call-back deletes the state and returns null with no error set.
    delete st;
    return nullptr;
  }
  // Each per-file call-back keeps the command waiting for more.
  cmd->AwaitCallBack();
  const StrPtr* idx = rpc->GetVar(names.indexVar);
  long long i = idx ? idx->Atoi64() : -1;
  if (i < 0 || i >= (long long)st->count) {
    e->Set(MsgOpen::BadCallBack);
    return nullptr;
  }
  *index = i;
  return st;
}
