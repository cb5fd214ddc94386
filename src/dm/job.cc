// job: a new job ("new") when no name is given.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserJob(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  StrBuf name = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() ? StrBuf(f.Arg(0)) : StrBuf("new");
  DmRunFormCommand(cmd, "job", name, e);
}
