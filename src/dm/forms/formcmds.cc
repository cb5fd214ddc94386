/*
 * Maps each form command to the form type it edits and to a rule for finding the object's name.
 * DmCmdForm finds the row for the request's "func" variable, applies that row's name rule to the
 * command's first argument and flags, and passes the type and name to DmRunFormCommand.
 */
#include "dm/forms/formcmds.h"

#include "dm/forms/dmformcmd.h"
#include "dm/forms/dmspecs.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

namespace {

// The last row has a null command and ends the table, which DmFindFormCommand and every user of
// DmFormCommands rely on.
const DmFormCommandDef kFormCommands[] = {
    {"user-client", "client", DM_FORM_NAME_CLIENT},
    {"user-workspace", "client", DM_FORM_NAME_CLIENT},
    {"user-label", "label", DM_FORM_NAME_REQUIRED},
    {"user-branch", "branch", DM_FORM_NAME_REQUIRED},
    {"user-depot", "depot", DM_FORM_NAME_REQUIRED},
    {"user-group", "group", DM_FORM_NAME_REQUIRED},
    {"user-user", "user", DM_FORM_NAME_CALLER},
    {"user-change", "change", DM_FORM_NAME_NEW},
    {"user-changelist", "change", DM_FORM_NAME_NEW},
    {"user-job", "job", DM_FORM_NAME_NEW},
    {"user-protect", "protect", DM_FORM_NAME_TABLE},
    {"user-triggers", "triggers", DM_FORM_NAME_TABLE},
    {"user-typemap", "typemap", DM_FORM_NAME_TABLE},
    {"user-jobspec", "spec:job", DM_FORM_NAME_TABLE},
    {"user-spec", "spec:", DM_FORM_NAME_TYPE},
    {nullptr, nullptr, DM_FORM_NAME_TABLE},
};

}  // namespace

const DmFormCommandDef* DmFormCommands() { return kFormCommands; }

const DmFormCommandDef* DmFindFormCommand(const StrPtr& command) {
  // Linear search; the first row whose command equals the name wins.
  for (const DmFormCommandDef* d = kFormCommands; d->command; d++)
    if (command == d->command) return d;
  return nullptr;
}

void DmCmdForm(DmCommand* cmd, Error* e) {
  const StrPtr* func = cmd->GetRpc()->GetVar("func");
  const DmFormCommandDef* def = func ? DmFindFormCommand(*func) : nullptr;
  if (!def) {
    // With no func variable, the error names an empty type.
    e->Set(MsgDm::UnknownSpecType) << (func ? *func : StrRef(""));
    return;
  }
  const FlagSet& f = cmd->Flags();
  // An empty first argument counts as no argument.
  bool named = f.ArgCount() > 0 && !f.Arg(0).IsEmpty();
  StrRef arg = named ? StrRef(f.Arg(0)) : StrRef("");
  StrBuf type(def->type), name;
  switch (def->name) {
    case DM_FORM_NAME_REQUIRED:
      // A form read with -i names its own object.
      if (!named && !f.Has('i')) {
        e->Set(MsgDm::NameRequired) << def->type;
        return;
      }
      name = arg;
      break;
    case DM_FORM_NAME_NEW: name = named ? arg : StrRef("new"); break;
    case DM_FORM_NAME_CALLER: name = named ? arg : StrRef(cmd->Caller().user); break;
    case DM_FORM_NAME_CLIENT: name = named ? arg : StrRef(cmd->Caller().client); break;
    // Table forms leave the name empty.
    case DM_FORM_NAME_TABLE: break;
    case DM_FORM_NAME_TYPE:
      // The named type must be known: arg "client" becomes "spec:client", and no argument gives
      // "spec:job".
      if (named && !DmFindSpecType(arg.Text())) {
        e->Set(MsgDm::SpecNotDefined) << arg;
        return;
      }
      type.Append(named ? arg : StrRef("job"));
      break;
  }
  // change -s: the layout whose Jobs lines carry each job's fix status.
  if (type == "change" && f.Has('s')) type.Set("changex");
  DmRunFormCommand(cmd, type.Text(), name, e);
}

// Passes the update call-backs straight to DmUpdateSpec.
void DmCmdUpdateSpec(DmCommand* cmd, Error* e) { DmUpdateSpec(cmd, e); }
