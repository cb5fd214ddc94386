// resolve and resolved, and the call-backs of a resolve:
//
//   user-resolve, user-reresolve   DmCmdResolve (reresolve is resolve -f)
//   dm-ResolvedFile                DmCmdResolvedFile: one row resolved
//   dm-ResolvedFailed              DmCmdResolvedFailed: one row skipped
//   user-resolved                  DmCmdResolved
//
// A resolve keeps its rows on the server (handle "resolve") and asks the
// client about one row at a time under the handle "resolve/N"; see
// resolve.cc for the exchange.
#pragma once

#include "dm/dmcommand.h"

void DmCmdResolve(DmCommand* cmd, Error* e);
void DmCmdResolvedFile(DmCommand* cmd, Error* e);
void DmCmdResolvedFailed(DmCommand* cmd, Error* e);
void DmCmdResolved(DmCommand* cmd, Error* e);

// The resolve's share of lbr-MergeFile3.  DmResolveOwnsMerge: true when
// the merge's handle names a resolve row, with e set when the call is not
// the merge that row asked for (another row, or other revision records
// than the ones sent).  DmResolveMergeFailed: after a failed merge of the
// row being resolved, reports the failure, skips the row and goes on with
// the next (e cleared unless that fails too).
bool DmResolveOwnsMerge(DmCommand* cmd, Error* e);
void DmResolveMergeFailed(DmCommand* cmd, Error* e);
