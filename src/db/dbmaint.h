// Offline maintenance of the whole database, run by kxd's -x modes with
// every table held in one lock set (read for checks, write for changes):
// table verification and repair, the Unicode-mode switch with its UTF-8
// check of every stored text, and the selection of the named data repairs.
#pragma once

#include "db/dbenv.h"

// Verifies (repair false, tables read-locked) or verifies and repairs
// (repair true, write-locked) every table, appending each table's report.
// Returns the number of tables with problems.  A table that cannot even be
// opened or locked (a damaged header) is reported under its own
// "Validating" line with the reason, and the other tables are still
// validated.
int DbVerifyAll(DbEnv* env, bool repair, StrBuf* out, Error* e);

// Validates every name and text field of every row as UTF-8.  Appends
// "Table %s has %d rows with invalid UTF8." lines for each bad table and
// returns the number of such tables.
int DbCheckUtf8(DbEnv* env, StrBuf* out, Error* e);

// The -xi operation: the check above, then the "unicode" counter set to 1.
// Fails with "Database has %value% tables with non-UTF8 text ..." when any
// table holds invalid text.
void DbSwitchToUnicode(DbEnv* env, StrBuf* out, Error* e);

// True when name is one of the data repairs -xf can select.
bool DbIsDataRepair(const StrPtr& name);

// The -xf repairs.  Each re-derives one index table from the table it
// mirrors, under a write lock on both: missing rows are added, rows that
// differ are replaced and rows without a source are deleted, every change
// journalled.  Appends "%table%: %n% rows added, %n% replaced, %n%
// deleted." to out.
//   925    db.revcx from db.rev (change, file, revision, action)
//   3104   db.fixrev from db.fix (the same rows, ordered by change)
//   4164   db.locks from the locked rows of db.working
//   12904  db.revhx: the head revision of each file not deleted or purged
//   18362  db.revdx: the head revision of each file deleted or purged
void DbRunDataRepair(DbEnv* env, const StrPtr& name, StrBuf* out, Error* e);
