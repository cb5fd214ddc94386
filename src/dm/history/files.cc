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
  long long results = 0;  // over every argument
  h.ScanArgs(cmd, false,
             [&](DmFileRevs& fr, DbTable*) {
               int shown = 0;
               for (const DbRecord& r : fr.revs) {
                 int n = (int)r.Int(RErev);
                 if (n > fr.hi || n < fr.lo || (!all && n != fr.hi)) continue;
                 shown++;
                 // Each revision listed is a result row under MaxResults.
                 cmd->Caller().Check(DKA_RETURNED, ++results, e);
                 if (e->Test()) return -1;
                 if (tagged) {
                   DmRevTags(r, rpc);
                   rpc->InvokeDuplexRev("client-FstatInfo");
                 } else {
                   Error msg;
                   DmRevLine(MsgHistory::FileLine, r, &msg);
                   cmd->Send(&msg);
                 }
               }
               return shown;
             },
             e);
}
