// The commands that open files and turn pending changelists into
// submitted ones, and their call-backs:
//
//   user-add, user-edit, user-delete, user-open   DmCmdAdd/Edit/Delete/Open
//   dm-OpenFile                                   DmCmdOpenFile
//   user-opened                                   DmCmdOpened
//   user-revert                                   DmCmdRevert
//   server-CmpFile (revert -a)                    DmCmdRevertCompared
//   dm-RevertedFile (revert)                      DmCmdRevertedFile
//   user-lock, user-unlock                        DmCmdLock, DmCmdUnlock
//   user-reopen                                   DmCmdReopen
//   user-submit                                   DmCmdSubmit
//   dm-SubmitChange                               DmCmdSubmitChange
//   dm-LbrOpen, dm-SubmitFile                     DmCmdLbrOpen, DmCmdSubmitFile
//   dm-CommitSubmit                               DmCmdCommitSubmit
//   user-fix, user-fixes                          DmCmdFix, DmCmdFixes
//
// Call-back state stays on the server: what a command asked the client to
// prepare is kept in the connection's handle table, and the client only
// names an entry of it by number.  A forged or replayed call-back can
// therefore name nothing the command did not decide itself.
#pragma once

#include "dm/dmcommand.h"

void DmCmdAdd(DmCommand* cmd, Error* e);
void DmCmdEdit(DmCommand* cmd, Error* e);
void DmCmdDelete(DmCommand* cmd, Error* e);
void DmCmdOpen(DmCommand* cmd, Error* e);
void DmCmdOpenFile(DmCommand* cmd, Error* e);
void DmCmdOpened(DmCommand* cmd, Error* e);
void DmCmdRevert(DmCommand* cmd, Error* e);
// server-CmpFile: the client compared a file for revert -a.
void DmCmdRevertCompared(DmCommand* cmd, Error* e);
// dm-RevertedFile: the client restored (or removed) a reverted file.
void DmCmdRevertedFile(DmCommand* cmd, Error* e);
void DmCmdLock(DmCommand* cmd, Error* e);
void DmCmdUnlock(DmCommand* cmd, Error* e);
void DmCmdReopen(DmCommand* cmd, Error* e);
void DmCmdSubmit(DmCommand* cmd, Error* e);
void DmCmdSubmitChange(DmCommand* cmd, Error* e);
void DmCmdLbrOpen(DmCommand* cmd, Error* e);
void DmCmdSubmitFile(DmCommand* cmd, Error* e);
void DmCmdCommitSubmit(DmCommand* cmd, Error* e);
void DmCmdFix(DmCommand* cmd, Error* e);
void DmCmdFixes(DmCommand* cmd, Error* e);

// The submit's share of lbr-WriteFile and lbr-ForsakeFile: true when the
// handle named one of a submit's uploads (and the call was handled).
bool DmSubmitWriteFile(DmCommand* cmd, Error* e);
bool DmSubmitForsakeFile(DmCommand* cmd, Error* e);
