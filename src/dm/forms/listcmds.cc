// The list commands of the forms: one line per object.

#include "dm/forms/dmdepot.h"
#include "dm/forms/dmdomain.h"
#include "dm/forms/dmformcmd.h"
#include "dm/forms/dmgroup.h"
#include "dm/forms/dmjob.h"
#include "dm/forms/dmuser.h"
#include "dm/forms/formcmds.h"
#include "dm/dmsendrow.h"
#include "dm/msgdm.h"

namespace {

// clients, labels, branches [-m max -u owner]: the domains of one kind.
void ListDomains(DmCommand* cmd, char kind, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  const StrPtr* m = f.Get('m');
  const StrPtr* u = f.Get('u');
  DmDomainMgr mgr(&ctx, kind);
  mgr.List(u ? *u : StrRef(""), m ? m->Atoi() : 0, [&](Error& line) { DmSendRow(cmd, &line); }, e);
}

}  // namespace

void DmCmdClients(DmCommand* cmd, Error* e) { ListDomains(cmd, 'c', e); }
void DmCmdLabels(DmCommand* cmd, Error* e) { ListDomains(cmd, 'l', e); }
void DmCmdBranches(DmCommand* cmd, Error* e) { ListDomains(cmd, 'b', e); }

void DmCmdDepots(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  DepotMgr(&ctx).List([&](Error& line) { DmSendRow(cmd, &line); }, e);
}

// users [-m max]
void DmCmdUsers(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const StrPtr* m = cmd->Flags().Get('m');
  DmUserMgr(&ctx).List(m ? m->Atoi() : 0, [&](Error& line) { DmSendRow(cmd, &line); }, e);
}

// groups [-m max] [user]: the group names, or those the user belongs to.
void DmCmdGroups(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  const StrPtr* m = f.Get('m');
  StrRef member = f.ArgCount() > 0 ? StrRef(f.Arg(0)) : StrRef("");
  GroupMgr(&ctx).List(member, m ? m->Atoi() : 0, [&](Error& line) { DmSendRow(cmd, &line); }, e);
}

// jobs [-e jobview -l -m max -r]: the jobs a view selects.  Selecting by
// the files a job's fixes touched needs fixes, which are not kept yet.
void DmCmdJobs(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  if (f.ArgCount() > 0 && !f.Arg(0).IsEmpty()) {
    e->Set(MsgDm::ChangesNotYet) << StrRef("Selecting jobs by file");
    return;
  }
  const StrPtr* view = f.Get('e');
  const StrPtr* m = f.Get('m');
  JobMgr(&ctx).List(view ? *view : StrRef(""), m ? m->Atoi() : 0, f.Has('r'), f.Has('l'),
                    [&](Error& line) { DmSendRow(cmd, &line); }, e);
}
