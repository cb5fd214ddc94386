// login: issues a ticket after a password proof, or reports the caller's
// ticket (-s).
#include <openssl/crypto.h>

#include "dm/admin/account.h"
#include "dm/admin/dmauth.h"
#include "dm/admin/msgaccount.h"
#include "dm/dmtrigger.h"
#include "dm/forms/dmformcmd.h"
#include "dm/forms/dmuser.h"
#include "dm/msgdm.h"
#include "policy/groups.h"
#include "rpc/rpc.h"
#include "support/authproof.h"
#include "sys/serverproc.h"

namespace {

void Status(DmCommand* cmd, Error* e) {
  cmd->SetUp(DM_SETUP_ORDINARY, e);
  if (e->Test()) return;
  const DmAuthResult* a = cmd->AuthResult();
  const StrPtr& user = cmd->Caller().user;
  Error msg;
  // With an auth-check trigger every user has a password (the trigger's).
  bool trigger = DmHasAuthTrigger(e);
  if (e->Test()) return;
  if (!a || !a->byTicket) {
    if (a && !a->hadPassword && !trigger)
      msg.Set(MsgAccount::LoginNotNeeded);
    else
      msg.Set(MsgAccount::NotByTicket) << user;
  } else if (a->ticketRemaining >= (1LL << 40)) {
    msg.Set(MsgAccount::TicketNoExpiry) << user;
  } else {
    long long left = a->ticketRemaining;
    msg.Set(MsgAccount::TicketExpiresIn) << user << (int)(left / 3600) << (int)(left % 3600 / 60);
  }
  cmd->Send(&msg);
}

}  // namespace

void DmCmdLogin(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  if (f.Has('s')) return Status(cmd, e);
  StrBuf target(cmd->Caller().user);
  bool other = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() && f.Arg(0) != cmd->Caller().user;
  if (other) {
    target.Set(f.Arg(0));
    cmd->SetUp(DM_SETUP_ORDINARY, e);  // asks for super rights
    if (e->Test()) return;
  } else {
    cmd->SetUpAuth(DM_SETUP_RELAXED, DM_AUTH_LOGIN, e);
    if (e->Test()) return;
  }
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  DmAuthRecord rec = DmAuthLoad(env, target, e);
  if (e->Test()) return;
  const DmAuthResult* a = cmd->AuthResult();
  if (!rec.exists && !other && a && a->byPassword) {
    // A new user whose password an auth-check trigger accepted: he passed
    // authentication and the rights check, so his record is made now, as
    // on the first command of any other user.
    DmSpecContext ctx = DmContextOf(cmd, e);
    if (!e->Test()) DmUserMgr::FirstUse(&ctx, e);
    if (!e->Test()) rec = DmAuthLoad(env, target, e);
    if (e->Test()) return;
  }
  if (!rec.exists) {
    e->Set(MsgAccount::NoSuchUser) << target;
    return;
  }
  // Without a stored password there is nothing to log in with, unless an
  // auth-check trigger checks the passwords.
  bool trigger = DmHasAuthTrigger(e);
  if (e->Test()) return;
  if (rec.stored.IsEmpty() && !trigger) {
    Error msg;
    msg.Set(MsgAccount::LoginNotNeeded);
    cmd->Send(&msg);
    return;
  }

  unsigned char random[16];
  if (!SysRandomSecure(random, sizeof random, e)) {
    e->Set(MsgAccount::NoRandom);
    return;
  }
  StrBuf ticket = AuthTicketText(random);
  OPENSSL_cleanse(random, sizeof random);
  DmTicket t;
  const StrPtr* host = f.Get('h');
  t.host = f.Has('a') ? StrBuf("*") : host ? StrBuf(*host) : cmd->CallerAddress();
  int timeout = other ? PolicyGroupsOf(env, target, e).limits.timeout : cmd->Caller().timeout;
  if (e->Test()) return;
  long long now = SysNowSeconds();
  t.expiry = timeout > 0 ? now + timeout : 0;
  unsigned char clientKey[kAuthKeyBytes];
  AuthTicketClientKey(ticket, clientKey);
  AuthStoredKey(clientKey, t.storedKey);
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  DmAuthAddTicket(env, target, t, now, e);
  if (e->Test()) return;

  Rpc* rpc = cmd->GetRpc();
  if (a && (a->byPassword || a->byTicket))
    rpc->SetVar("ticket", AuthSeal(a->key, "ticket", a->am, ticket));
  else
    rpc->SetVar("ticketclear", ticket);  // the caller has no password to seal with
  rpc->SetVar("user", target);
  if (f.Has('p')) rpc->SetVar("print");
  rpc->Invoke("client-SetPassword");
  Error msg;
  msg.Set(MsgAccount::LoggedIn) << target;
  cmd->Send(&msg);
}
