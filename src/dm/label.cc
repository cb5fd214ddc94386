// label: the form of one label, named by the argument.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/msgdm.h"

void DmUserLabel(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  // A form read with -i names its own label.
  bool named = f.ArgCount() > 0 && !f.Arg(0).IsEmpty();
  if (!named && !f.Has('i')) {
    e->Set(MsgDm::NameRequired) << "label";
    return;
  }
  DmRunFormCommand(cmd, "label", named ? StrRef(f.Arg(0)) : StrRef(""), e);
}
