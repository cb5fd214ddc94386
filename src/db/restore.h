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
// Records wait for their transaction's end marker: the lines before an
// "@mx@" marker are held under that marker's process id, and an "@ex@"
// marker of that process releases them with its own lines.  What has no
// end marker when the input ends is not replayed; the count is reported
// ("Journal file '%file%': %count% records of unfinished transactions not
// replayed.") and the file itself is left as it is.  So is a last line
// the input ends inside (a writer killed while appending leaves one): it
// belongs to a transaction whose end marker never came, and is reported
// ("Journal file '%file%' ends in a line cut short at line %line% ...").
// Damage anywhere else still stops the file.
//
// A dump (a checkpoint, -jd) is written between a begin and an end marker
// (db/journalfmt.h): an input that holds a dump's begin marker and ends
// before its end marker was cut short (the program writing it into a pipe
// failed, say), which fails the restore ("... ends before the end marker
// of its dump ..."), whatever whole transactions it ended on.  Dumps
// written before these markers, and journals, have none and are replayed
// as before; read from standard input, where a failed writer upstream is
// the likely cause of an early end, an input that does not end on a
// dump's end marker is accepted with a warning that its end could not be
// checked.  Of several files replayed in
// a row only the last may end so: any other (a checkpoint, a rotated
// journal) was written whole, and one that ends inside a transaction is
// incomplete, which stops the restore.  A process's held
// records beyond kHoldLimit are applied ahead of its end marker (when no
// other process has records held) and undone if the marker never comes.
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
  int holdLimit = 50000;  // records held per transaction before applying
};

enum DbRestoreResult { DBR_DONE = 0, DBR_SKIPPED = 1, DBR_FAILED = 2 };

// What an input left unreplayed at its end.
struct DbRestoreTail {
  long unfinished = 0;  // complete records without their end marker
  int cutLine = 0;      // the line the input ended inside, or 0
  bool endMarked = false;  // the input ended on a dump's end marker
};

// Replays one input.  `name` is the file name for the messages.  *tail
// (when given) receives what was not replayed.
DbRestoreResult DbRestoreSource(DbEnv* env, DbJournalSource* src, const StrPtr& name,
                                const DbRestoreOptions& opt, Error* e,
                                DbRestoreTail* tail = nullptr);

// Replays the named files in order ("-" is standard input; names ending
// in ".gz" are read through gzip), printing "Recovering from %s..." for
// each; a skipped file's warning is printed to stderr and the next file is
// replayed; a failure stops.  Returns how many files were not wholly
// replayed: skipped (out of sequence), or the last one ending in records
// of an unfinished transaction or a line cut short.  Such a tail is what a
// writer that died leaves, but also what a checkpoint cut short looks
// like, and the file cannot tell which: the caller must not report a
// complete restore.
int DbRestoreFiles(DbEnv* env, int argc, char** argv, const DbRestoreOptions& opt, Error* e);
