// logout: ends the caller's ticket, or with -a every ticket of the user.
#include "dm/admin/account.h"
#include "dm/admin/dmauth.h"
#include "dm/admin/msgaccount.h"
#include "dm/msgdm.h"
#include "policy/msgpolicy.h"
#include "policy/protections.h"
#include "rpc/rpc.h"
#include "sys/serverproc.h"

// Ends tickets of the target user, then tells the client through client-SetPassword to log out. A
// null ticket key is passed when another user is named, with -a, or when the caller was not
// authenticated by a ticket; otherwise only the key of the caller's own ticket is passed.
void DmCmdLogout(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  StrBuf target(cmd->Caller().user);
  bool other = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() && f.Arg(0) != cmd->Caller().user;
  if (other) {
    target.Set(f.Arg(0));
    // Logging out another user is refused without super rights.
    if (!cmd->CallerHas(PR_SUPER)) {
      e->Set(MsgPolicy::NoPermission);
      return;
    }
  }
  const DmAuthResult* a = cmd->AuthResult();
  long long now = SysNowSeconds();
  if (other || f.Has('a') || !a || !a->byTicket)
    DmAuthLogout(env, target, nullptr, now, e);
  else
    DmAuthLogout(env, target, a->ticketKey, now, e);
  if (e->Test()) return;
  Rpc* rpc = cmd->GetRpc();
  rpc->SetVar("logout");
  rpc->SetVar("user", target);
  rpc->Invoke("client-SetPassword");
  Error msg;
  msg.Set(MsgAccount::LoggedOut) << target;
  cmd->Send(&msg);
}
