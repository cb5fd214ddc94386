// Offline maintenance of the whole database, run by kxd's -x modes with
// every table held in one lock set (read for checks, write for changes):
// table verification and repair, the Unicode-mode switch with its UTF-8
// check of every stored text, and the selection of the named data repairs.
#pragma once

#include "db/dbenv.h"

// Verifies (repair false, tables read-locked) or verifies and repairs
// (repair true, write-locked) every table, appending each table's report.
void DbVerifyAll(DbEnv* env, bool repair, StrBuf* out, Error* e);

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
