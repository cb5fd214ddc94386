/*
 * Sends a listing row as its message, or for tagged info rows as named variables through
 * client-FstatInfo, and clears it.
 */
#include "dm/dmsendrow.h"

#include "rpc/rpc.h"

void DmSendRow(DmCommand* cmd, Error* row) {
  if (!cmd->Tagged() || !row->IsInfo()) {
    cmd->Send(row);
    return;
  }
  Rpc* rpc = cmd->GetRpc();
  StrDict* args = row->GetDict();
  StrRef n, v;
  for (int i = 0; args && args->GetVar(i, n, v); i++) rpc->SetVar(n, v);
  rpc->Invoke("client-FstatInfo");
  row->Clear();
}
