#include "dm/admin/info.h"

#include "db/dbenv.h"
#include "dm/dmrow.h"
#include "rpc/rpc.h"
#include "sys/serverproc.h"

#define M(num, argc, text) KX_MSG(E_INFO, argc, EV_NONE, ES_SERVER, num, text)
const ErrorId MsgInfo::UserName = M(100, 1, "User name: %user%");
const ErrorId MsgInfo::ClientName = M(101, 1, "Client name: %client%");
const ErrorId MsgInfo::ClientHost = M(102, 1, "Client host: %host%");
const ErrorId MsgInfo::ClientUnknown = M(103, 0, "Client unknown.");
const ErrorId MsgInfo::ClientRoot = M(110, 1, "Client root: %root%");
const ErrorId MsgInfo::CurrentDir = M(104, 1, "Current directory: %cwd%");
const ErrorId MsgInfo::ClientAddress = M(105, 1, "Client address: %address%");
const ErrorId MsgInfo::ServerAddress = M(106, 1, "Server address: %address%");
const ErrorId MsgInfo::ServerRoot = M(107, 1, "Server root: %root%");
const ErrorId MsgInfo::ServerDate = M(108, 1, "Server date: %date%");
const ErrorId MsgInfo::ServerVersion = M(109, 1, "Server version: %version%");
#undef M

namespace {

const StrPtr& OrUnknown(const StrPtr& s) {
  static const StrRef unknown("unknown");
  return s.IsEmpty() ? unknown : s;
}

// The root of the caller's workspace; false when it has no record.
bool ClientRoot(const StrPtr& client, StrBuf* root, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env || client.IsEmpty()) return false;
  DbLockSet ls(env);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  if (!domain || e->Test() || !ls.Acquire(e)) return false;
  DmRow d(domain);
  d.SetStr(DOname, client);
  if (d.Get(e) != 1 || d.Int(DOtype) != 'c') return false;
  root->Set(d.Str(DOmount));
  return true;
}

// Where the workspaces and the server keep their files is told, at
// security level 1 or more, only to a caller who proves who he is: info
// then runs the authentication of the other commands (no password, or a
// proof that fails, leaves those lines out; the rest is told to anyone).
bool MayShowRoots(DmCommand* cmd, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) return true;
  long long security = DbCounters::Get(env, StrRef("security"), e);
  if (e->Test()) return false;
  if (security < 1) return true;
  Error se;
  cmd->SetUp(DM_SETUP_RELAXED, &se);
  return !se.Test() && cmd->CallerProved();
}

}  // namespace

void DmCmdInfo(DmCommand* cmd, Error* e) {
  bool showRoots = MayShowRoots(cmd, e);
  if (e->Test()) return;
  const DmCaller& c = cmd->Caller();
  StrBuf root;
  bool known = showRoots && ClientRoot(c.client, &root, e);
  if (e->Test()) return;
  StrBuf serverAddress = cmd->ServerAddress();
  StrBuf date = SysDateText();
  StrBuf version = cmd->ServerVersion();

  if (cmd->Tagged()) {
    Rpc* rpc = cmd->GetRpc();
    rpc->SetVar("userName", OrUnknown(c.user));
    rpc->SetVar("clientName", OrUnknown(c.client));
    rpc->SetVar("clientHost", OrUnknown(c.host));
    if (known) rpc->SetVar("clientRoot", root);
    rpc->SetVar("clientCwd", c.cwd);
    rpc->SetVar("clientAddress", cmd->PeerAddress());
    rpc->SetVar("serverAddress", serverAddress);
    if (showRoots) rpc->SetVar("serverRoot", cmd->ServerRoot());
    rpc->SetVar("serverDate", date);
    rpc->SetVar("serverVersion", version);
    rpc->InvokeDuplexRev("client-FstatInfo");
    return;
  }

  // Each line is one message so older clients print them one by one.
  struct Line {
    const ErrorId* id;
    const StrPtr* value;
  };
  const Line lines[] = {
      {&MsgInfo::UserName, &OrUnknown(c.user)},
      {&MsgInfo::ClientName, &OrUnknown(c.client)},
      {&MsgInfo::ClientHost, &OrUnknown(c.host)},
      known ? Line{&MsgInfo::ClientRoot, &root}
            : Line{showRoots ? &MsgInfo::ClientUnknown : nullptr, nullptr},
      {&MsgInfo::CurrentDir, &c.cwd},
      {&MsgInfo::ClientAddress, &cmd->PeerAddress()},
      {&MsgInfo::ServerAddress, &serverAddress},
      {showRoots ? &MsgInfo::ServerRoot : nullptr, &cmd->ServerRoot()},
      {&MsgInfo::ServerDate, &date},
      {&MsgInfo::ServerVersion, &version},
  };
  for (const Line& l : lines) {
    if (!l.id) continue;
    Error msg;
    Error& m = msg.Set(*l.id);
    if (l.value) m << *l.value;
    cmd->Send(&msg);
  }
}
