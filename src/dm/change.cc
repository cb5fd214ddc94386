// change / changelist: a new changelist when no number is given.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserChange(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  StrBuf name = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() ? StrBuf(f.Arg(0)) : StrBuf("new");
  DmRunFormCommand(cmd, "change", name, e);
}
