// The tables kept beside db.rev and db.change, and change numbers.
//
// Every write of a revision or a changelist goes through these calls, so
// the tables derived from them never drift (kxd -xx checks them pairwise
// and -xf re-derives the revision indexes the same way):
//
//   db.revcx   one row per revision: (RXchange, RXdfile, RXrev, RXaction),
//              the revision's changelist, file, number and action; keyed
//              by changelist, for "the files of changelist N".
//   db.revhx   the head revision record (a copy of the db.rev row) of each
//              depot file whose head is not a delete or purge;
//   db.revdx   the head revision record of each depot file whose head is a
//              delete or purge.  A file is in exactly one of the two, so the
//              consistency check's pairs (each selecting the heads of its
//              kind) and the upgrade steps that first built them agree with
//              what is written here: a head that changes kind moves.
//   db.changex a copy of each pending changelist's db.change row: written
//              with it while it is pending, removed when it is submitted,
//              renumbered or deleted.  (The upgrade step that first built
//              it copied the pending changes, and the consistency check
//              demands a copy of every pending change and a pending change
//              behind every copy.)
//
// The caller holds the tables locked (for write when writing).
#pragma once

#include "db/dbenv.h"
#include "db/dbrecord.h"
#include "db/dbtable.h"

struct DmRevWrite {
  DbTable* rev = nullptr;
  DbTable* revcx = nullptr;
  DbTable* revhx = nullptr;
  DbTable* revdx = nullptr;
  // Requests the four tables for write in ls (errors in e).
  void Request(DbLockSet* ls, Error* e);
};

// Writes (adds or replaces) the revision r, a db.rev record, with its
// db.revcx row, and brings the file's head index up to date.
void DmRevPut(const DmRevWrite& t, const DbRecord& r, Error* e);
// Sets db.revhx / db.revdx for one depot file from its head in db.rev: the
// head goes into the table of its kind and out of the other; a file with no
// revision leaves both.
void DmRevIndexHead(const DmRevWrite& t, const StrPtr& depotFile, Error* e);
// The db.revcx row of the revision r.
void DmRevcxOf(const DbRecord& r, DbRecord* x);

// Writes (adds or replaces) the changelist r, a db.change record, and
// keeps its db.changex copy: written while r is pending, removed once not.
void DmChangePut(DbTable* change, DbTable* changex, const DbRecord& r, Error* e);
// Removes changelist r's row from both tables; 1 removed, 0 there was none.
int DmChangeDelete(DbTable* change, DbTable* changex, const DbRecord& r, Error* e);

// Takes a new changelist number from the "change" counter: the counter
// moves past every number that already names a changelist (a counter set
// back by hand, or by replaying an older journal, must never hand out a
// number in use) and the number it stops at is returned (0 on error).
// The caller holds db.counters for write and change at least for read.
long long DmNextChangeNumber(DbEnv* env, DbTable* change, Error* e);
