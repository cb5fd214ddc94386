// client / workspace: the caller's client workspace when no name is given.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserClient(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  StrBuf name = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() ? StrBuf(f.Arg(0)) : cmd->Caller().client;
  DmRunFormCommand(cmd, "client", name, e);
}

void DmUserUpdateSpec(DmCommand* cmd, Error* e) { DmUpdateSpec(cmd, e); }
