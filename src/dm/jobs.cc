// jobs [-e jobview -l -m max -r]: the jobs a view selects.  Selecting by
// the files a job's fixes touched needs fixes, which are not kept yet.

#include "dm/dmformcmd.h"
#include "dm/dmrow.h"
#include "dm/dmforms.h"
#include "dm/dmjob.h"
#include "dm/msgdm.h"

void DmUserJobs(DmCommand* cmd, Error* e) {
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
