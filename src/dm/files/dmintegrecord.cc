/*
 * Reads and writes integration rows: the pending ones in db.resolve, with an optional db.integ
 * mirror, and the permanent pairs in db.integed. Each writer that takes integT touches the mirror
 * only after the db.resolve change succeeded, and skips it when integT is null. Pending rows are
 * found by a prefix scan on the target client file, then rewritten or deleted one by one. Single
 * resolve rows are addressed by the key of target, source and source start revision.
 */
#include "dm/files/dmintegrecord.h"

#include "dm/dmrow.h"
#include "dm/files/dmfields.h"

namespace {

// Indexed by the DmIntegHow values 0..13, in enum order.
const char* const kHowNames[] = {
    "merge from",  "merge into", "branch from", "branch into", "copy from",
    "copy into",   "ignored",    "ignored by",  "delete from", "delete into",
    "edit into",   "add into",   "edit from",   "add from",
};

}  // namespace

const char* DmIntegHowName(int how) { return how >= 0 && how <= 13 ? kHowNames[how] : "unknown"; }

const char* DmIntegHowShort(int how) {
  switch (how) {
    case DM_HOW_MERGE_FROM: return "merged";
    case DM_HOW_COPY_FROM: return "theirs";
    case DM_HOW_IGNORED: return "yours";
    case DM_HOW_EDIT_FROM: return "edit";
    default: return DmIntegHowName(how);
  }
}

// The edit and add forms pair 10 with 12 and 11 with 13, so they are mapped explicitly.
int DmIntegHowReverse(int how) {
  switch (how) {
    case DM_HOW_EDIT_INTO: return DM_HOW_EDIT_FROM;
    case DM_HOW_EDIT_FROM: return DM_HOW_EDIT_INTO;
    case DM_HOW_ADD_INTO: return DM_HOW_ADD_FROM;
    case DM_HOW_ADD_FROM: return DM_HOW_ADD_INTO;
    // For 0..9 the from and into forms sit side by side, so flipping the low bit swaps them: copy
    // from (4) becomes copy into (5). Values outside 0..13 come back unchanged.
    default: return how >= 0 && how < 10 ? how ^ 1 : how;
  }
}

StrBuf DmIntegRevRange(int startRev, int endRev) {
  StrBuf s("#");
  // (2,3] gives "#3" and (1,5] gives "#2,#5"; an empty or inverted range such as (5,5] also prints
  // just "#5".
  if (startRev + 1 >= endRev) {
    s << endRev;
  } else {
    s << (startRev + 1) << ",#" << endRev;
  }
  return s;
}

void DmIntegPutPending(DbTable* resolveT, DbTable* integT, const DmPendingInteg& p, Error* e) {
  DbRecord r(&resolveT->Desc());
  r.SetStr(RStfile, p.toClientFile);
  r.SetStr(RSffile, p.fromFile);
  r.SetInt(RSsfrev, p.startFromRev);
  r.SetInt(RSefrev, p.endFromRev);
  r.SetInt(RSstrev, p.toRev);
  // Both target revisions start out equal; submit numbers the new one.
  r.SetInt(RSetrev, p.toRev);
  r.SetInt(RShow, p.how);
  r.SetInt(RSres, p.resolved ? 1 : 0);
  r.SetStr(RSbfile, p.baseFile);
  r.SetInt(RSbrev, p.baseRev);
  resolveT->Put(r, e);
  // The mirror is skipped when the resolve row failed to write.
  if (!integT || e->Test()) return;
  DbRecord i(&integT->Desc());
  i.SetStr(INtfile, p.toClientFile);
  i.SetStr(INffile, p.fromFile);
  i.SetInt(INsfrev, p.startFromRev);
  i.SetInt(INefrev, p.endFromRev);
  i.SetInt(INtrev, p.toRev);
  i.SetInt(INhow, p.how);
  // 0 marks the mirror as not yet submitted.
  i.SetInt(INcomm, 0);
  i.SetInt(INres, p.resolved ? 1 : 0);
  i.SetInt(INchange, p.change);
  integT->Put(i, e);
}

void DmIntegPendingOf(DbTable* resolveT, const StrPtr& toClientFile, std::vector<DbRecord>* out,
                      Error* e) {
  DmScanPrefix(resolveT, toClientFile,
               [&](DbRecord& r) {
                 // The file's own rows come before every longer name it prefixes.
                 if (r.Str(RStfile).Compare(toClientFile) != 0) return false;
                 out->push_back(r);
                 return true;
               },
               e);
}

