// lock [-c changelist#] [files...] and unlock [-c changelist#] [-f]
// [files...]: reserve opened files against other workspaces' submits.
//
// A lock is WOislocked on the file's db.working row plus a db.locks row
// (LOdfile, LOclient).  A file locked by another workspace cannot be
// locked here, nor submitted.  unlock -f releases locks of any workspace
// on the depot files named.
//
// Tagged (-Z tag), each file is a record with the fields of an open's
// result: depotFile, clientFile, workRev, action, change, type, and user
// and client of the holder of a lock held elsewhere.
#include "dm/dmsendrow.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmrevscan.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"

namespace {

// Sends one file's line, or its record when tagged: the message's own
// fields plus those of the opened file w (null when its row is unknown).
void SendLockRow(DmCommand* cmd, Error* m, const DbRecord* w) {
  if (cmd->Tagged() && m->IsInfo() && w) {
    StrDict* d = m->GetDict();
    d->SetVar("clientFile", w->Str(WOcfile));
    // An add or a branch will be the revision after the one it follows.
    int action = (int)w->Int(WOaction), rev = (int)w->Int(WOwrev);
    if (action == DM_ACT_ADD || action == DM_ACT_BRANCH) rev++;
    d->SetVar("workRev", DmRevOrNone(rev));
    d->SetVar("action", DmActionName(action));
    d->SetVar("change", w->Int(WOchange));
    d->SetVar("type", DmTypeText((unsigned)w->Int(WOtype)));
  }
  DmSendRow(cmd, m);
}

// The lock rows of one depot file.
std::vector<DbRecord> LocksOf(DbTable* locksT, const StrPtr& dfile, Error* e) {
  std::vector<DbRecord> out;
  DmScanPrefix(locksT, dfile,
               [&](DbRecord& l) {
                 if (l.Str(LOdfile).Compare(dfile) != 0) return false;
                 out.push_back(l);
                 return true;
               },
               e);
  return out;
}

void LockCommon(DmCommand* cmd, bool lock, Error* e) {
  if (!lock) cmd->SetUp(cmd->Flags().Has('f') ? DM_SETUP_ORDINARY : DM_SETUP_CLIENT, e);
  if (e->Test()) return;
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
  DmWorkMap wm;
  wm.Load(env, caller, lock ? "write" : "read", e);
  if (e->Test()) return;

  DbLockSet ls(env);
  DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
  DbTable* workT = ls.Request("db.working", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;

  if (!lock && f.Has('f')) {
    // Any workspace's locks on the depot files named.
    for (int i = 0; i < DmArgCount(f); i++) {
      StrBuf arg(f.Arg(i));
      DmArgMap am;
      Error warn;
      if (!wm.Narrow(&arg, false, &am, &warn)) {
        DmSendRow(cmd, &warn);
        continue;
      }
      std::vector<DbRecord> hits;
      DmScan(locksT, nullptr,
             [&](DmRow& row_) {
           DbRecord& l = row_.r;
               if (am.limit.Check(0, l.Str(LOdfile))) hits.push_back(l);
               return true;
             },
             e);
      for (DbRecord& l : hits) {
        locksT->Delete(l, e);
        // The owner's working row no longer says locked.
        std::vector<DbRecord> theirs;
        DmClientOpened(workT, l.Str(LOclient), &theirs, e);
        const DbRecord* owner = nullptr;
        for (DbRecord& w : theirs)
          if (w.Str(WOdfile).Compare(l.Str(LOdfile)) == 0) {
            w.SetInt(WOislocked, 0);
            workT->Put(w, e);
            owner = &w;
          }
        Error m;
        m.Set(MsgOpen::Unlocking) << l.Str(LOdfile);
        SendLockRow(cmd, &m, owner);
      }
    }
    return;
  }

  std::vector<DbRecord> rows;
  DmSelectOpened(cmd, wm, workT, change, &rows, e);
  for (DbRecord& w : rows) {
    if (e->Test()) return;
    const StrPtr& dfile = w.Str(WOdfile);
    std::vector<DbRecord> locks = LocksOf(locksT, dfile, e);
    const DbRecord* mine = nullptr;
    const DbRecord* theirs = nullptr;
    for (const DbRecord& l : locks)
      (l.Str(LOclient).Compare(caller.client) == 0 ? mine : theirs) = &l;
    Error m;
    if (lock) {
      if (mine) {
        m.Set(MsgOpen::AlreadyLocked) << dfile;
      } else if (theirs) {
        m.Set(MsgOpen::LockedBy) << dfile << theirs->Str(LOuser) << theirs->Str(LOclient);
      } else {
        DbRecord l(&locksT->Desc());
        l.SetStr(LOdfile, dfile);
        l.SetStr(LOclient, caller.client);
        l.SetStr(LOuser, w.Str(WOuser));
        l.SetInt(LOaction, w.Int(WOaction));
        l.SetInt(LOislocked, 1);
        l.SetInt(LOchange, w.Int(WOchange));
        locksT->Put(l, e);
        w.SetInt(WOislocked, 1);
        workT->Put(w, e);
        m.Set(MsgOpen::Locking) << dfile;
      }
    } else {
      if (!mine && !w.Int(WOislocked)) {
        m.Set(MsgOpen::AlreadyUnlocked) << dfile;
      } else {
        if (mine) locksT->Delete(*mine, e);
        w.SetInt(WOislocked, 0);
        workT->Put(w, e);
        m.Set(MsgOpen::Unlocking) << dfile;
      }
    }
    SendLockRow(cmd, &m, &w);
  }
}

}  // namespace

void DmCmdLock(DmCommand* cmd, Error* e) { LockCommon(cmd, true, e); }
void DmCmdUnlock(DmCommand* cmd, Error* e) { LockCommon(cmd, false, e); }
