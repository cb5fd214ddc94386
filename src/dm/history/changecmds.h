// The change history commands:
//
//   user-changes, user-changelists   DmCmdChanges    changelists, newest first
//   user-describe                    DmCmdDescribe   one changelist: description,
//                                                    files and their differences
//   user-filelog                     DmCmdFilelog    the revisions of files
//   user-diff2                       DmCmdDiff2      two depot revisions compared
//   user-diff                        DmCmdDiff       opened files against their
//                                                    depot revisions
#pragma once

#include "dm/dmcommand.h"

void DmCmdChanges(DmCommand* cmd, Error* e);
void DmCmdDescribe(DmCommand* cmd, Error* e);
void DmCmdFilelog(DmCommand* cmd, Error* e);
void DmCmdDiff2(DmCommand* cmd, Error* e);
void DmCmdDiff(DmCommand* cmd, Error* e);
// server-DiffFile: the client compared a file for diff -s.
void DmCmdDiffChecked(DmCommand* cmd, Error* e);
