// have: the revisions the workspace has, within the arguments.
#include "db/dbenv.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgfiles.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "rpc/rpc.h"

// Parses its own arguments instead of using DmHistArgs::Load: no revision is allowed, no remote
// depots or revision specs are loaded, and the workspace must exist.
void DmCmdHave(DmCommand* cmd, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgHistory::NoDatabase);
    return;
  }
  const FlagSet& flags = cmd->Flags();
  std::vector<StrRef> refs;
  // Empty arguments are dropped before parsing, so a list of only empty arguments acts like no
  // arguments.
  for (int i = 0; i < flags.ArgCount(); i++)
    if (!flags.Arg(i).IsEmpty()) refs.emplace_back(flags.Arg(i));
  std::vector<DmFileArg> args;
  if (!DmParseFileArgs((int)refs.size(), refs.data(), DM_REV_NONE, &args, e)) return;
  DmWorkMap wm;
  wm.Load(env, cmd->Caller(), nullptr, e);  // the command's own rights
  if (e->Test()) return;
  if (!wm.Client().exists) {
    e->Set(MsgFiles::NoClient) << cmd->Caller().client;
    return;
  }
  std::vector<DmArgMap> maps;
  // With no arguments, a single map marked all admits every file, and it is never warned about as
  // unmatched.
  if (args.empty()) {
    maps.resize(1);
    maps[0].all = true;
  }
  for (const DmFileArg& a : args) {
    DmArgMap am;
    Error warn;
    // A narrowing warning below E_FAILED goes to the client and skips that argument; a failure
    // ends the command with the warning copied into e.
    if (!wm.Narrow(&a.path, false, &am, &warn)) {
      if (warn.GetSeverity() >= E_FAILED) {
        *e = warn;
        return;
      }
      cmd->Send(&warn);
      continue;
    }
    maps.push_back(std::move(am));
  }
  bool tagged = cmd->Tagged() && cmd->ClientProtocol() >= 58;
  Rpc* rpc = cmd->GetRpc();
  // counts[i] tallies the files map i admits; a file admitted by two maps counts for both but is
  // listed only once.
  std::vector<int> counts(maps.size(), 0);
  long long results = 0;
  {
    DbLockSet ls(env);
    DbTable* have = ls.Request("db.have", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    // Only rows under the client's prefix of db.have are read; files the protections deny are
    // skipped silently and count for no map.
    DmScanPrefix(have, wm.ClientPrefix(),
                 [&](DbRecord& r) {
                   const StrPtr& c = r.Str(HAcfile);
                   const StrPtr& d = r.Str(HAdfile);
                   if (!wm.Permitted(d)) return true;
                   bool in = false;
                   for (size_t i = 0; i < maps.size(); i++)
                     if (maps[i].Admits(d, c)) {
                       counts[i]++;
                       in = true;
                     }
                   if (!in) return true;
                   // Each file listed is a result row under MaxResults.
                   cmd->Caller().Check(DKA_RETURNED, ++results, e);
                   // Returning false stops the scan once the limit is exceeded, leaving the error
                   // in e.
                   if (e->Test()) return false;
                   StrBuf local = wm.LocalPath(c);
                   StrBuf rev;
                   rev << r.Int(HArev);
                   if (tagged) {
                     rpc->SetVar("depotFile", d);
                     rpc->SetVar("clientFile", c);
                     rpc->SetVar("path", local);
                     rpc->SetVar("haveRev", rev);
                     rpc->InvokeDuplexRev("client-FstatInfo");
                   } else {
                     Error msg;
                     msg.Set(MsgHistory::HaveLine) << d << rev << local;
                     cmd->Send(&msg);
                   }
                   return true;
                 },
                 e);
  }
  // Runs after the lock set's scope has closed; each argument that admitted no file gets a "not on
  // client" warning, unless e was set.
  for (size_t i = 0; i < maps.size() && !e->Test(); i++)
    if (!counts[i] && !maps[i].all) {
      Error warn;
      warn.Set(MsgFiles::NotOnClient) << maps[i].text;
      cmd->Send(&warn);
    }
}
