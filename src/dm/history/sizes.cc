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
  DbLockSet ls(h.env);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = h.wm.Client().name;
  t.clientView = &h.wm.Client().view;
  for (size_t i = 0; i < h.args.size(); i++) {
    DmArgMap am;
    if (!h.Narrow(cmd, i, false, &am, e)) {
      if (e->Test()) return;
      continue;
    }
    long long files = 0, bytes = 0;
    DmScanFiles(rev, am, h.args[i], t,
                [&](DmFileRevs& fr) {
                  for (const DbRecord& r : fr.revs) {
                    int n = (int)r.Int(RErev);
                    if (n > fr.hi || n < fr.lo || (!all && n != fr.hi)) continue;
                    if (DmActionIsDeleted((int)r.Int(REaction))) continue;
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
                  return true;
                },
                e);
    if (e->Test()) return;
    if (!files) {
      DmNothingMatched(cmd, h.args[i]);
      continue;
    }
    if (!sum) continue;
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
}
