// The file commands of this directory and their call-backs.
//
//   user-sync, user-get, user-flush, user-refresh   DmCmdSync
//   dm-TookFile                                     DmCmdTookFile
#pragma once

#include "dm/dmcommand.h"

void DmCmdSync(DmCommand* cmd, Error* e);
void DmCmdTookFile(DmCommand* cmd, Error* e);
