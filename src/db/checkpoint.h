// Checkpoints and journal rotation: the whole database as journal lines,
// and the numbering of checkpoints and saved journals.
//
// Every operation here expects the caller to hold every table of the
// catalogue in one lock set: for read when dumping, for write when
// rotating.
//
// File names: with a prefix P the checkpoint is "P.ckp.N" and the saved
// journal "P.jnl.M"; without one "checkpoint.N" and "journal.M"; N is the
// journal counter after it was incremented and M = N - 1; ".gz" is appended
// when compressing.  The name "-" writes to standard output.
#pragma once

#include "db/dbenv.h"
#include "sys/progress.h"

struct DbCheckpointOptions {
  int level = 0;            // release level to write (0: this release)
  bool sequential = false;  // scan in page order (-jds)
  bool gzip = false;
  SysProgress* progress = nullptr;  // told of each record written
};

// Writes every journalled table existing at the level, each table's
// records as "@pv@" lines in key order followed by an "@ex@" marker,
// the whole between the dump's begin and end markers (db/journalfmt.h).
// Prints nothing; the caller announces the file.
void DbWriteCheckpoint(DbEnv* env, const StrPtr& file, const DbCheckpointOptions& opt, Error* e);

// The -jj (checkpoint=false) and -jc (checkpoint=true) operations, printing
// their lines to standard output.  A null journal (off) only checkpoints.
void DbRotate(DbEnv* env, const StrPtr& prefix, bool checkpoint, bool gzip, Error* e,
              SysProgress* progress = nullptr);

// Finishes a rotation that a crash or a kill stopped between saving the
// live journal and cutting it (its record file is beside the journal),
// holding every table for writing meanwhile, and logs that it did.  True
// when there was none or it is finished now.
bool DbFinishRotation(DbEnv* env, Error* e);

// Names for checkpoint N and saved journal N - 1.
void DbCheckpointName(const StrPtr& prefix, int n, bool gzip, StrBuf* out);
void DbSavedJournalName(const StrPtr& prefix, int n, bool gzip, StrBuf* out);

// Prints an informational message (followed by a newline) to stdout;
// false, with the write's failure in e, when it cannot be written.
bool DbPrintInfo(const Error& msg, Error* e);
