// Fixes: which jobs a changelist fixes.  Each fix is one record kept in
// two tables with the same layout (FXjob, FXchange, FXdate, FXstatus,
// FXclient, FXuser): db.fix keyed by job then change, for "what fixed this
// job", and db.fixrev keyed by change (descending) then job, for "what
// does this changelist fix".  Every write goes to both through these
// calls, so either lookup is a positioned scan of one key prefix instead
// of a pass over every fix.  The caller holds both tables locked (for
// write when writing).
#pragma once

#include <vector>

#include "db/dbrecord.h"
#include "db/dbtable.h"

// Writes (adds or replaces) the fix r, a record of db.fix's layout.
void DmFixPut(DbTable* fix, DbTable* fixrev, const DbRecord& r, Error* e);
// Removes the fix of r's job and change; 1 removed, 0 there was none.
int DmFixDelete(DbTable* fix, DbTable* fixrev, const DbRecord& r, Error* e);
// The fixes of one changelist, in job order, as db.fix records.
void DmFixesOfChange(DbTable* fix, DbTable* fixrev, long long change, std::vector<DbRecord>* out,
                     Error* e);
