// Front ends of the form commands and their list commands.  Each command
// has its own file in this directory; the shared logic is dmformcmd.h.
#pragma once

#include "dm/dmcommand.h"

// client / workspace [-d -f -i -o -t template] [name]
void DmUserClient(DmCommand* cmd, Error* e);
// clients / workspaces [-m max -u user]
void DmUserClients(DmCommand* cmd, Error* e);
// label [-d -f -i -o -t template] name
void DmUserLabel(DmCommand* cmd, Error* e);
// labels [-m max -u user]
void DmUserLabels(DmCommand* cmd, Error* e);
// branch [-d -f -i -o] name
void DmUserBranch(DmCommand* cmd, Error* e);
// branches [-m max -u user]
void DmUserBranches(DmCommand* cmd, Error* e);
// depot [-d -i -o] name
void DmUserDepot(DmCommand* cmd, Error* e);
// depots
void DmUserDepots(DmCommand* cmd, Error* e);
// user [-d -f -i -o] [name]
void DmUserUser(DmCommand* cmd, Error* e);
// users [-m max]
void DmUserUsers(DmCommand* cmd, Error* e);
// group [-d -i -o] name
void DmUserGroup(DmCommand* cmd, Error* e);
// groups [-m max] [user]
void DmUserGroups(DmCommand* cmd, Error* e);
// job [-d -f -i -o] [name]
void DmUserJob(DmCommand* cmd, Error* e);
// jobs [-e jobview -l -m max -r]
void DmUserJobs(DmCommand* cmd, Error* e);
// jobspec [-d -i -o]; spec [-d -i -o] type
void DmUserJobSpec(DmCommand* cmd, Error* e);
// change / changelist [-d -f -i -o] [number]
void DmUserChange(DmCommand* cmd, Error* e);
// protect [-i -o]
void DmUserProtect(DmCommand* cmd, Error* e);
// triggers [-i -o]
void DmUserTriggers(DmCommand* cmd, Error* e);
// typemap [-i -o]
void DmUserTypeMap(DmCommand* cmd, Error* e);
// dm-Update...Spec and dm-Update...SpecF call-backs
void DmUserUpdateSpec(DmCommand* cmd, Error* e);
