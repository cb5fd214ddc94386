// label: the form of one label, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserLabel(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  if (f.ArgCount() < 1 || f.Arg(0).IsEmpty()) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmRunFormCommand(cmd, "label", f.Arg(0), e);
}
