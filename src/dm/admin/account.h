// The account commands: login, logout and passwd.  Their set-up mode and
// authentication depend on their arguments, so each runs the common
// set-up itself:
//
//   login [-a -p -h host] [user]   for oneself: a password proof (prompted
//                                  by the client) at any security level;
//                                  for another user: the caller's ordinary
//                                  authentication and super rights
//   login -s                       the caller's ticket and its time left
//   logout [-a] [user]             the ticket the caller used (-a: every
//                                  ticket of the user)
//   passwd [user]                  for oneself: the old password proved,
//                                  then the new one; for another user:
//                                  super rights
//
// A new ticket and a new password travel sealed with the client key of
// this command's proof (support/authproof.h).
#pragma once

#include "dm/dmcommand.h"

void DmCmdLogin(DmCommand* cmd, Error* e);
void DmCmdLogout(DmCommand* cmd, Error* e);
void DmCmdPasswd(DmCommand* cmd, Error* e);
// dm-Passwd: the new password, answered to the prompt passwd sent.
void DmCmdPasswdNew(DmCommand* cmd, Error* e);

// True when a password meets the strength the security levels 2 and 3
// ask for: at least 8 characters, with at least two of upper-case
// letters, lower-case letters and other characters.
bool DmPasswordStrong(const StrPtr& password);

