/*
 * Runs the form commands and their call-back. DmRunFormCommand builds a DmSpecContext from the
 * caller, creates the type's manager through DmNewSpecMgr, and then deletes, prints, or hands the
 * form to the client for input or editing. Input and editing finish later in DmUpdateSpec, which
 * recovers the form type from the "state" number and passes the returned text to the manager's
 * InputText. The call-back name comes from kUpdates and gains an "F" for a forced update, and
 * DmUpdateSpec turns that trailing "F" back into ctx.force. Both the delete path and the call-back
 * path send the result first, then any after-commit trigger warning.
 */
#include "dm/forms/dmformcmd.h"

#include <cstring>

#include "dm/dmtrigger.h"
#include "dm/forms/dmuser.h"
#include "dm/msgdm.h"
#include "policy/protections.h"
#include "rpc/rpc.h"

namespace {

// Each row gives the call-back the client is told to invoke with the finished form.
struct UpdateFunc {
  const char* type;
  const char* func;
  bool forced;  // has an F variant
};

// Every "spec:<type>" entry matches the single "spec" row through UpdateOf. "changex" shares the
// change call-back but keeps its own state number.
const UpdateFunc kUpdates[] = {
    {"client", "dm-UpdateClientSpec", true}, {"label", "dm-UpdateLabelSpec", true},
    {"branch", "dm-UpdateBranchSpec", true}, {"change", "dm-UpdateChangeSpec", true},
    {"changex", "dm-UpdateChangeSpec", true},
    {"job", "dm-UpdateJobSpec", true},       {"user", "dm-UpdateUserSpec", true},
    {"depot", "dm-UpdateDepotSpec", false},  {"group", "dm-UpdateGroupSpec", false},
    {"protect", "dm-UpdateProtectSpec", false}, {"spec", "dm-UpdateSpecSpec", false},
    {"triggers", "dm-UpdateTriggerSpec", false}, {"typemap", "dm-UpdateTypeMapSpec", false},
};

// Form types by number, for the call-back's "state".
const char* const kStateTypes[] = {"client", "label", "branch", "change", "job", "user",
                                   "depot",  "group", "protect", "triggers", "typemap",
                                   "spec:job", "spec:client", "spec:label", "spec:branch",
                                   "spec:change", "spec:depot", "spec:group", "spec:user",
                                   "spec:changex", "spec:protect", "spec:triggers",
                                   "spec:typemap", "spec:spec", "spec:specw", "changex"};

// Returns the type's index in kStateTypes, or -1 when absent. The index is what travels as the
// call-back state, so reordering kStateTypes changes which type a given number selects.
int StateOf(const char* type) {
  for (size_t i = 0; i < sizeof kStateTypes / sizeof *kStateTypes; i++)
    if (std::strcmp(kStateTypes[i], type) == 0) return (int)i;
  return -1;
}

// The result of a save or delete, then the warning of a form-commit
// trigger that failed after it.
void SendDone(DmCommand* cmd, const DmSpecMgr& mgr, Error* msg) {
  cmd->Send(msg);
  DmReportAfterTheFact(cmd, mgr);
}

const UpdateFunc* UpdateOf(const char* type) {
  // Any "spec:" type, for example "spec:job", looks up the "spec" row, so editing any definition
  // uses dm-UpdateSpecSpec.
  const char* base = std::strncmp(type, "spec:", 5) == 0 ? "spec" : type;
  for (const UpdateFunc& u : kUpdates)
    if (std::strcmp(u.type, base) == 0) return &u;
  return nullptr;
}

}  // namespace

// Copies the manager's deferred error so it can be sent. Nothing is sent when that error is not
// set.
void DmReportAfterTheFact(DmCommand* cmd, const DmSpecMgr& mgr) {
  Error after(mgr.AfterTheFact());
  if (after.IsSet()) cmd->Send(&after);
}

// When no database is open, ctx.env is null and e is set, but the remaining fields are still
// filled. Callers must test e before using ctx.
DmSpecContext DmContextOf(DmCommand* cmd, Error* e) {
  DmSpecContext ctx;
  ctx.env = DbProcessEnv();
  if (!ctx.env) e->Set(MsgDm::NoDatabase);
  DmCaller& c = cmd->Caller();
  ctx.user = c.user;
  ctx.client = c.client;
  ctx.host = c.host;
  ctx.cwd = c.cwd;
  ctx.securityLevel = cmd->SecurityLevel();
  ctx.superUser = cmd->CallerHas(PR_SUPER);
  ctx.clientProtocol = cmd->ClientProtocol();
  ctx.maps = cmd->CommandMaps();
  DmTriggerVars(cmd, &ctx.triggerVars);
  return ctx;
}

