// group: the form of one group, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserGroup(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  if (f.ArgCount() < 1 || f.Arg(0).IsEmpty()) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmRunFormCommand(cmd, "group", f.Arg(0), e);
}
