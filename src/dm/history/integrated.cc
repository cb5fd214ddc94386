// integrated [-b branch [-r]] [files...]: the integration history of the
// named files, one line per db.integed row keyed by the file (both the
// "from" rows of what came into it and the "into" rows of where it went):
// "%toFile%%toRev% - %how% %fromFile%%fromRev%".  With -b only the rows
// between a source and a target of the branch view (-r: the view
// reversed).  Tagged: toFile, startToRev, endToRev, fromFile,
// startFromRev, endFromRev, how, change.
#include "dm/dmrow.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/msginteg.h"
#include "dm/history/histcommon.h"
#include "dm/history/integlists.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

namespace {

// The branch view of -b (source left, target right); false with the
// message when there is no such branch.
bool LoadBranch(DbTable* domain, DbTable* view, const StrPtr& name, MapTable* out, Error* e) {
  DbRecord d(&domain->Desc());
  d.SetStr(DOname, name);
  if (domain->Get(&d, e) != 1 || d.Int(DOtype) != 'b') {
    if (!e->Test()) e->Set(MsgInteg::NoSuchBranch) << name;
    return false;
  }
  DmRow start(view);
  DmLowest(view, &start.r);
  start.SetStr(VIname, name);
  DmScan(view, &start.r,
         [&](DmRow& row) {
           if (row.Str(VIname).Compare(name) != 0) return false;
           out->Insert(row.Str(VIdfile), row.Str(VIvfile), (MapFlag)row.Int(VImapflag));
           return true;
         },
         e);
  return !e->Test();
}

}  // namespace

void DmCmdIntegrated(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_NONE, e)) return;
  bool tagged = DmWantsTags(cmd);
  DbLockSet ls(h.env);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  DbTable* viewT = ls.Request("db.view", DB_READ, e);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* integed = ls.Request("db.integed", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = h.wm.Client().name;
  t.clientView = &h.wm.Client().view;
  MapTable branch;
  bool byBranch = false;
  if (const StrPtr* b = f.Get('b')) {
    MapTable v;
    if (!LoadBranch(domain, viewT, *b, &v, e)) return;
    if (f.Has('r')) branch.CopyReversed(v);
    else branch = v;
    byBranch = true;
  }
  Rpc* rpc = cmd->GetRpc();
  long long results = 0;  // over every argument
  auto show = [&](const StrPtr& file, bool* any) {
    DmScanPrefix(integed, file,
                 [&](DbRecord& r) {
                   if (r.Str(INtfile).Compare(file) != 0) return false;
                   const StrPtr& other = r.Str(INffile);
                   int how = (int)r.Int(INhow);
                   if (byBranch) {
                     // The row's source and target, by its form.
                     bool into = how == DM_HOW_MERGE_INTO || how == DM_HOW_BRANCH_INTO ||
                                 how == DM_HOW_COPY_INTO || how == DM_HOW_IGNORED_BY ||
                                 how == DM_HOW_DELETE_INTO || how == DM_HOW_EDIT_INTO ||
                                 how == DM_HOW_ADD_INTO;
                     StrBuf target;
                     const StrPtr& src = into ? file : other;
                     const StrPtr& dst = into ? other : file;
                     if (!branch.Translate(0, src, &target) || target.Compare(dst) != 0) return true;
                   }
                   if (!h.wm.Permitted(other)) return true;
                   *any = true;
                   // Each integration listed is a result row under MaxResults.
                   cmd->Caller().Check(DKA_RETURNED, ++results, e);
                   if (e->Test()) return false;
                   if (tagged) {
                     rpc->SetVar("toFile", file);
                     rpc->SetVar("startToRev", StrBuf("#") << r.Int(INstrev));
                     rpc->SetVar("endToRev", StrBuf("#") << r.Int(INetrev));
                     rpc->SetVar("fromFile", other);
                     rpc->SetVar("startFromRev", StrBuf("#") << r.Int(INsfrev));
                     rpc->SetVar("endFromRev", StrBuf("#") << r.Int(INefrev));
                     rpc->SetVar("how", DmIntegHowName(how));
                     rpc->SetVar("change", r.Int(INchange));
                     rpc->Invoke("client-FstatInfo");
                     return true;
                   }
                   Error m;
                   m.Set(MsgInteg::IntegratedLine)
                       << file << DmIntegRevRange((int)r.Int(INstrev), (int)r.Int(INetrev))
                       << DmIntegHowName(how) << other
                       << DmIntegRevRange((int)r.Int(INsfrev), (int)r.Int(INefrev));
                   cmd->Send(&m);
                   return true;
                 },
                 e);
  };
  size_t n = h.args.empty() ? 1 : h.args.size();
  for (size_t i = 0; i < n; i++) {
    DmArgMap am;
    bool any = false;
    StrBuf argText;
    if (h.args.empty()) {
      // Every file of the workspace's view.
      if (!h.wm.Narrow(nullptr, false, &am, e)) return;
      DmFileArg all;
      DmScanFiles(rev, am, all, t,
                  [&](DmFileRevs& fr) {
                    show(fr.dfile, &any);
                    return !e->Test();
                  },
                  e);
    } else {
      if (!h.Narrow(cmd, i, false, &am, e)) {
        if (e->Test()) return;
        continue;
      }
      argText = h.args[i].arg;
      DmScanFiles(rev, am, h.args[i], t,
                  [&](DmFileRevs& fr) {
                    show(fr.dfile, &any);
                    return !e->Test();
                  },
                  e);
    }
    if (e->Test()) return;
    if (!any) {
      Error w;
      w.Set(MsgInteg::NoIntegrations) << argText;
      cmd->Send(&w);
    }
  }
}
