// group: the form of one group, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserGroup(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  // A form read with -i names its own group.
  bool named = f.ArgCount() > 0 && !f.Arg(0).IsEmpty();
  if (!named && !f.Has('i')) {
    e->Set(MsgDm::NameRequired) << "group";
    return;
  }
  DmRunFormCommand(cmd, "group", named ? StrRef(f.Arg(0)) : StrRef(""), e);
}
