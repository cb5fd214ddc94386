// The reading commands: what is in the depot and in the workspace.
//
//   user-have, user-got      DmCmdHave      have list of the workspace
//   user-where               DmCmdWhere     depot / client / local names
//   user-files               DmCmdFiles     revisions of depot files
//   user-print               DmCmdPrint     contents of revisions
//   user-fstat               DmCmdFstat     file facts as tagged records
//   user-dirs                DmCmdDirs      depot directories
//   user-sizes, user-du      DmCmdSizes     sizes of revisions
//   user-verify              DmCmdVerify    archive digests against db.rev
//   user-annotate            DmCmdAnnotate  lines with their revisions
//   rmt-DbPipe               DmCmdRmtDbPipe    table rows for a remote depot
//   rmt-FileFetch            DmCmdRmtFileFetch archive contents for one
//                                              (remoteserve.cc)
//
// Each reads under read locks and changes nothing (verify -u aside).
// Output is one message per line for plain clients and one
// client-FstatInfo record per line for tagged ones.
#pragma once

#include "dm/dmcommand.h"

void DmCmdHave(DmCommand* cmd, Error* e);
void DmCmdWhere(DmCommand* cmd, Error* e);
void DmCmdFiles(DmCommand* cmd, Error* e);
void DmCmdPrint(DmCommand* cmd, Error* e);
void DmCmdFstat(DmCommand* cmd, Error* e);
void DmCmdDirs(DmCommand* cmd, Error* e);
void DmCmdSizes(DmCommand* cmd, Error* e);
void DmCmdVerify(DmCommand* cmd, Error* e);
void DmCmdAnnotate(DmCommand* cmd, Error* e);

void DmCmdRmtDbPipe(DmCommand* cmd, Error* e);
void DmCmdRmtFileFetch(DmCommand* cmd, Error* e);
