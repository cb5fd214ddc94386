// fix [-d] [-s status] -c changelist# jobs...: link jobs to a changelist
// (db.fix rows: FXjob, FXchange, FXdate, FXstatus, FXclient, FXuser).  A
// fix of a pending changelist closes its job when the changelist is
// submitted; a fix of a submitted one closes it at once.  -d removes the
// fixes.
//
// fixes [-c changelist#] [-j job] [-m max]: the fixes, newest changelist
// first within each job.
#include "db/dbenv.h"
#include "dm/forms/dmformcmd.h"
#include "dm/forms/dmjob.h"
#include "dm/dmfix.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmopened.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"
#include "sys/serverproc.h"

void DmCmdFix(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  const StrPtr* c = f.Get('c');
  if (!c || f.ArgCount() == 0) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  long long change = 0;
  if (!DmParseChangeArg(*c, &change, e)) return;
  if (change == 0) {
    e->Set(MsgOpen::NoSuchChange) << *c;
    return;
  }
  DmCaller& caller = cmd->Caller();
  StrBuf status("closed");
  if (const StrPtr* s = f.Get('s')) status = *s;
  bool submitted = false;
  std::vector<StrBuf> closeNow;
  {
    DbLockSet ls(env);
    DbTable* jobT = ls.Request("db.job", DB_READ, e);
    DbTable* changeT = ls.Request("db.change", DB_READ, e);
    DbTable* fixT = ls.Request("db.fix", DB_WRITE, e);
    DbTable* fixrevT = ls.Request("db.fixrev", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    const DbRecordDesc& cd = changeT->Desc();
    DbRecord ch(&cd);
    ch.SetInt(CHchange, change);
    if (changeT->Get(&ch, e) != 1) {
      if (!e->Test()) e->Set(MsgOpen::NoSuchChange) << *c;
      return;
    }
    submitted = ch.Int(CHstatus) != 0;
    for (int i = 0; i < f.ArgCount(); i++) {
      StrBuf job(f.Arg(i));
      DbRecord j(&jobT->Desc());
      j.SetStr(JOjob, job);
      bool jobExists = jobT->Get(&j, e) == 1;
      if (e->Test()) return;
      DbRecord r(&fixT->Desc());
      r.SetStr(FXjob, job);
      r.SetInt(FXchange, change);
      Error m;
      if (f.Has('d')) {
        // A fix whose job is gone (deleted by an older server) can still
        // be removed.
        int removed = DmFixDelete(fixT, fixrevT, r, e);
        if (e->Test()) return;
        if (removed == 1) {
          m.Set(MsgOpen::FixDeleted) << job << change;
          cmd->Send(&m);
        } else if (!jobExists) {
          e->Set(MsgDm::NoSuchJob) << job;
          return;
        }
        continue;
      }
      if (!jobExists) {
        e->Set(MsgDm::NoSuchJob) << job;
        return;
      }
      r.SetInt(FXdate, SysNowSeconds());
      r.SetStr(FXstatus, status);
      r.SetStr(FXclient, ch.Str(CHclient));
      r.SetStr(FXuser, caller.user);
      DmFixPut(fixT, fixrevT, r, e);
      m.Set(MsgOpen::FixAdded) << job << change << status;
      cmd->Send(&m);
      if (submitted) closeNow.push_back(job);
    }
  }
  if (e->Test() || closeNow.empty()) return;
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  for (StrBuf& job : closeNow) {
    JobMgr jobs(&ctx);
    StrBufDict form;
    jobs.GetSpec(e);
    jobs.Output(job, false, &form, e);
    if (e->Test()) return;
    form.ReplaceVar("Status", status);
    Error msg;
    jobs.Input(&form, &msg, e);
    if (e->Test()) return;
    // Its form triggers once the status is stored: after the fact.
    std::vector<Error> late;
    jobs.FireStored(job, &late);
    for (Error& m : late) cmd->Send(&m);
  }
}

void DmCmdFixes(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  long long change = -1;
  if (const StrPtr* c = f.Get('c'))
    if (!DmParseChangeArg(*c, &change, e)) return;
  StrBuf job;
  if (const StrPtr* j = f.Get('j')) job = *j;
  int max = 0;
  if (const StrPtr* m = f.Get('m')) max = m->Atoi();
  DbLockSet ls(env);
  DbTable* fixT = ls.Request("db.fix", DB_READ, e);
  DbTable* fixrevT = ls.Request("db.fixrev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<DbRecord> rows;
  if (change >= 0) {
    // One changelist's fixes: looked up by change.
    std::vector<DbRecord> of;
    DmFixesOfChange(fixT, fixrevT, change, &of, e);
    for (DbRecord& r : of)
      if (job.IsEmpty() || r.Str(FXjob).Compare(job) == 0) rows.push_back(std::move(r));
  } else {
    DmScan(fixT, nullptr,
           [&](DmRow& row_) {
             DbRecord& r = row_.r;
             if (!job.IsEmpty() && r.Str(FXjob).Compare(job) != 0) return true;
             rows.push_back(r);
             return true;
           },
           e);
  }
  ls.Release(e);
  if (e->Test()) return;
  Rpc* rpc = cmd->GetRpc();
  int shown = 0;
  for (DbRecord& r : rows) {
    if (max > 0 && shown >= max) break;
    shown++;
    // Each fix listed is a result row under MaxResults.
    cmd->Caller().Check(DKA_RETURNED, shown, e);
    if (e->Test()) return;
    if (cmd->Tagged()) {
      rpc->SetVar("Job", r.Str(FXjob));
      rpc->SetVar("Change", (long long)r.Int(FXchange));
      rpc->SetVar("Date", (long long)r.Int(FXdate));
      rpc->SetVar("User", r.Str(FXuser));
      rpc->SetVar("Client", r.Str(FXclient));
      rpc->SetVar("Status", r.Str(FXstatus));
      rpc->Invoke("client-FstatInfo");
      continue;
    }
    Error m;
    m.Set(MsgOpen::FixLine) << r.Str(FXjob) << (long long)r.Int(FXchange)
                            << DmFormatDate(r.Int(FXdate)).Text() << r.Str(FXuser)
                            << r.Str(FXclient) << r.Str(FXstatus);
    cmd->Send(&m);
  }
  if (shown == 0) {
    Error m;
    m.Set(MsgOpen::FixNone);
    cmd->Send(&m);
  }
}
