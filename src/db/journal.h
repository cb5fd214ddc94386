// DbJournal: the writer of the live journal.  Table changes append record
// lines to a buffer; the buffer goes to the file at the end of each
// transaction (with the "@ex@" marker) and, in a long transaction, whenever
// it passes 16384 bytes (with the "@mx@" marker).  A transaction that
// changed nothing writes nothing.  The line format is in journalfmt.h.
//
// The file is opened on first use for appending ("-" is standard output)
// and stays open; each write goes to the end of the file under an
// exclusive lock, so several server processes can share one journal.
// States: closed -> open (first write) -> closed (Close).  Within open:
// idle (buffer empty, no mid flush) <-> in transaction.
#pragma once

#include "db/journalfmt.h"

class FileSys;

class DbJournal {
 public:
  static constexpr int kFlushBytes = 16384;

  explicit DbJournal(const StrPtr& path) : path_(path) {}
  ~DbJournal();
  DbJournal(const DbJournal&) = delete;
  DbJournal& operator=(const DbJournal&) = delete;

  const StrBuf& Path() const { return path_; }

  // Appends one record line (the record in its current version).
  void Record(const DbTableSchema& t, DbJournalOp op, const DbRecord& r, Error* e);
  // Writes the buffer with the "@ex@" marker if anything happened since
  // the last one.
  void EndTransaction(Error* e);
  // True while lines are pending or a mid flush happened.
  bool InTransaction() const { return buf_.Length() > 0 || midFlushed_; }
  // Writes bytes straight to the file (the rotation's first line).
  void WriteRaw(const StrPtr& text, Error* e);
  // Forces what was written to stable storage (fsync); nothing when the
  // journal was never opened or is standard output.
  void Sync(Error* e);
  void Close(Error* e);

 private:
  void Flush(DbJournalOp marker, Error* e);

  StrBuf path_;
  StrBuf buf_;
  FileSys* file_ = nullptr;
  bool midFlushed_ = false;
};
