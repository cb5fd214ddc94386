// Integration records: the pending rows integrate writes for each target
// it opens, which resolve updates and submit turns into permanent history,
// and the permanent history itself.
//
// Revision ranges are half open: a range (start, end] holds the revisions
// start+1 .. end, so "#3" alone is (2, 3] and "#2,#5" is (1, 5].
//
// db.resolve, one row per scheduled integration of an opened target:
//
//   field    meaning (what integrate writes)
//   RStfile  the target's client file (//client/...), the db.working key,
//            so pending integrations belong to one workspace
//   RSffile  the source depot file
//   RSsfrev  source range start (exclusive): the revision before the first
//            source revision integrated (0 when it starts at #1)
//   RSefrev  source range end (inclusive): the source revision "theirs"
//   RSstrev  the target revision the new one follows (db.working WOwrev;
//            0 for a new target)
//   RSetrev  the same as RSstrev until submit numbers the new revision
//   RShow    how the integration will be recorded, in the "from" form of
//            DmIntegHow: merge from until resolved (then what resolve
//            chose: copy from / ignored / merge from / edit from); branch
//            from for a branched target; delete from for a deleted one
//   RSres    0 still to resolve, 1 resolved.  Branch and delete rows are
//            written resolved: nothing is merged into them
//   RSbfile  the base depot file ("" when baseless)
//   RSbrev   the base revision (0 when baseless)
//
// db.integ mirrors every db.resolve row of a pending changelist:
//   INtfile = RStfile, INffile = RSffile, INsfrev = RSsfrev,
//   INefrev = RSefrev, INtrev = RSstrev, INhow = RShow, INcomm = 0 (not
//   yet submitted), INres = RSres, INchange = the target's WOchange.
//
// The target's db.working row: action branch, integrate or delete; WOhrev
// the workspace's revision (0 for a branch); WOwrev the target's head
// (0 when new, the deleted head for a branch over a delete); WOvirtual 1
// for a branch made with -v (no client copy); WOdigest zero until a
// resolve records the digest of its result, which submit then checks the
// uploaded content against.
//
// Resolve marks a row resolved with DmIntegMarkResolved (both tables in
// one call); revert and submit remove a target's rows with
// DmIntegRemovePending.  At submit each resolved row becomes a pair of
// db.integed rows (DmIntegedPair): the "from" form keyed by the target and
// the "into" form keyed by the source, with target range (RSstrev, new
// revision].
#pragma once

#include <vector>

#include "db/dbrecord.h"
#include "db/dbtable.h"
#include "support/error.h"
#include "support/strbuf.h"

// db.integed INhow / db.resolve RShow values: even "from" forms are kept
// with the target, odd "into" forms with the source (except the last
// four, which pair edit into / edit from and add into / add from).
enum DmIntegHow {
  DM_HOW_MERGE_FROM = 0,
  DM_HOW_MERGE_INTO = 1,
  DM_HOW_BRANCH_FROM = 2,
  DM_HOW_BRANCH_INTO = 3,
  DM_HOW_COPY_FROM = 4,
  DM_HOW_COPY_INTO = 5,
  DM_HOW_IGNORED = 6,
  DM_HOW_IGNORED_BY = 7,
  DM_HOW_DELETE_FROM = 8,
  DM_HOW_DELETE_INTO = 9,
  DM_HOW_EDIT_INTO = 10,
  DM_HOW_ADD_INTO = 11,
  DM_HOW_EDIT_FROM = 12,
  DM_HOW_ADD_FROM = 13,
};

// "merge from", "branch into", ... ("unknown" outside 0..13).
const char* DmIntegHowName(int how);
// The short name a resolve result is shown with: "merged", "theirs",
// "yours", "edit" (other values: their full name).
const char* DmIntegHowShort(int how);
// The opposite form of a how (merge from <-> merge into, edit from <->
// edit into, add from <-> add into, ...).
int DmIntegHowReverse(int how);

// "#end" when the range holds one revision, else "#start+1,#end".
StrBuf DmIntegRevRange(int startRev, int endRev);

// One pending integration, as integrate decides it.
struct DmPendingInteg {
  StrBuf toClientFile;  // RStfile
  StrBuf fromFile;      // RSffile
  int startFromRev = 0, endFromRev = 0;
  int toRev = 0;        // RSstrev = RSetrev
  int how = DM_HOW_MERGE_FROM;
  bool resolved = false;
  StrBuf baseFile;
  int baseRev = 0;
  long long change = 0;  // the target's pending changelist
};

// Writes the db.resolve row and its db.integ mirror (replacing rows with
// the same key).
void DmIntegPutPending(DbTable* resolveT, DbTable* integT, const DmPendingInteg& p, Error* e);

// The pending rows (db.resolve layout) of one target client file.
void DmIntegPendingOf(DbTable* resolveT, const StrPtr& toClientFile, std::vector<DbRecord>* out,
                      Error* e);

// Records a resolve result on the row (toClientFile, fromFile,
// startFromRev) of both tables: RSres/INres 1 and the how.  False when no
// such row exists.
bool DmIntegMarkResolved(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile,
                         const StrPtr& fromFile, int startFromRev, int how, Error* e);
// The same with the state given: resolved or (again) still to resolve.
bool DmIntegSetState(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile,
                     const StrPtr& fromFile, int startFromRev, int how, bool resolved, Error* e);

// The target now follows revision toRev (a sync moved it): every pending
// row of toClientFile takes it as RSstrev/RSetrev (INtrev), so that the
// history written at submit covers only the new revision.
void DmIntegMoveTarget(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile, int toRev,
                       Error* e);

// Removes every pending row of a target client file from both tables.
void DmIntegRemovePending(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile,
                          Error* e);

// The two permanent rows of a submitted integration of `pending` (a
// db.resolve row) into revision newRev of toDepotFile, in change.
void DmIntegedPair(DbTable* integedT, const DbRecord& pending, const StrPtr& toDepotFile,
                   int newRev, long long change, Error* e);
