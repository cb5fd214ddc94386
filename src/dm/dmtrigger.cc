/*
 * Fills trigger variables from the command's caller and connection, and runs the auth-check and
 * auth-set triggers of the process database. Each password call builds a fresh variable set first,
 * and fails with NoDatabase when the process has none.
 */
#include "dm/dmtrigger.h"

#include "db/dbenv.h"
#include "dm/msgdm.h"

namespace {

// "1.2.3.4:1666" -> "1.2.3.4"; "[::1]:1666" -> "::1".
StrBuf HostPart(const StrPtr& addr) {
  StrBuf a(addr);
  const char* t = a.Text();
  int n = a.Length();
  int colon = -1;
  // Searching from the end finds the last colon, so IPv6 colons stay in the host. In "[::1]:1666"
  // the colon is at 5 and the brackets at 0 and 4 are dropped, which leaves "::1".
  for (int i = n - 1; i >= 0; i--)
    if (t[i] == ':') {
      colon = i;
      break;
    }
  // No colon, or a colon in first place, returns the address unchanged.
  if (colon <= 0) return a;
  int start = 0, end = colon;
  if (t[0] == '[' && t[colon - 1] == ']') {
    start = 1;
    end = colon - 1;
  }
  return StrBuf(StrRef(t + start, end - start));
}

}  // namespace

void DmTriggerVars(DmCommand* cmd, StrDict* vars) {
  DmCaller& c = cmd->Caller();
  StrBuf server = cmd->ServerAddress();
  StrBuf serverIp = HostPart(server);
  StrBuf peer = HostPart(cmd->PeerAddress());
  vars->SetVar("user", c.user);
  vars->SetVar("client", c.client);
  vars->SetVar("clientip", peer);
  vars->SetVar("clienthost", c.host.IsEmpty() ? peer : c.host);
  vars->SetVar("serverip", serverIp);
  vars->SetVar("serverhost", serverIp);
  vars->SetVar("serverport", server);
  vars->SetVar("serverroot", cmd->ServerRoot());
}

bool DmHasAuthTrigger(Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) return false;
  return TriggerHasAuthCheck(env, e);
}

bool DmAuthCheck(DmCommand* cmd, const StrPtr& user, const StrPtr& password, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return false;
  }
  RhTrigger t;
  DmTriggerVars(cmd, &t);
  return TriggerAuthCheck(env, &t, user, password, e);
}

bool DmAuthSet(DmCommand* cmd, const StrPtr& user, const StrPtr& oldPassword,
               const StrPtr& newPassword, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return false;
  }
  RhTrigger t;
  DmTriggerVars(cmd, &t);
  return TriggerAuthSet(env, &t, user, oldPassword, newPassword, e);
}
