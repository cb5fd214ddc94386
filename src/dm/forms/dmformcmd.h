// The front-end logic every form command shares, and the one handler of
// the form-update call-backs.
//
//   -d name   delete the object
//   -o name   print the form
//   -i        read a form from the client's standard input, then store it
//   (none)    send the form to the client's editor; store what comes back
//
// For -i and the editor the command continues in the call-back
// "dm-Update<Type>Spec" ("...SpecF" when -f was given), protected by the
// call-back digest; its "state" is the form type's number, so one handler
// serves every type.
#pragma once

#include "dm/dmcommand.h"
#include "dm/forms/dmspecmgr.h"

// The context of the command's caller; null env (and an error) when the
// database is not open.
DmSpecContext DmContextOf(DmCommand* cmd, Error* e);

// type: the form type; name: the object (the caller's client for an
// absent client argument, and so on, chosen by the front end).
void DmRunFormCommand(DmCommand* cmd, const char* type, const StrPtr& name, Error* e);

// Every dm-Update...Spec call-back.
void DmUpdateSpec(DmCommand* cmd, Error* e);

// Sends the warning of a form-commit trigger that failed after mgr stored
// or deleted its form (mgr.AfterTheFact()), if any: the operation stands.
void DmReportAfterTheFact(DmCommand* cmd, const DmSpecMgr& mgr);
