// depot: the form of one depot, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserDepot(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  if (f.ArgCount() < 1 || f.Arg(0).IsEmpty()) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmRunFormCommand(cmd, "depot", f.Arg(0), e);
}
