// DbCommitRecord: the commit point of a transaction that changes several
// tables while the database has no journal.  Each table has a rollback file
// of its own (btree/btrollback.h), which alone makes each table's change
// all-or-nothing; the commit record ties the tables of one transaction
// together, so that a writer killed between the tables' commits leaves all
// of them on the same side.
//
// Contract:
//  - One file per writing process beside the tables, named
//    "rollback.commit.PID".  DbEnv::Commit, once every changed table has
//    written (and, at the full sync level, synced) its pages, writes the
//    record naming each table's write period (its rollback file's
//    transaction id), synced at the full level: that write is the commit
//    point.  Then each table's rollback header is cleared (synced at the
//    full level).  The record stays as it is until the next commit
//    overwrites it: it then names periods that are over, and transaction
//    ids are random 64-bit numbers drawn per period, so it vouches for
//    nothing else.  Only a commit that fails after the record was written
//    clears it (synced at the full level) before its tables roll back.
//  - A hot rollback file left by a dead writer is kept (its pages are the
//    committed ones) when that writer's record is valid and lists the
//    rollback's transaction id; otherwise it is rolled back.  Readers go
//    through the same judgement before they read (BTree::Lock).
//  - A record is valid when its header's magic word is set and its check
//    covers the header and every entry: a write cut short by a crash is no
//    record, so the transaction is rolled back, as it must be since the
//    commit point was not reached.
//  - Dead processes' records: a process removes its own file at a clean
//    close.  A record left by a process that no longer exists is removed
//    (DbEnv::RemoveIdleRollbacks) once none of the rollback files it names is
//    hot with its transaction id.  A new process that reuses a dead one's
//    id first rolls back or keeps that process's hot rollback files (by
//    its record) before its first lock, and only then overwrites the
//    record at its first multi-table commit.
//
// File layout, native byte order (the file never leaves the machine):
//
//   offset size meaning
//   0      4    magic 0x4B585843 (zero: no commit in progress)
//   4      4    version 1
//   8      4    process id of the writer
//   12     4    n, the count of entries (at most kMaxEntries)
//   16     4    CRC-32 of bytes 0 to 15 followed by the n entries
//   20     12   zero
//   32     16n  entries: u64 transaction id of the table's write period,
//               u32 catalogue index of the table, u32 zero
#pragma once

#include <cstdint>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"
#include "sys/blockfile.h"

class DbCommitRecord {
 public:
  static constexpr uint32_t kMagic = 0x4B585843u;
  static constexpr uint32_t kVersion = 1;
  static constexpr int kHeaderSize = 32;
  static constexpr int kEntrySize = 16;
  static constexpr uint32_t kMaxEntries = 4096;

  struct Entry {
    uint64_t txid;
    uint32_t table;
  };

  // The record of the calling process in directory root ("" or "." for
  // the current one).
  explicit DbCommitRecord(const StrPtr& root) : root_(root) {}
  ~DbCommitRecord() { file_.Close(); }

  // Path of the record of process pid.
  static void PathFor(const StrPtr& root, int pid, StrBuf* out);

  // Writes the record (creating the file when needed; its directory is
  // synced then when `sync`), synced when `sync`.
  bool Write(const std::vector<Entry>& entries, bool sync, Error* e);
  // Clears the record's magic word, synced when `sync`.
  bool Clear(bool sync, Error* e);
  // Every table the record names has committed: it vouches for nothing hot.
  void Settled() { needed_ = false; }
  // Removes this process's file unless its record may still vouch for a
  // hot rollback file.
  void RemoveOwn(Error* e);

  // Reads the record at path: false when there is none or it is not valid.
  static bool Read(const StrPtr& path, uint32_t* pid, std::vector<Entry>* entries);
  // True when the valid record of process pid in root lists txid.
  static bool Lists(const StrPtr& root, uint32_t pid, uint64_t txid);
  // Process ids of the record files in root.
  static void List(const StrPtr& root, std::vector<int>* pids, Error* e);
  // Removes the record file of process pid.
  static bool Remove(const StrPtr& root, int pid, Error* e);

 private:
  bool OpenOwn(bool sync, Error* e);

  StrBuf root_;
  BlockFile file_;
  int filePid_ = 0;  // process that opened file_ (a forked child reopens)
  bool needed_ = false;  // the file may hold a record naming a hot period
  std::vector<char> buf_;
};
