// revert [-a -n -k -c changelist#] files...: discard opened files.
//
// Per file an outcome: 0 abandoned (an add: the client file stays),
// 1 cleared (with -k, or a file whose client copy is kept), 2 deleted
// (a branch: the client file goes), 3 reverted (edit, delete, integrate:
// the have revision is sent again), 4 pending integrations, 5 another
// user's file.  The db.working and db.locks rows go; with -n nothing
// changes; with -k no client file is touched; with -a only edited files
// whose workspace content still equals their have revision are reverted
// (never a file with pending integrations, outcome 4: an unchanged file
// says nothing of the merge scheduled for it); otherwise a file's
// pending integrations (db.resolve, db.integ) are discarded with it.
// For -a the client compares each (client-CheckFile with the revision's digest)
// and server-CmpFile reverts those it found the same.  A file whose client
// copy goes back to the have revision (or goes, for a branch) keeps its
// rows until the client confirms it did that (dm-RevertedFile): a client
// that refuses the file (a root or a path it does not accept) leaves it
// opened, never an edit on disk that the server no longer knows of.
// A reverted file is
// left as sync leaves the revision: read-only unless the workspace is
// allwrite or the type +w (-a only changes its permissions back).
#include <array>
#include <memory>

#include "dm/dmsendrow.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmcheckfiles.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"

