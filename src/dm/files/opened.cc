// opened [-a -c changelist# -C client -m max] [files...]: the files opened
// on this workspace (-a: on every workspace, -C: on the named one).
//
// One line per file: "%depotFile%#rev - %action% %change% (%type%)",
// with " by user@client" for another workspace's file and " *locked*"
// for a locked one; tagged clients get depotFile, clientFile, rev,
// haveRev, action, change, type, user, client, and ourLock (locked by this
// workspace) or otherLock (locked by the one that opened it).
#include <algorithm>

#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

void DmCmdOpened(DmCommand* cmd, Error* e) {
  cmd->SetUp(DM_SETUP_ORDINARY, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  DmCaller& caller = cmd->Caller();
  bool all = f.Has('a');
  long long change = -1;
  if (const StrPtr* c = f.Get('c'))
    if (!DmParseChangeArg(*c, &change, e)) return;
  int max = 0;
  if (const StrPtr* m = f.Get('m')) max = m->Atoi();
  StrBuf client = caller.client;
  if (const StrPtr* c = f.Get('C')) client = *c;

  DmWorkMap wm;
  wm.Load(env, caller, "list", e);
  if (e->Test()) return;
  // Argument maps (depot side) for -a / -C, where files of other
  // workspaces are selected by their depot names.
  std::vector<DmArgMap> maps;
  if (!DmNarrowArgs(cmd, wm, &maps, e)) return;

  DbLockSet ls(env);
  DbTable* workT = ls.Request("db.working", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<DbRecord> rows;
  if (all) {
    DmScan(workT, nullptr, [&](DmRow& row_) {
           DbRecord& r = row_.r; rows.push_back(r); return true; }, e);
    std::stable_sort(rows.begin(), rows.end(), [&](const DbRecord& a, const DbRecord& b) {
      return a.Str(WOdfile).Compare(b.Str(WOdfile)) < 0;
    });
  } else {
    DmClientOpened(workT, client, &rows, e);
  }
  ls.Release(e);
  if (e->Test()) return;
  Rpc* rpc = cmd->GetRpc();
  int shown = 0;
  std::vector<bool> used(maps.size(), false);
  for (DbRecord& r : rows) {
    if (change >= 0 && r.Int(WOchange) != change) continue;
    // Files the caller's protections do not let him see are not shown.
    if (!wm.Permitted(r.Str(WOdfile))) continue;
    if (!maps.empty()) {
      bool in = false;
      for (size_t k = 0; k < maps.size(); k++) {
        DmArgMap& am = maps[k];
        if (am.limit.Check(0, r.Str(WOdfile)) ||
            (am.clientSide && am.arg.Check(0, r.Str(WOcfile)))) {
          in = true;
          used[k] = true;
        }
      }
      if (!in) continue;
    }
    if (max > 0 && shown >= max) break;
    shown++;
    // Each file listed is a result row under MaxResults.
    caller.Check(DKA_RETURNED, shown, e);
    if (e->Test()) return;
    int action = (int)r.Int(WOaction);
    int rev = (action == DM_ACT_ADD || action == DM_ACT_BRANCH) ? (int)r.Int(WOwrev) + 1 : (int)r.Int(WOwrev);
    StrBuf type;
    FileTypeFormat((FileType)r.Int(WOtype), &type);
    bool other = r.Str(WOclient).Compare(caller.client) != 0;
    bool locked = r.Int(WOislocked) != 0;
    StrBuf changeText = DmChangeText(r.Int(WOchange));
    if (cmd->Tagged()) {
      rpc->SetVar("depotFile", r.Str(WOdfile));
      rpc->SetVar("clientFile", r.Str(WOcfile));
      rpc->SetVar("rev", (long long)rev);
      rpc->SetVar("haveRev", (long long)r.Int(WOhrev));
      rpc->SetVar("action", DmActionName(action));
      if (r.Int(WOchange) == 0) rpc->SetVar("change", "default");
      else rpc->SetVar("change", (long long)r.Int(WOchange));
      rpc->SetVar("type", type);
      rpc->SetVar("user", r.Str(WOuser));
      rpc->SetVar("client", r.Str(WOclient));
      if (locked) rpc->SetVar(other ? "otherLock" : "ourLock", "");
      rpc->Invoke("client-FstatInfo");
      continue;
    }
    Error m;
    m.Set(locked ? MsgOpen::OpenedLocked : MsgOpen::OpenedLine)
        << r.Str(WOdfile) << DmRevOrNone(rev) << DmActionName(action) << changeText << type;
    if (other) {
      m.GetDict()->SetVar("user", r.Str(WOuser));
      m.GetDict()->SetVar("client", r.Str(WOclient));
    }
    cmd->Send(&m);
  }
  for (size_t k = 0; k < maps.size(); k++)
    if (!used[k]) {
      Error m;
      m.Set(MsgOpen::NoOpened) << maps[k].text;
      cmd->Send(&m);
    }
  if (shown == 0 && maps.empty()) {
    Error m;
    m.Set(MsgOpen::NoOpened);
    cmd->Send(&m);
  }
}
