// jobspec (the job template) and spec (the definition of the form type
// named by the argument).

#include <cstring>

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"
#include "dm/dmspecs.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

void DmUserJobSpec(DmCommand* cmd, Error* e) {
  const StrPtr* func = cmd->GetRpc()->GetVar("func");
  bool jobspec = func && *func == "user-jobspec";
  const FlagSet& f = cmd->Flags();
  StrBuf type("spec:");
  if (jobspec || f.ArgCount() < 1 || f.Arg(0).IsEmpty()) {
    type.Append("job");
  } else {
    if (!DmFindSpecType(f.Arg(0).Text())) {
      e->Set(MsgDm::SpecNotDefined) << f.Arg(0);
      return;
    }
    type.Append(f.Arg(0));
  }
  DmRunFormCommand(cmd, type.Text(), StrRef(""), e);
}
