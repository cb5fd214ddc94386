/*
 * Walks table records in key order for command logic, reporting progress to the database
 * keep-alive as rows pass, and answers prefix questions with one positioned read.
 */
#include "dm/dmrow.h"

#include "db/dbenv.h"

void DmLowest(DbTable* t, DbRecord* r) { r->ClearToLowest(t->Schema().key); }

void DmScan(DbTable* t, const DbRecord* start, const std::function<bool(DmRow&)>& visit,
            Error* e) {
  // The running command's keep-alive hears of every tenth row scanned, and
  // of the lock time on every 10000th.
  DbKeepAlive* ka = t->Env() ? t->Env()->KeepAlive() : nullptr;
  DbQueryKeepAlive query(ka, t->LockedAtMs());
  DbCursor c(t);
  if (start) c.Position(start, e);
  if (e->Test()) return;
  DmRow row(t);
  long long rows = 0;
  while (c.Next(&row.r, e)) {
    // Rows are counted only when a keep-alive exists. At rows 10, 20, 30 and so on the count is
    // reported, and the scan stops if that check sets an error.
    if (ka && ++rows % 10 == 0) {
      query.Check(DKA_SCANNED, rows, e);
      if (e->Test()) return;
    }
    if (!visit(row)) break;
  }
}

bool DmHasPrefix(const StrPtr& s, const StrPtr& prefix) {
  return s.Length() >= prefix.Length() && s.ComparePrefix(prefix, prefix.Length()) == 0;
}

bool DmAnyUnder(DbTable* t, const DbFieldRef& field, const StrPtr& prefix, Error* e) {
  DmRow start(t);
  DmLowest(t, &start.r);
  start.SetStr(field, prefix);
  bool found = false;
  DmScan(t, &start.r,
         [&](DmRow& r) {
           found = DmHasPrefix(r.Str(field), prefix);
           // Stopping after the first record is enough: when field leads the key and the rest are
           // lowest, the first key at or after prefix starts with prefix exactly when any key
           // does.
           return false;
         },
         e);
  return found;
}
