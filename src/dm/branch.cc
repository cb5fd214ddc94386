// branch: the form of one branch, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserBranch(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  if (f.ArgCount() < 1 || f.Arg(0).IsEmpty()) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmRunFormCommand(cmd, "branch", f.Arg(0), e);
}
