// user: the caller's own user form when no name is given.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserUser(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  StrBuf name = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() ? StrBuf(f.Arg(0)) : cmd->Caller().user;
  DmRunFormCommand(cmd, "user", name, e);
}
