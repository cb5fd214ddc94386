// users [-m max]: one line per user.

#include "dm/dmformcmd.h"
#include "dm/dmrow.h"
#include "dm/dmforms.h"
#include "dm/dmuser.h"

void DmUserUsers(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const StrPtr* m = cmd->Flags().Get('m');
  DmUserMgr(&ctx).List(m ? m->Atoi() : 0, [&](Error& line) { DmSendRow(cmd, &line); }, e);
}
