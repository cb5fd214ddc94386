// Restore: replays checkpoints and journals into the database.  Records
// are collected per table into a batch of at most `bunch` records (5000 by
// default, 1 to apply each record as soon as it is read); a verify record
// or the end of input also applies the batch.  Each table's batch is
// sorted by key and then by line; of several records with one key only
// the last is applied.  A delete that finds nothing fails ("Journal record
// replay failed!") unless `force` is set or a put of that key was dropped
// in its favour.  A verify record that does not match the database skips
// the rest of the file with a warning ("Journal file '%file%' skipped (out
// of sequence).").  Any other failure stops the file with "Journal file
// '%file%' replay failed at line %line%!".
//
// The caller holds every table for writing.  Replayed changes are
// journalled again when the database has a journal.
#pragma once

#include "db/dbenv.h"
#include "db/journalfmt.h"
#include "sys/progress.h"

struct DbRestoreOptions {
  bool force = false;
  int bunch = 5000;
  SysProgress* progress = nullptr;  // told of each record read
};

enum DbRestoreResult { DBR_DONE = 0, DBR_SKIPPED = 1, DBR_FAILED = 2 };

// Replays one input.  `name` is the file name for the messages.
DbRestoreResult DbRestoreSource(DbEnv* env, DbJournalSource* src, const StrPtr& name,
                                const DbRestoreOptions& opt, Error* e);

// Replays the named files in order ("-" is standard input; names ending
// in ".gz" are read through gzip), printing "Recovering from %s..." for
// each; a skipped file's warning is printed to stderr and the next file is
// replayed; a failure stops.
void DbRestoreFiles(DbEnv* env, int argc, char** argv, const DbRestoreOptions& opt, Error* e);
