// DbJournal: the writer of the live journal.  Table changes append record
// lines to a buffer; a transaction reaches the journal file whole, at its
// end, with the "@ex@" marker.  A long transaction moves its buffer out of
// memory every 16384 bytes, closed by an "@mx@" marker, into a scratch file
// of its own (no name, beside the journal); the end copies that and the rest
// into the journal in one append.  A transaction that changed nothing
// writes nothing.  The line format is in journalfmt.h.
//
// Crash rules:
//  - Every append happens under an exclusive whole-file lock on the journal,
//    so at any moment nobody holds that lock the journal ends with a complete
//    "@ex@" line or a complete "@vv@" line (or is empty).  Anything after the
//    last such line was left by a writer that died while appending: before
//    appending (and at start-up, RepairTail) it is moved aside into a file
//    beside the journal ("<journal>.incomplete.<time>.<pid>") with a logged
//    warning, and the journal is cut back to the complete line.
//  - An append that fails cuts the journal back to where it stood; the
//    caller then rolls its tables back (DbEnv::Commit).
//  - The journal's "@ex@" line is the commit point of a transaction; the
//    table rollback files record where the journal stood when they began,
//    and HasEndMarker() tells a later process whether a dead writer got its
//    end marker written (then its table changes are kept).
//  - Sync: at the journal and full levels each append is synced before the
//    transaction counts as done.
//
// The name "-" writes to standard output (chunks go straight out, none of
// the above applies).  States: closed -> open (first write) -> closed.
#pragma once

#include <cstdint>
#include <memory>

#include "btree/btrollback.h"
#include "db/journalfmt.h"
#include "sys/blockfile.h"

class FileSys;

class DbJournal {
 public:
  static constexpr int kFlushBytes = 16384;

  explicit DbJournal(const StrPtr& path, int syncLevel = BT_SYNC_FULL);
  ~DbJournal();
  DbJournal(const DbJournal&) = delete;
  DbJournal& operator=(const DbJournal&) = delete;

  const StrBuf& Path() const { return path_; }
  bool IsStdout() const { return path_ == "-"; }
  void SetSyncLevel(int level) { sync_ = level; }

  // Appends one record line (the record in its current version).
  void Record(const DbTableSchema& t, DbJournalOp op, const DbRecord& r, Error* e);
  // Writes the transaction with its "@ex@" marker if anything happened
  // since the last one.  False (with "Error updating journal file!") when it
  // could not be written whole; the transaction is then dropped.
  bool EndTransaction(Error* e);
  // Drops the transaction in progress (its tables were rolled back).
  void Discard();
  // True while lines are pending or a mid flush happened.
  bool InTransaction() const { return buf_.Length() > 0 || spooled_ > 0 || midFlushed_; }
  // Appends bytes at the end of the file (the rotation's first line).
  bool WriteRaw(const StrPtr& text, Error* e);
  // Moves an unfinished tail aside (see above).  Logged when it does.
  bool RepairTail(Error* e);
  // Size of the journal file now (0 when absent); all ones for "-".
  uint64_t Offset() const;
  // Where the next transaction's lines can start, for a rollback file to
  // record: the journal's size once any unfinished tail is moved aside,
  // taken under the journal's lock.  (A bare size could lie past the point
  // where a later append, cutting that tail first, writes its end marker.)
  uint64_t StampOffset();
  // Forces what was written to stable storage (fsync); nothing when the
  // journal was never opened or is standard output.  (Each transaction is
  // already synced at the journal and full levels.)
  void Sync(Error* e);
  void Close(Error* e);

  // True when the journal at path holds, at or after byte `from`, a
  // complete "@ex@" line of process pid.
  static bool HasEndMarker(const StrPtr& path, uint64_t from, uint32_t pid);

 private:
  bool OpenFile(Error* e);
  bool Append(const StrPtr& text, Error* e);
  bool RepairLocked(off_t* size, Error* e);
  bool Spill(Error* e);

  StrBuf path_;
  int sync_;
  StrBuf buf_;
  BlockFile file_;
  bool nameUnsynced_ = false;  // created here, its directory not yet synced
  FileSys* out_ = nullptr;  // standard output
  BlockFile spool_;
  off_t spooled_ = 0;
  bool midFlushed_ = false;
  bool failed_ = false;  // a middle flush failed: the transaction is lost
};
