// sizes (du): the size of each selected revision (-a: every revision of
// the range), or with -s one sum per argument.  Deleted revisions hold no
// content and are left out.
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "rpc/rpc.h"

void DmCmdSizes(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_RANGE, e)) return;
  bool all = cmd->Flags().Has('a');
  bool sum = cmd->Flags().Has('s');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  long long files = 0, bytes = 0;  // of the argument being scanned
  long long results = 0;           // over every argument
  h.ScanArgs(cmd, false,
             [&](DmFileRevs& fr, DbTable*) {
               int counted = 0;
               for (const DbRecord& r : fr.revs) {
                 int n = (int)r.Int(RErev);
                 if (n > fr.hi || n < fr.lo || (!all && n != fr.hi)) continue;
                 if (DmActionIsDeleted((int)r.Int(REaction))) continue;
                 // Each revision measured is a result row under MaxResults
                 // (with -s too: the sum is gathered from them).
                 cmd->Caller().Check(DKA_RETURNED, ++results, e);
                 if (e->Test()) return -1;
                 counted++;
                 files++;
                 bytes += r.Int(REsize);
                 if (sum) continue;
                 StrBuf rv, sz;
                 rv << n;
                 sz << r.Int(REsize);
                 if (tagged) {
                   rpc->SetVar("depotFile", r.Str(REdfile));
                   rpc->SetVar("rev", rv);
                   rpc->SetVar("fileSize", sz);
                   rpc->InvokeDuplexRev("client-FstatInfo");
                 } else {
                   Error msg;
                   msg.Set(MsgHistory::SizeLine) << r.Str(REdfile) << rv << sz;
                   cmd->Send(&msg);
                 }
               }
               return counted;
             },
             e,
             [&](size_t i, long long results) {
               if (results && sum) {
                 StrBuf fc, sz;
                 fc << files;
                 sz << bytes;
                 if (tagged) {
                   rpc->SetVar("path", h.args[i].arg);
                   rpc->SetVar("fileCount", fc);
                   rpc->SetVar("fileSize", sz);
                   rpc->InvokeDuplexRev("client-FstatInfo");
                 } else {
                   Error msg;
                   msg.Set(MsgHistory::SizeSum) << h.args[i].arg << fc << sz;
                   cmd->Send(&msg);
                 }
               }
               files = bytes = 0;
             });
}
