// files: the selected revision of each depot file the arguments name (all
// revisions of the range with -a), deleted ones included.
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "rpc/rpc.h"

void DmCmdFiles(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_RANGE, e)) return;
  bool all = cmd->Flags().Has('a');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  DbLockSet ls(h.env);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = h.wm.Client().name;
  t.clientView = &h.wm.Client().view;
  long long results = 0;  // over every argument
  for (size_t i = 0; i < h.args.size(); i++) {
    DmArgMap am;
    if (!h.Narrow(cmd, i, false, &am, e)) {
      if (e->Test()) return;
      continue;
    }
    int shown = 0;
    DmScanFiles(rev, am, h.args[i], t,
                [&](DmFileRevs& fr) {
                  for (const DbRecord& r : fr.revs) {
                    int n = (int)r.Int(RErev);
                    if (n > fr.hi || n < fr.lo || (!all && n != fr.hi)) continue;
                    shown++;
                    // Each revision listed is a result row under MaxResults.
                    cmd->Caller().Check(DKA_RETURNED, ++results, e);
                    if (e->Test()) return false;
                    if (tagged) {
                      DmRevTags(r, rpc);
                      rpc->InvokeDuplexRev("client-FstatInfo");
                    } else {
                      Error msg;
                      DmRevLine(MsgHistory::FileLine, r, &msg);
                      cmd->Send(&msg);
                    }
                  }
                  return true;
                },
                e);
    if (e->Test()) return;
    if (!shown) DmNothingMatched(cmd, h.args[i]);
  }
}