void DmRunFormCommand(DmCommand* cmd, const char* type, const StrPtr& name, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  const FlagSet& f = cmd->Flags();
  // -f and -t are stored in ctx before the manager is created or called.
  ctx.force = f.Has('f');
  if (const StrPtr* t = f.Get('t')) ctx.templateName = *t;
  // FirstUse runs before the manager exists, and any error it sets stops the command.
  DmUserMgr::FirstUse(&ctx, e);
  if (e->Test()) return;
  std::unique_ptr<DmSpecMgr> mgr = DmNewSpecMgr(type, &ctx, e);
  if (!mgr) return;
  Rpc* rpc = cmd->GetRpc();

  if (f.Has('d')) {
    Error msg;
    mgr->DeleteObject(name, &msg, e);
    if (!e->Test()) SendDone(cmd, *mgr, &msg);
    return;
  }
  if (f.Has('o')) {
    // Only tagged clients at protocol 58 or later receive variables. Older or untagged clients get
    // the form as text in "data".
    if (cmd->Tagged() && cmd->ClientProtocol() >= 58) {
      // Tagged clients get the fields as variables (list fields as Tag0,
      // Tag1, ...) in one record.
      StrBufDict form;
      mgr->OutputValues(name, false, &form, e);
      if (e->Test()) return;
      StrRef n, v;
      for (int i = 0; form.GetVar(i, n, v); i++) rpc->SetVar(n, v);
      rpc->Invoke("client-FstatInfo");
      return;
    }
    StrBuf text;
    mgr->OutputText(name, false, &text, e);
    if (e->Test()) return;
    rpc->SetVar("data", text);
    rpc->Invoke("client-OutputText");
    return;
  }

  const UpdateFunc* u = UpdateOf(type);
  int state = StateOf(type);
  StrBuf func(u->func);
  // Only types flagged forced gain the suffix. For example, "client" with -f gives
  // dm-UpdateClientSpecF, while "depot" with -f stays dm-UpdateDepotSpec.
  if (ctx.force && u->forced) func.Append("F");
  if (f.Has('i')) {
    rpc->SetVar("confirm", func);
    // The function name and state are registered with the call-back protection before the client
    // is invoked. AwaitCallBack then holds the command until the call-back arrives.
    cmd->ProtectCallBack(func.Text(), state);
    rpc->Invoke("client-InputData");
    cmd->AwaitCallBack();
    return;
  }
  StrBuf text;
  // forEdit is true here. The encoded definition travels with the text as "specdef", and "decline"
  // names the call-back for an abandoned edit.
  mgr->OutputText(name, true, &text, e);
  if (e->Test()) return;
  StrBuf def;
  mgr->GetSpec(e).Encode(&def);
  rpc->SetVar("data", text);
  rpc->SetVar("specdef", def);
  rpc->SetVar("confirm", func);
  rpc->SetVar("decline", "dm-AbortCommand");
  cmd->ProtectCallBack(func.Text(), state);
  rpc->Invoke("client-EditData");
  cmd->AwaitCallBack();
}

void DmUpdateSpec(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* func = rpc->GetVar("func");
  const StrPtr* state = rpc->GetVar("state");
  const StrPtr* data = rpc->GetVar("data");
  // A missing state gives -1, which the range check rejects just as it rejects a missing func or
  // data.
  int n = state ? state->Atoi() : -1;
  if (!func || !data || n < 0 || n >= (int)(sizeof kStateTypes / sizeof *kStateTypes)) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  // Force comes only from a trailing 'F' in the function name, for example "dm-UpdateJobSpecF".
  // The original command's flags are not consulted.
  ctx.force = func->Length() && (*func)[func->Length() - 1] == 'F';
  std::unique_ptr<DmSpecMgr> mgr = DmNewSpecMgr(kStateTypes[n], &ctx, e);
  if (!mgr) return;
  Error msg;
  // e carries failures and msg carries the success message. The result is sent only when e is
  // clear.
  mgr->InputText(*data, &msg, e);
  if (!e->Test()) SendDone(cmd, *mgr, &msg);
}
