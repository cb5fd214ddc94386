// branch: the form of one branch, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserBranch(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  // A form read with -i names its own branch.
  bool named = f.ArgCount() > 0 && !f.Arg(0).IsEmpty();
  if (!named && !f.Has('i')) {
    e->Set(MsgDm::NameRequired) << "branch";
    return;
  }
  DmRunFormCommand(cmd, "branch", named ? StrRef(f.Arg(0)) : StrRef(""), e);
}
