// groups [-m max] [user]: the group names, or those the user belongs to.

#include "dm/dmformcmd.h"
#include "dm/dmrow.h"
#include "dm/dmforms.h"
#include "dm/dmgroup.h"

void DmUserGroups(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  const StrPtr* m = f.Get('m');
  StrRef member = f.ArgCount() > 0 ? StrRef(f.Arg(0)) : StrRef("");
  GroupMgr(&ctx).List(member, m ? m->Atoi() : 0, [&](Error& line) { DmSendRow(cmd, &line); }, e);
}
