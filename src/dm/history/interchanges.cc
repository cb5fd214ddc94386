// interchanges (ichanges) [-f -l -r] [-b branch [-s from] [to...] | from to]:
// the changelists whose source revisions integrate would still bring into
// the targets (credit as integrate gives it, pending integrations not
// counted), oldest first, as changes lists them: "Change N on date by
// user@client 'description'" (-l the whole description, -n none), with
// -f the revisions of each after it ("... //depot/f#3 edit").  Tagged:
// change, time, user, client, status, desc (none with -n).
#include "dm/dmrow.h"
#include "dm/files/integcmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "dm/history/integlists.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

void DmCmdInterchanges(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DmUnmergedChanges changes;
  DmIntegUnmerged(cmd, &changes, e);
  if (e->Test() || changes.empty()) return;
  bool noDesc = f.Has('n'), longDesc = !noDesc && f.Has('l'), withFiles = f.Has('f');
  bool tagged = DmWantsTags(cmd);
  DbEnv* env = DbProcessEnv();
  DbLockSet ls(env);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_READ, e);
  DbTable* desc = ls.Request("db.desc", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  Rpc* rpc = cmd->GetRpc();
  int shown = 0;
  for (auto& [n, files] : changes) {
    cmd->Caller().Check(DKA_RETURNED, ++shown, e);  // the result limit
    if (e->Test()) return;
    DmChangeInfo info;
    if (!DmLoadChange(change, desc, n, &info, e)) return;
    if (tagged) {
      rpc->SetVar("change", n);
      rpc->SetVar("time", info.date);
      rpc->SetVar("user", info.user);
      rpc->SetVar("client", info.client);
      rpc->SetVar("status", "submitted");
      if (!noDesc) rpc->SetVar("desc", longDesc ? info.desc : DmOneLine(info.desc, 31));
      rpc->Invoke("client-FstatInfo");
      continue;
    }
    StrBuf line("Change ");
    line << n << " on " << DmChangeDate(info.date, false) << " by " << info.user << "@"
         << info.client;
    if (noDesc) {
      line << "\n";
    } else if (longDesc) {
      line << "\n\n";
      DmIndentDesc(info.desc, &line);
    } else {
      line << " '" << DmOneLine(info.desc, 31) << "'\n";
    }
    if (withFiles) {
      if (longDesc) line << "\n";
      for (auto& [file, r] : files) {
        DbRecord rr(&rev->Desc());
        rr.SetStr(REdfile, file);
        rr.SetInt(RErev, r);
        const char* action = rev->Get(&rr, e) == 1 ? DmActionName((int)rr.Int(REaction)) : "";
        line << "... " << file << "#" << r << " " << action << "\n";
      }
      line << "\n";
    }
    DmSendText(cmd, line);
  }
}
