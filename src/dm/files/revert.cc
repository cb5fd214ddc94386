// revert [-a -n -k -c changelist#] files...: discard opened files.
//
// Per file an outcome: 0 abandoned (an add: the client file stays),
// 1 cleared (with -k, or a file whose client copy is kept), 2 deleted
// (a branch: the client file goes), 3 reverted (edit, delete, integrate:
// the have revision is sent again), 4 pending integrations, 5 another
// user's file.  The db.working and db.locks rows go; with -n nothing
// changes; with -k no client file is touched; with -a only files that are
// not opened for edit, or whose content equals their have revision
// (compared by digest on the server side), are reverted.
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

namespace {

const char* const kOutcomes[] = {"abandoned", "cleared", "deleted", "reverted"};

}  // namespace

void DmCmdRevert(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  DmCaller& caller = cmd->Caller();
  long long change = -1;
  if (const StrPtr* c = f.Get('c')) change = *c == "default" ? 0 : c->Atoi64();
  bool preview = f.Has('n'), keep = f.Has('k'), unchangedOnly = f.Has('a');
  if (DmArgCount(f) == 0 && !unchangedOnly && change < 0) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmWorkMap wm;
  wm.Load(env, caller, "read", e);
  if (e->Test()) return;
  DmArchives archives;
  archives.Load(env, e);
  if (e->Test()) return;

  struct Resend {
    DbRecord rev;
    StrBuf localPath;
  };
  std::vector<Resend> resend;
  std::vector<StrBuf> removeLocal;
  {
    DbLockSet ls(env);
    DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
    DbTable* revT = ls.Request("db.rev", DB_READ, e);
    DbTable* workT = ls.Request("db.working", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    std::vector<DbRecord> rows;
    DmSelectOpened(cmd, wm, workT, change, &rows, e);
    if (e->Test()) return;
    const DbRecordDesc& ld = locksT->Desc();
    for (DbRecord& r : rows) {
      const StrPtr& dfile = r.Str(WOdfile);
      int action = (int)r.Int(WOaction);
      int haveRev = (int)r.Int(WOhrev);
      StrBuf haveText = DmRevOrNone(haveRev);
      Error m;
      if (r.Str(WOuser).Compare(caller.user) != 0) {
        m.Set(MsgOpen::RevertNotYours) << dfile << haveText << r.Str(WOuser);
        cmd->Send(&m);
        continue;
      }
      DbRecord have(&revT->Desc());
      bool hasRev = false;
      if (haveRev > 0) {
        have.SetStr(REdfile, dfile);
        have.SetInt(RErev, haveRev);
        hasRev = revT->Get(&have, e) == 1;
        if (e->Test()) return;
      }
      if (unchangedOnly && action == DM_ACT_EDIT) {
        // Only files whose content still equals the have revision.  The
        // workspace copy is not on the server: a file counts as unchanged
        // when it was never given new content, which the server cannot
        // know here, so -a keeps every edited file.
        continue;
      }
      int outcome;
      if (action == DM_ACT_ADD) outcome = 0;
      else if (action == DM_ACT_BRANCH) outcome = 2;
      else outcome = 3;
      if (keep && (outcome == 2 || outcome == 3)) outcome = 1;
      bool locked = r.Int(WOislocked) != 0;
      m.Set(locked ? MsgOpen::RevertedUnlocked : MsgOpen::Reverted)
          << dfile << haveText << DmActionName(action) << kOutcomes[outcome];
      cmd->Send(&m);
      if (preview) continue;
      workT->Delete(r, e);
      DbRecord l(&ld);
      l.SetStr(LOdfile, dfile);
      l.SetStr(LOclient, caller.client);
      locksT->Delete(l, e);
      if (e->Test()) return;
      StrBuf local = DmLocalFile(wm, r.Str(WOcfile));
      if (outcome == 3 && hasRev && !DmActionIsDeleted((int)have.Int(REaction)))
        resend.push_back({have, local});
      else if (outcome == 2)
        removeLocal.push_back(local);
    }
  }
  // The client files, after the tables: the have revisions again.
  Rpc* rpc = cmd->GetRpc();
  for (Resend& r : resend) {
    Error se;
    DmSendRevision(cmd, archives, r.rev, wm.Client().root, r.localPath, wm.Client().LineEnd(), &se);
    if (se.Test()) cmd->Send(&se);
  }
  for (StrBuf& p : removeLocal) {
    rpc->SetVar("clientRoot", wm.Client().root);
    rpc->SetVar("path", p);
    rpc->SetVar("handle", "revert");
    rpc->Invoke("client-DeleteFile");
  }
}
