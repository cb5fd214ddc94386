// reopen [-c changelist#] [-t type] files...: move opened files to another
// pending changelist of this workspace and/or change their type.  A file
// another user of the workspace opened becomes the caller's ("; user").
#include "dm/dmsendrow.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"

void DmCmdReopen(DmCommand* cmd, Error* e) {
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
  FileType type = FT_ABSENT;
  if (const StrPtr* t = f.Get('t'))
    if (!FileTypeParse(*t, &type, false, e)) return;
  DmWorkMap wm;
  wm.Load(env, caller, "open", e);
  if (e->Test()) return;

  DbLockSet ls(env);
  DbTable* changeT = ls.Request("db.change", DB_READ, e);
  DbTable* locksT = ls.Request("db.locks", DB_WRITE, e);
  DbTable* workT = ls.Request("db.working", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  if (change > 0 && !DmCheckPendingChange(changeT, change, caller.client, caller.user, false, e))
    return;
  std::vector<DbRecord> rows;
  DmSelectOpened(cmd, wm, workT, -1, &rows, e);
  const DbRecordDesc& ld = locksT->Desc();
  for (DbRecord& w : rows) {
    if (e->Test()) return;
    int action = (int)w.Int(WOaction);
    int rev = (action == DM_ACT_ADD || action == DM_ACT_BRANCH) ? (int)w.Int(WOwrev) + 1 : (int)w.Int(WOwrev);
    bool changed = false;
    Error m;
    StrBuf typeText, changeText, userText;
    // Another user's file of this workspace becomes the caller's: each
    // user submits their own files, and the message says whose it is now.
    if (w.Str(WOuser).Compare(caller.user) != 0) {
      w.SetStr(WOuser, caller.user);
      userText = caller.user;
      changed = true;
    }
    if (type != FT_ABSENT) {
      FileType nt = FileTypeCombine(type, (FileType)w.Int(WOtype));
      if (nt != (FileType)w.Int(WOtype)) {
        w.SetInt(WOtype, nt);
        changed = true;
      }
      FileTypeFormat((FileType)w.Int(WOtype), &typeText);
    }
    if (change >= 0) {
      if (w.Int(WOchange) != change) {
        w.SetInt(WOchange, change);
        changed = true;
      }
      changeText = DmChangeText(change);
    }
    if (changed) {
      workT->Put(w, e);
      if (w.Int(WOislocked)) {
        // The lock row carries the changelist too.
        DbRecord l(&ld);
        l.SetStr(LOdfile, w.Str(WOdfile));
        l.SetStr(LOclient, caller.client);
        if (locksT->Get(&l, e) == 1) {
          l.SetInt(LOchange, w.Int(WOchange));
          l.SetStr(LOuser, caller.user);
          locksT->Put(l, e);
        }
      }
    }
    m.Set(changed ? MsgOpen::ReopenedAs : MsgOpen::ReopenNothing) << w.Str(WOdfile) << DmRevOrNone(rev);
    if (!userText.IsEmpty()) m.GetDict()->SetVar("user", userText);
    if (!typeText.IsEmpty()) m.GetDict()->SetVar("type", typeText);
    if (!changeText.IsEmpty()) m.GetDict()->SetVar("change", changeText);
    DmSendRow(cmd, &m);
  }
}