namespace {

const char* const kOutcomes[] = {"abandoned", "cleared", "deleted", "reverted"};
const DmCheckNames kCompare = {"revert", "compareIndex", "compareDone", "server-CmpFile"};
const DmCheckNames kRestore = {"revertFiles", "revertIndex", "revertDone", "dm-RevertedFile"};

// revert -a: the edited files the client is asked to compare with their
// have revisions; server-CmpFile names them by number.
struct Compared {
  StrBuf clientFile, depotFile;
  int haveRev = 0;
  bool locked = false;
  FileType type = 0;  // of the have revision
  StrBuf localPath;
};
class CompareState : public DmCheckState {
 public:
  std::vector<Compared> files;
  StrBuf client, clientRoot;
  bool allWrite = false;
  bool preview = false;
};

// The files whose client copy the revert restores or removes, reverted in
// the tables as the client confirms each; dm-RevertedFile names them by
// number.
struct Restored {
  StrBuf clientFile, depotFile;
  int action = 0;
  int haveRev = 0;
  bool locked = false;
  int outcome = 0;
  bool done = false;  // confirmed once already
};
class RestoreState : public DmCheckState {
 public:
  std::vector<Restored> files;
  StrBuf user;
};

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
  if (const StrPtr* c = f.Get('c'))
    if (!DmParseChangeArg(*c, &change, e)) return;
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
    StrBuf author;  // whom its keywords name
    size_t index;   // in restored
  };
  std::vector<Resend> resend;
  std::vector<std::pair<StrBuf, size_t>> removeLocal;
  std::vector<Restored> restored;
  std::vector<Compared> compare;
  std::vector<DbRecord> compareRevs;
  // What each compared file holds when unchanged (keywords expanded).
  std::vector<std::array<unsigned char, 16>> compareDigests;
  {
    DbLockSet ls(env);
    DbTable* changeT = ls.Request("db.change", DB_READ, e);
    DbTable* haveT = ls.Request("db.have", DB_WRITE, e);
    DbTable* integT = ls.Request("db.integ", DB_WRITE, e);
    DbTable* resolveT = ls.Request("db.resolve", DB_WRITE, e);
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
        DmSendRow(cmd, &m);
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
      std::vector<DbRecord> integs;
      DmIntegPendingOf(resolveT, r.Str(WOcfile), &integs, e);
      if (e->Test()) return;
      if (unchangedOnly && !integs.empty()) {
        // Unchanged content says nothing about a scheduled merge: the
        // integration would be lost unseen.
        m.Set(MsgOpen::RevertIntegs) << dfile << haveText;
        cmd->Send(&m);
        continue;
      }
      if (unchangedOnly) {
        // Only edited files whose workspace content still equals the have
        // revision: the client compares (digest) and server-CmpFile
        // reverts those that are the same.
        if (action == DM_ACT_EDIT && hasRev)
          compare.push_back({StrBuf(r.Str(WOcfile)), StrBuf(dfile), haveRev,
                             r.Int(WOislocked) != 0, (FileType)have.Int(REtype),
                             wm.LocalPath(r.Str(WOcfile))});
        if (action == DM_ACT_EDIT && hasRev) {
          compareRevs.push_back(have);
          compareDigests.emplace_back();
          if (!archives.WorkspaceDigest(changeT, have, compareDigests.back().data(), e)) return;
        }
        continue;
      }
      int outcome;
      if (action == DM_ACT_ADD) outcome = 0;
      else if (action == DM_ACT_BRANCH) outcome = 2;
      else outcome = 3;
      if (keep && (outcome == 2 || outcome == 3)) outcome = 1;
      // A file kept as it is (-k) while its own later revisions still wait
      // to be merged into it (a sync scheduled them) holds the revision
      // they were to be merged into: the workspace has that one.
      int keptRev = 0;
      if (outcome == 1)
        for (const DbRecord& p : integs)
          if (!p.Int(RSres) && p.Str(RSffile).Compare(dfile) == 0 &&
              (keptRev == 0 || p.Int(RSsfrev) < keptRev))
            keptRev = (int)p.Int(RSsfrev);
      if (keptRev > 0) haveText = DmRevOrNone(keptRev);
      bool locked = r.Int(WOislocked) != 0;
      StrBuf local = wm.LocalPath(r.Str(WOcfile));
      bool sendBack = outcome == 3 && hasRev && !DmActionIsDeleted((int)have.Int(REaction)) &&
                      !r.Int(WOvirtual);
      bool removeBack = outcome == 2 && !r.Int(WOvirtual);
      if (!preview && (sendBack || removeBack)) {
        // Reverted when the client confirms it has the file back.
        Restored rs;
        rs.clientFile = r.Str(WOcfile);
        rs.depotFile = dfile;
        rs.action = action;
        rs.haveRev = haveRev;
        rs.locked = locked;
        rs.outcome = outcome;
        restored.push_back(std::move(rs));
        if (sendBack) {
          resend.push_back({have, local, DmRevisionAuthor(changeT, have, e), restored.size() - 1});
        } else {
          removeLocal.emplace_back(local, restored.size() - 1);
        }
        if (e->Test()) return;
        continue;
      }
      m.Set(locked ? MsgOpen::RevertedUnlocked : MsgOpen::Reverted)
          << dfile << haveText << DmActionName(action) << kOutcomes[outcome];
      DmSendRow(cmd, &m);
      if (preview) continue;
      workT->Delete(r, e);
      if (keptRev > 0) {
        DbRecord h(&haveT->Desc());
        h.SetStr(HAcfile, r.Str(WOcfile));
        if (haveT->Get(&h, e) == 1) {
          h.SetInt(HArev, keptRev);
          haveT->Put(h, e);
        }
      }
      // The scheduled integrations are discarded with the file.
      DmIntegRemovePending(resolveT, integT, r.Str(WOcfile), e);
      DbRecord l(&ld);
      l.SetStr(LOdfile, dfile);
      l.SetStr(LOclient, caller.client);
      locksT->Delete(l, e);
      if (e->Test()) return;
    }
  }
  Rpc* rpc = cmd->GetRpc();
  if (!compare.empty()) {
    auto st = std::make_unique<CompareState>();
    st->client = caller.client;
    st->clientRoot = wm.Client().root;
    st->allWrite = wm.Client().AllWrite();
    st->preview = preview;
    st->files = compare;
    std::vector<DmCheckRequest> checks;
    for (size_t i = 0; i < compare.size(); i++) {
      DmCheckRequest c{compare[i].localPath, StrBuf(),
                       compareDigests[i].data()};
      FileTypeClientCode((FileType)compareRevs[i].Int(REtype), wm.Client().LineEnd(), false,
                         &c.type);
      checks.push_back(std::move(c));
    }
    DmSendChecks(cmd, std::move(st), wm.Client().root, checks, kCompare, e);
    if (e->Test()) return;
  }
  if (restored.empty()) return;
  // The client files: the have revisions again, and the branched files
  // removed, each confirmed before its rows go.
  HandleTable* handles = cmd->Handles();
  if (!handles) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  auto st = std::make_unique<RestoreState>();
  st->user = caller.user;
  st->count = restored.size();
  st->files = std::move(restored);
  handles->Install(StrRef(kRestore.handle), st.get(), e);
  if (e->Test()) return;
  // From here the handle table owns the state.
  RestoreState* live = st.release();
  live->sending = true;
  for (Resend& r : resend) {
    Error se;
    DmSendOptions o;
    o.author = r.author;
    o.modTime = wm.Client().ModTime();
    o.writable = wm.Client().AllWrite();  // as sync writes it
    o.confirm = kRestore.confirm;
    o.indexVar = kRestore.indexVar;
    o.index = (long long)r.index;
    DmSendRevision(cmd, archives, r.rev, wm.Client().root, r.localPath, wm.Client().LineEnd(), &se,
                   o);
    if (se.Test()) DmSendRow(cmd, &se);
  }
  for (auto& [p, index] : removeLocal) {
    rpc->SetVar("clientRoot", wm.Client().root);
    rpc->SetVar("path", p);
    rpc->SetVar("handle", "revert");
    rpc->SetVar(kRestore.indexVar, (long long)index);
    rpc->SetVar("confirm", kRestore.confirm);
    rpc->InvokeDuplexRev("client-DeleteFile");
  }
  live->sending = false;
  rpc->SetVar("handle", kRestore.handle);
  rpc->SetVar(kRestore.doneVar, "1");
  rpc->SetVar("confirm", kRestore.confirm);
  rpc->Invoke("client-Ack");
  cmd->AwaitCallBack();
}

