/*
 * Keeps db.fix and db.fixrev in step: each put or delete goes to db.fix first and then, copied by
 * field name, to db.fixrev; a failure on db.fix leaves db.fixrev untouched.
 */
#include "dm/dmfix.h"

#include "db/dbfield.h"
#include "dm/dmrow.h"

void DmFixPut(DbTable* fix, DbTable* fixrev, const DbRecord& r, Error* e) {
  fix->Put(r, e);
  if (e->Test()) return;
  DbRecord x(&fixrev->Desc());
  x.CopyByName(r);
  fixrev->Put(x, e);
}

int DmFixDelete(DbTable* fix, DbTable* fixrev, const DbRecord& r, Error* e) {
  int n = fix->Delete(r, e);
  if (e->Test()) return 0;
  DbRecord x(&fixrev->Desc());
  x.CopyByName(r);
  fixrev->Delete(x, e);
  return n;
}

// Starts at the lowest db.fixrev key for the change and stops at the first row of another change.
void DmFixesOfChange(DbTable* fix, DbTable* fixrev, long long change, std::vector<DbRecord>* out,
                     Error* e) {
  DbRecord start(&fixrev->Desc());
  DmLowest(fixrev, &start);
  start.SetInt(FXchange, change);
  DmScan(fixrev, &start,
         [&](DmRow& row) {
           if (row.Int(FXchange) != change) return false;
           DbRecord r(&fix->Desc());
           r.CopyByName(row.r);
           out->push_back(std::move(r));
           return true;
         },
         e);
}
