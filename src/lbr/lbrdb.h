// LbrDb: archive kind 2, one full copy per revision kept as a row of the
// small table file tiny.db (in the server root unless set otherwise).
//
// tiny.db is a table file of two fields, DBkey and DBvalue, encoded as
// every table's rows are: the key field ends with a NUL (so bytewise key
// order is string order) and the data begins with the record version.
//
//   key bytes
//   | offset | size | meaning                                   |
//   |--------|------|-------------------------------------------|
//   | 0      | n    | DBkey: lbrFile "/" lbrRev                 |
//   | n      | 1    | NUL                                       |
//
//   data bytes
//   | offset | size | meaning                                   |
//   |--------|------|-------------------------------------------|
//   | 0      | 1    | record version, 0                         |
//   | 1      | 4    | DBvalue length L, native byte order       |
//   | 5      | L    | DBvalue: the revision's content, any bytes |
//
// DBvalue is counted rather than NUL-ended, so contents holding NUL bytes
// survive; long rows go to the B-tree's overflow chains.  A row that does
// not decode (other version, wrong length) is reported, never served.
//
// Open(false) fetches the whole row into memory under a read lock and
// releases the lock; Read then serves from memory.  Writing collects the
// content in memory; Commit stores the row under a write lock, Delete
// removes it.  The table is locked only for one fetch, store or delete.
#pragma once

#include "lbr/lbr.h"

class LbrDb : public Lbr {
 public:
  LbrDb(const StrPtr& lbrFile, const StrPtr& lbrRev);

  void Open(bool forWrite, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int maxLen, Error* e) override;
  void Close(Error*) override {}
  void Commit(Error* e) override;
  void Delete(Error* e) override;

  const StrBuf& Key() const { return key_; }

  // Where the table file lives (default "tiny.db", relative to the
  // current directory, which is the server root once the server runs).
  static void SetTablePath(const StrPtr& path);
  static const StrBuf& TablePath();

 private:
  StrBuf key_;
  StrBuf content_;
  int readPos_ = 0;
};
