// Integration: the commands that schedule merges between files and list
// the integration history, and their call-backs.
//
//   user-integrate, user-integ             DmCmdIntegrate
//   dm-IntegFile                           DmCmdIntegFile
//
// The rows integrate leaves for resolve and submit: dmintegrecord.h.  The
// history listings (integrated, interchanges) are in dm/history.
#pragma once

#include "dm/dmcommand.h"

void DmCmdIntegrate(DmCommand* cmd, Error* e);
void DmCmdIntegFile(DmCommand* cmd, Error* e);
