// where: each argument (or the whole view) in depot, client and local
// syntax -- the lines of the view narrowed to it, an excluded line shown
// with a leading "-".
#include "dm/files/msgfiles.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "rpc/rpc.h"

void DmCmdWhere(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_NONE, e)) return;
  if (!h.wm.Client().exists) {
    e->Set(MsgFiles::NoClient) << cmd->Caller().client;
    return;
  }
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  size_t n = h.args.empty() ? 1 : h.args.size();
  long long results = 0;
  for (size_t i = 0; i < n; i++) {
    DmArgMap am;
    if (h.args.empty()) {
      Error warn;
      if (!h.wm.Narrow(nullptr, true, &am, &warn)) {
        if (warn.GetSeverity() >= E_FAILED) *e = warn;
        else cmd->Send(&warn);
        return;
      }
    } else if (!h.Narrow(cmd, i, true, &am, e)) {
      if (e->Test()) return;
      continue;
    }
    for (int k = 0; k < am.limit.Count(); k++) {
      const MapItem* it = am.limit.Get(k);
      // Each mapping line shown is a result row under MaxResults.
      cmd->Caller().Check(DKA_RETURNED, ++results, e);
      if (e->Test()) return;
      bool excluded = it->flag == MapExclude;
      StrBuf depot, client, local;
      StrRef l(it->Left().Text()), r(it->Right().Text());
      if (excluded) depot << "-";
      depot << l;
      if (excluded) client << "-";
      client << r;
      if (excluded) local << "-";
      local << h.wm.LocalPath(r);
      if (tagged) {
        rpc->SetVar("depotFile", l);
        rpc->SetVar("clientFile", r);
        rpc->SetVar("path", h.wm.LocalPath(r));
        if (excluded) rpc->SetVar("unmap", "");
        rpc->InvokeDuplexRev("client-FstatInfo");
      } else {
        Error msg;
        msg.Set(MsgHistory::WhereLine) << depot << client << local;
        cmd->Send(&msg);
      }
    }
  }
}
