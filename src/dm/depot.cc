// depot: the form of one depot, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserDepot(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  // A form read with -i names its own depot.
  bool named = f.ArgCount() > 0 && !f.Arg(0).IsEmpty();
  if (!named && !f.Has('i')) {
    e->Set(MsgDm::NameRequired) << "depot";
    return;
  }
  DmRunFormCommand(cmd, "depot", named ? StrRef(f.Arg(0)) : StrRef(""), e);
}
