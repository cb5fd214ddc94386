// LbrDb: archive kind 2, one full copy per revision kept as a row of the
// small table file tiny.db (in the server root unless set otherwise).
//
// tiny.db is a B-tree file with bytewise key order; each row is
//   key   lbrFile "/" lbrRev   (bytes)
//   data  the revision's content (bytes, any length; long contents go to
//         the B-tree's overflow chains)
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
