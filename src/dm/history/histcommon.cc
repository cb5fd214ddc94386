/*
 * Shared helpers of the reading commands. DmHistArgs::Load parses and resolves the arguments and
 * loads the workspace and remote depots; Narrow turns one argument into a map; ScanArgs runs
 * DmScanFiles over every argument under one read lock. Load must succeed first, since Narrow and
 * ScanArgs use the env, wm, args and remote it fills. The remaining functions format a revision as
 * a message line or as tagged fields, report an argument that matched nothing, and find the user
 * of a change, either locally or through a remote depot.
 */
#include "dm/history/histcommon.h"

#include "dm/files/msgfiles.h"
#include "dm/history/msghistory.h"
#include "rpc/rpc.h"

// Empty arguments are dropped before parsing; revision specs are resolved last, after the
// workspace and remote depots have loaded.
bool DmHistArgs::Load(DmCommand* cmd, DmRevAllowed allowed, Error* e) {
  env = DbProcessEnv();
  if (!env) {
    e->Set(MsgHistory::NoDatabase);
    return false;
  }
  const FlagSet& flags = cmd->Flags();
  std::vector<StrRef> refs;
  for (int i = 0; i < flags.ArgCount(); i++)
    if (!flags.Arg(i).IsEmpty()) refs.emplace_back(flags.Arg(i));
  if (!DmParseFileArgs((int)refs.size(), refs.data(), allowed, &args, e)) return false;
  wm.Load(env, cmd->Caller(), nullptr, e);  // the command's own rights
  if (e->Test()) return false;
  remote.Load(env, DmRemoteSelfOf(cmd), e);
  if (e->Test()) return false;
  return DmResolveRevSpecs(env, &args, e);
}

bool DmHistArgs::ScanArgs(DmCommand* cmd, bool withChange, const FileVisit& visit, Error* e,
                          const std::function<void(size_t, long long)>& afterArg) {
  DbLockSet ls(env);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  // db.change is locked only when withChange is set; otherwise visit receives a null table.
  DbTable* change = withChange ? ls.Request("db.change", DB_READ, e) : nullptr;
  if (e->Test() || !ls.Acquire(e)) return false;
  t.client = wm.Client().name;
  t.clientView = &wm.Client().view;
  t.remote = &remote;
  for (size_t i = 0; i < args.size(); i++) {
    DmArgMap am;
    if (!Narrow(cmd, i, false, &am, e)) {
      if (e->Test()) return false;
      continue;
    }
    // Reset for each argument, so the "nothing matched" warning and afterArg see only this
    // argument's results.
    long long results = 0;
    DmScanFiles(rev, am, args[i], t,
                [&](DmFileRevs& fr) {
                  int n = visit(fr, change);
                  // A negative count ends this argument's scan; the loop stops only if e is set,
                  // and otherwise goes on to the next argument.
                  if (n < 0) return false;
                  results += n;
                  return true;
                },
                e);
    if (e->Test()) return false;
    if (!results) DmNothingMatched(cmd, args[i]);
    if (afterArg) afterArg(i, results);
  }
  return true;
}

bool DmHistArgs::Narrow(DmCommand* cmd, size_t i, bool needView, DmArgMap* out, Error* e) {
  Error warn;
  if (wm.Narrow(&args[i].path, needView, out, &warn)) return true;
  // E_FAILED or worse becomes the command's error; a lesser warning is sent, and either way the
  // argument is skipped.
  if (warn.GetSeverity() >= E_FAILED) *e = warn;
  else cmd->Send(&warn);
  return false;
}

bool DmWantsTags(DmCommand* cmd) { return cmd->Tagged() && cmd->ClientProtocol() >= 58; }

void DmRevLine(const ErrorId& id, const DbRecord& rev, Error* msg) {
  StrBuf r, c;
  r << rev.Int(RErev);
  c << rev.Int(REchange);
  msg->Set(id) << rev.Str(REdfile) << r << DmActionName((int)rev.Int(REaction)) << c
               << DmTypeText((unsigned)rev.Int(REtype));
}

void DmRevTags(const DbRecord& rev, StrDict* out) {
  StrBuf r, c, t;
  r << rev.Int(RErev);
  c << rev.Int(REchange);
  t << rev.Int(REdate);
  out->SetVar("depotFile", rev.Str(REdfile));
  out->SetVar("rev", r);
  out->SetVar("change", c);
  out->SetVar("action", DmActionName((int)rev.Int(REaction)));
  out->SetVar("type", DmTypeText((unsigned)rev.Int(REtype)));
  out->SetVar("time", t);
}

void DmNothingMatched(DmCommand* cmd, const DmFileArg& a) {
  Error warn;
  // An argument with a revision part gets the "no revision" message instead of "no such files".
  if (a.HasRev()) warn.Set(MsgFiles::NoRevision) << a.arg;
  else warn.Set(MsgFiles::NoSuchFiles) << a.arg;
  cmd->Send(&warn);
}

StrBuf DmChangeUser(DbTable* change, int number, Error* e) {
  DbRecord c(&change->Desc());
  c.SetInt(CHchange, number);
  StrBuf user;
  // The user stays empty when no change row is found.
  if (change->Get(&c, e) == 1) user.Set(c.Str(CHuser));
  return user;
}

StrBuf DmRevAuthor(DbTable* change, DmRemoteDepots* remote, const DbRecord& rev, Error* e) {
  int n = (int)rev.Int(REchange);
  // A file in a remote depot takes its user from that depot's change, not from db.change; it stays
  // empty if the change can't be fetched.
  if (const DmRemoteDepot* d = remote ? remote->DepotOf(rev.Str(REdfile)) : nullptr) {
    DbRecord c;
    StrBuf user;
    if (remote->Change(*d, n, &c, nullptr, e)) user.Set(c.Str(CHuser));
    return user;
  }
  return DmChangeUser(change, n, e);
}