void DmCmdRevertedFile(DmCommand* cmd, Error* e) {
  long long i = -1;
  DmCheckState* any = DmCheckCallBack(cmd, kRestore, &i, e);
  if (!any) return;
  auto* st = dynamic_cast<RestoreState*>(any);
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  Restored& c = st->files[i];
  if (c.done) return;  // confirmed already: nothing more to do
  c.done = true;
  DbEnv* env = DbProcessEnv();
  DbLockSet ls(env);
  DbTable* integT = ls.Request("db.integ", DB_WRITE, e);
  DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
  DbTable* resolveT = ls.Request("db.resolve", DB_WRITE, e);
  DbTable* workT = ls.Request("db.working", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  // The row must still be the one revert found (another command may have
  // reverted or reopened it meanwhile).
  DbRecord w(&workT->Desc());
  w.SetStr(WOcfile, c.clientFile);
  if (workT->Get(&w, e) != 1 || w.Int(WOaction) != c.action || w.Str(WOuser).Compare(st->user) != 0)
    return;
  workT->Delete(w, e);
  // The scheduled integrations are discarded with the file.
  DmIntegRemovePending(resolveT, integT, c.clientFile, e);
  DbRecord l(&locksT->Desc());
  l.SetStr(LOdfile, c.depotFile);
  l.SetStr(LOclient, w.Str(WOclient));
  locksT->Delete(l, e);
  if (e->Test()) return;
  ls.Release(e);
  if (e->Test()) return;
  Error m;
  m.Set(c.locked ? MsgOpen::RevertedUnlocked : MsgOpen::Reverted)
      << c.depotFile << DmRevOrNone(c.haveRev) << DmActionName(c.action) << kOutcomes[c.outcome];
  DmSendRow(cmd, &m);
}

void DmCmdRevertCompared(DmCommand* cmd, Error* e) {
  long long i = -1;
  DmCheckState* any = DmCheckCallBack(cmd, kCompare, &i, e);
  if (!any) return;
  auto* st = dynamic_cast<CompareState*>(any);
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  const StrPtr* status = cmd->GetRpc()->GetVar("status");
  if (!status || *status != "same") return;
  Compared& c = st->files[i];
  if (!st->preview) {
    DbEnv* env = DbProcessEnv();
    DbLockSet ls(env);
    DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
    DbTable* workT = ls.Request("db.working", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    DbRecord w(&workT->Desc());
    w.SetStr(WOcfile, c.clientFile);
    if (workT->Get(&w, e) != 1 || w.Int(WOaction) != DM_ACT_EDIT) return;
    workT->Delete(w, e);
    DbRecord l(&locksT->Desc());
    l.SetStr(LOdfile, c.depotFile);
    l.SetStr(LOclient, st->client);
    locksT->Delete(l, e);
    if (e->Test()) return;
  }
  Error m;
  m.Set(c.locked ? MsgOpen::RevertedUnlocked : MsgOpen::Reverted)
      << c.depotFile << DmRevOrNone(c.haveRev) << "edit" << "reverted";
  DmSendRow(cmd, &m);
  // The content is the have revision's already: the file only becomes
  // read-only again, as a revert that sends the revision leaves it (unless
  // the workspace or the type keeps files writable).  Not confirmed: a
  // file the client cannot change stays as it is.
  if (st->preview || st->allWrite || (c.type & FT_WRITABLE)) return;
  Rpc* rpc = cmd->GetRpc();
  StrBuf t;
  FileTypeFormat(c.type, &t);
  rpc->SetVar("clientRoot", st->clientRoot);
  rpc->SetVar("path", c.localPath);
  rpc->SetVar("perms", "ro");
  rpc->SetVar("type", t);
  rpc->InvokeDuplexRev("client-ChmodFile");
}
