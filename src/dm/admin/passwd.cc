// passwd: sets a user's password.  The old one is proved in the set-up's
// exchange (for oneself); the new one comes back, sealed with the key of
// that proof, in the protected call-back dm-Passwd.
#include <openssl/crypto.h>

#include "dm/admin/account.h"
#include "dm/admin/dmauth.h"
#include "dm/forms/dmformcmd.h"
#include "dm/forms/dmuser.h"
#include "dm/admin/msgaccount.h"
#include "dm/dmtrigger.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"
#include "support/authproof.h"
#include "support/lastchance.h"
#include "sys/serverproc.h"

namespace {

// What dm-Passwd needs from the command: kept on the server, never trusted
// from the client's variables.
struct PasswdState : LastChance {
  StrBuf user;
  StrBuf oldStored;
  bool sealed = false;
  unsigned char key[kAuthKeyBytes] = {};
  StrBuf am;
  // An auth-check trigger checks passwords: the new one goes to the
  // auth-set trigger with the old one (empty when an administrator sets
  // another user's password), and nothing is stored here.
  bool external = false;
  bool oldStrong = false;
  StrBuf oldPassword;
  ~PasswdState() override {
    OPENSSL_cleanse(key, sizeof key);
    AuthWipe(&oldPassword);
  }
};

const char kHandle[] = "passwd";

}  // namespace

bool DmPasswordStrong(const StrPtr& p) {
  if (p.Length() < 8) return false;
  bool upper = false, lower = false, other = false;
  for (int i = 0; i < p.Length(); i++) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z')
      upper = true;
    else if (c >= 'a' && c <= 'z')
      lower = true;
    else
      other = true;
  }
  return (int)upper + (int)lower + (int)other >= 2;
}

void DmCmdPasswd(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  StrBuf target(cmd->Caller().user);
  bool other = f.ArgCount() > 0 && !f.Arg(0).IsEmpty() && f.Arg(0) != cmd->Caller().user;
  if (other) {
    target.Set(f.Arg(0));
    cmd->SetUp(DM_SETUP_ORDINARY, e);  // asks for super rights
    if (e->Test()) return;
  } else {
    cmd->SetUpAuth(DM_SETUP_RELAXED, DM_AUTH_PASSWD, e);
    if (e->Test()) return;
  }
  DbEnv* env = DbProcessEnv();
  HandleTable* handles = cmd->Handles();
  if (!env || !handles) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  DmAuthRecord rec = DmAuthLoad(env, target, e);
  if (e->Test()) return;
  if (!rec.exists && !other) {
    // A new user's first password: the record is made now.
    DmSpecContext ctx = DmContextOf(cmd, e);
    if (!e->Test()) DmUserMgr::FirstUse(&ctx, e);
    if (!e->Test()) rec = DmAuthLoad(env, target, e);
    if (e->Test()) return;
  }
  if (!rec.exists) {
    e->Set(MsgAccount::NoSuchUser) << target;
    return;
  }
  const DmAuthResult* a = cmd->AuthResult();
  auto* st = new PasswdState;
  st->user = target;
  st->oldStored = rec.stored;
  st->oldStrong = rec.strong;
  st->external = DmHasAuthTrigger(e);
  if (e->Test()) {
    delete st;
    return;
  }
  if (st->external && a && !other) st->oldPassword.Set(a->password);
  if (a && (a->byPassword || a->byTicket)) {
    st->sealed = true;
    std::copy(a->key, a->key + kAuthKeyBytes, st->key);
    st->am = a->am;
  }
  Rpc* rpc = cmd->GetRpc();
  rpc->SetVar("data", "Enter new password: ");
  rpc->SetVar("noecho");
  rpc->SetVar("newpassword");
  if (st->sealed) {
    rpc->SetVar("seal", "passwd");
    if (a->byTicket) rpc->SetVar("sealby", "ticket");
  }
  rpc->SetVar("confirm", "dm-Passwd");
  rpc->SetVar("decline", "dm-AbortCommand");
  cmd->ProtectCallBack("dm-Passwd", -1);
  handles->Install(StrRef(kHandle), st, e);
  if (e->Test()) {
    delete st;
    return;
  }
  rpc->Invoke("client-Prompt");
  cmd->AwaitCallBack();
}

void DmCmdPasswdNew(DmCommand* cmd, Error* e) {
  HandleTable* handles = cmd->Handles();
  Error he;
  auto* st = handles ? dynamic_cast<PasswdState*>(handles->Get(StrRef(kHandle), &he)) : nullptr;
  const StrPtr* data = cmd->GetRpc()->GetVar("data");
  if (!st || !data) {
    e->Set(MsgAccount::BadSeal);
    return;
  }
  StrBuf password;
  if (st->sealed) {
    if (!AuthUnseal(st->key, "passwd", st->am, *data, &password)) {
      delete st;
      e->Set(MsgAccount::BadSeal);
      return;
    }
  } else {
    password.Set(*data);
  }
  StrBuf user(st->user), oldStored(st->oldStored);
  bool external = st->external, oldStrong = st->oldStrong;
  StrBuf oldPassword(st->oldPassword);
  delete st;  // one answer per prompt

  if (external) {
    bool ok = !password.IsEmpty() || cmd->SecurityLevel() < 1;
    if (!ok) e->Set(MsgAccount::PasswordEmpty);
    else DmAuthSet(cmd, user, oldPassword, password, e);
    AuthWipe(&oldPassword);
    AuthWipe(&password);
    if (e->Test()) return;
    // The user's tickets end with the old password; the stored record
    // itself is not the trigger's and stays as it was.
    DmAuthSetPassword(DbProcessEnv(), user, oldStored, oldStrong, SysNowSeconds(), e);
    if (e->Test()) return;
    Error msg;
    msg.Set(MsgAccount::PasswordUpdated);
    cmd->Send(&msg);
    return;
  }

  int level = cmd->SecurityLevel();
  bool strong = DmPasswordStrong(password);
  if (password.IsEmpty() && level >= 1) {
    e->Set(MsgAccount::PasswordEmpty);
    return;
  }
  if (!password.IsEmpty() && level >= 2 && !strong) {
    e->Set(MsgAccount::PasswordWeak);
    return;
  }
  if (!password.IsEmpty() && level >= 2 && PasswordCheck(oldStored, password)) {
    e->Set(MsgAccount::PasswordSame);
    return;
  }
  DbEnv* env = DbProcessEnv();
  StrBuf stored;
  if (!password.IsEmpty()) {
    unsigned char salt[kPasswordSaltBytes];
    if (!SysRandomSecure(salt, sizeof salt, e)) return;
    stored = PasswordHash(password, salt, sizeof salt);
  }
  DmAuthSetPassword(env, user, stored, strong, SysNowSeconds(), e);
  if (e->Test()) return;
  Error msg;
  msg.Set(password.IsEmpty() ? MsgAccount::PasswordDeleted : MsgAccount::PasswordUpdated);
  cmd->Send(&msg);
}