bool DmIntegSetState(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile,
                     const StrPtr& fromFile, int startFromRev, int how, bool resolved, Error* e) {
  DbRecord r(&resolveT->Desc());
  r.SetStr(RStfile, toClientFile);
  r.SetStr(RSffile, fromFile);
  r.SetInt(RSsfrev, startFromRev);
  // Only the key fields are set and Get fills in the rest. A missing row, or a failed read,
  // returns false without writing anything.
  if (resolveT->Get(&r, e) != 1) return false;
  r.SetInt(RShow, how);
  r.SetInt(RSres, resolved ? 1 : 0);
  resolveT->Put(r, e);
  if (!integT || e->Test()) return !e->Test();
  DbRecord i(&integT->Desc());
  i.SetStr(INtfile, toClientFile);
  i.SetStr(INffile, fromFile);
  i.SetInt(INsfrev, startFromRev);
  // A missing mirror row is not an error; only db.resolve decides the result.
  if (integT->Get(&i, e) == 1) {
    i.SetInt(INhow, how);
    i.SetInt(INres, resolved ? 1 : 0);
    integT->Put(i, e);
  }
  return !e->Test();
}

bool DmIntegMarkResolved(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile,
                         const StrPtr& fromFile, int startFromRev, int how, Error* e) {
  return DmIntegSetState(resolveT, integT, toClientFile, fromFile, startFromRev, how, true, e);
}

void DmIntegMoveTarget(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile, int toRev,
                       Error* e) {
  std::vector<DbRecord> rows;
  // All rows are collected before any is rewritten, so the scan is finished before the table
  // changes.
  DmIntegPendingOf(resolveT, toClientFile, &rows, e);
  for (DbRecord& r : rows) {
    if (e->Test()) return;
    r.SetInt(RSstrev, toRev);
    r.SetInt(RSetrev, toRev);
    resolveT->Put(r, e);
    if (!integT || e->Test()) continue;
    DbRecord i(&integT->Desc());
    i.SetStr(INtfile, toClientFile);
    i.SetStr(INffile, r.Str(RSffile));
    i.SetInt(INsfrev, r.Int(RSsfrev));
    if (integT->Get(&i, e) == 1) {
      // The mirror keeps a single target revision, INtrev.
      i.SetInt(INtrev, toRev);
      integT->Put(i, e);
    }
  }
}

void DmIntegRemovePending(DbTable* resolveT, DbTable* integT, const StrPtr& toClientFile,
                          Error* e) {
  std::vector<DbRecord> rows;
  DmIntegPendingOf(resolveT, toClientFile, &rows, e);
  for (const DbRecord& r : rows) {
    if (e->Test()) return;
    // Delete goes by key, so the full record read by the scan serves as its own key.
    resolveT->Delete(r, e);
    if (!integT) continue;
    DbRecord i(&integT->Desc());
    i.SetStr(INtfile, r.Str(RStfile));
    i.SetStr(INffile, r.Str(RSffile));
    i.SetInt(INsfrev, r.Int(RSsfrev));
    // Only the key fields are set on the mirror record.
    integT->Delete(i, e);
  }
}

void DmIntegedPair(DbTable* integedT, const DbRecord& pending, const StrPtr& toDepotFile,
                   int newRev, long long change, Error* e) {
  int how = (int)pending.Int(RShow);
  int startTo = (int)pending.Int(RSstrev);
  // A branch or delete takes only the new revision; a merge spans what the
  // target had since it last moved.
  if (startTo >= newRev) startTo = newRev - 1;
  DbRecord r(&integedT->Desc());
  r.SetStr(INtfile, toDepotFile);
  r.SetStr(INffile, pending.Str(RSffile));
  r.SetInt(INsfrev, pending.Int(RSsfrev));
  r.SetInt(INefrev, pending.Int(RSefrev));
  r.SetInt(INstrev, startTo);
  r.SetInt(INetrev, newRev);
  r.SetInt(INhow, how);
  r.SetInt(INchange, change);
  integedT->Put(r, e);
  if (e->Test()) return;
  // The reverse row is keyed by the source: the file names and both ranges swap, and the how turns
  // to its other form. Example: merge from //a (2,5] into //b (3,4] is also stored keyed by //a,
  // naming //b with F range (3,4], its own range (2,5] and how merge into.
  DbRecord b(&integedT->Desc());
  b.SetStr(INtfile, pending.Str(RSffile));
  b.SetStr(INffile, toDepotFile);
  b.SetInt(INsfrev, startTo);
  b.SetInt(INefrev, newRev);
  b.SetInt(INstrev, pending.Int(RSsfrev));
  b.SetInt(INetrev, pending.Int(RSefrev));
  b.SetInt(INhow, DmIntegHowReverse(how));
  b.SetInt(INchange, change);
  integedT->Put(b, e);
}
