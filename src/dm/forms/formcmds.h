// The form commands and their list commands.
//
// Form commands are data: one row per command names the form type it
// edits and how the object's name is found; the single handler DmCmdForm
// finds its row by the command's function name and runs the shared front
// end (dmformcmd.h: -d, -o, -i or the editor).  A new form command is a
// row here and a row in the server's command table naming DmCmdForm.
// List commands each have logic of their own (listcmds.cc).
#pragma once

#include "dm/dmcommand.h"

// How a form command finds the name of the object it edits.
enum DmFormName {
  DM_FORM_NAME_REQUIRED,  // the argument; only -i may leave it out (the form names it)
  DM_FORM_NAME_NEW,       // the argument, else "new" (a new changelist, job)
  DM_FORM_NAME_CALLER,    // the argument, else the calling user
  DM_FORM_NAME_CLIENT,    // the argument, else the caller's client workspace
  DM_FORM_NAME_TABLE,     // no name: the whole table is one form
  DM_FORM_NAME_TYPE,      // the argument names the form type whose definition
                          // is edited (the job form's when absent)
};

struct DmFormCommandDef {
  const char* command;  // function name, "user-client"
  const char* type;     // form type, "client" ("spec:" prefix for definitions)
  DmFormName name;
};

// The row of a command ("user-client"), or null.
const DmFormCommandDef* DmFindFormCommand(const StrPtr& command);
// Every row, ended by a row with a null command.
const DmFormCommandDef* DmFormCommands();

// Every form command: client, workspace, label, branch, depot, user,
// group, change, changelist, job, protect, triggers, typemap, jobspec, spec.
void DmCmdForm(DmCommand* cmd, Error* e);
// dm-Update...Spec and dm-Update...SpecF call-backs
void DmCmdUpdateSpec(DmCommand* cmd, Error* e);

// clients / workspaces [-m max -u user]
void DmCmdClients(DmCommand* cmd, Error* e);
// labels [-m max -u user]
void DmCmdLabels(DmCommand* cmd, Error* e);
// branches [-m max -u user]
void DmCmdBranches(DmCommand* cmd, Error* e);
// depots
void DmCmdDepots(DmCommand* cmd, Error* e);
// users [-m max]
void DmCmdUsers(DmCommand* cmd, Error* e);
// groups [-m max] [user]
void DmCmdGroups(DmCommand* cmd, Error* e);
// jobs [-e jobview -l -m max -r]
void DmCmdJobs(DmCommand* cmd, Error* e);
