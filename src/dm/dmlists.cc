/*
 * Lists the domains of one kind through DmDomainMgr, passing the command's -u and -m flag values
 * (an absent -m as 0) and sending each row through DmSendRow.
 */
#include "dm/dmlists.h"

#include "dm/dmdomain.h"
#include "dm/dmformcmd.h"
#include "dm/dmrow.h"

void DmListDomains(DmCommand* cmd, char kind, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  const StrPtr* m = f.Get('m');
  const StrPtr* u = f.Get('u');
  DmDomainMgr mgr(&ctx, kind);
  mgr.List(u ? *u : StrRef(""), m ? m->Atoi() : 0, [&](Error& line) { DmSendRow(cmd, &line); }, e);
}
