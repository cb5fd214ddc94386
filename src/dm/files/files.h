// The file commands of this directory and their call-backs.
//
//   user-sync, user-get, user-flush, user-refresh   DmCmdSync
//   dm-TookFile                                     DmCmdTookFile
//   user-labelsync, user-tag                        DmCmdLabelsync, DmCmdTag
#pragma once

#include "dm/dmcommand.h"

void DmCmdSync(DmCommand* cmd, Error* e);
void DmCmdTookFile(DmCommand* cmd, Error* e);

// labelsync and tag (labelsync.cc).
void DmCmdLabelsync(DmCommand* cmd, Error* e);
void DmCmdTag(DmCommand* cmd, Error* e);
