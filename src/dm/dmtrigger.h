// The commands' side of triggers: the variables every firing gets from the
// connection, and the password checks through auth triggers that the login
// and password commands call.
#pragma once

#include "dm/dmcommand.h"
#include "policy/trigger.h"

// user, client, clientip, clienthost, serverip, serverhost, serverport,
// serverroot of the command's caller and connection.
void DmTriggerVars(DmCommand* cmd, StrDict* vars);

// True when an auth-check trigger is defined: passwords are then checked
// by it, not against the stored password.
bool DmHasAuthTrigger(Error* e);

// Verifies `password` for `user` through the auth-check triggers (input:
// the password and a line feed).  False with "'%trigger%' validation
// failed: %result%" and "Password invalid.", or with "Command unavailable:
// external authentication 'auth-check' trigger not found.".
bool DmAuthCheck(DmCommand* cmd, const StrPtr& user, const StrPtr& password, Error* e);

// Stores a new password through the auth-set triggers (input: old
// password, line feed, new password, line feed); "Password not changed."
// after a failure; the missing-trigger message names auth-set when only
// that type is missing.
bool DmAuthSet(DmCommand* cmd, const StrPtr& user, const StrPtr& oldPassword,
               const StrPtr& newPassword, Error* e);
