// DbTable: one table of the database: its catalogue entry, its B-tree file
// (opened on the first lock), and get, put, delete and scan of records
// under the locks the database holds for it.  DbCursor scans a table in key
// order (or, sequentially, in page order).
//
// Ownership: DbEnv creates each DbTable on first request and owns it for
// its own lifetime.  Locks are taken and released only through lock sets
// (dbenv.h); a DbTable checks the held mode before every operation.
//
// Every change goes to the journal (when there is one and the table is
// journalled): put as "@pv@" for a new key and "@rv@" for a replaced one,
// delete as "@dv@" when a record was removed.
#pragma once

#include <memory>

#include "btree/btcursor.h"
#include "btree/btree.h"
#include "db/dbkeepalive.h"
#include "db/dbrecord.h"

class DbEnv;

// How a table is locked: none, shared (read) or exclusive (write).
enum DbLockMode { DB_NONE = 0, DB_READ = 1, DB_WRITE = 2 };

// Result of DbTable::Put: the record was new, replaced one with the same
// key, or could not be written (the Error says why).
enum DbPutResult { DB_PUT_FAILED = -1, DB_PUT_NEW = 0, DB_PUT_REPLACED = 1 };

// The B-tree's key order for one table: the encoded-key comparison.
class DbKeyOrder : public BTKeyOrder {
 public:
  explicit DbKeyOrder(const DbTableSchema* t) : t_(t) {}
  int Compare(const char* a, int alen, const char* b, int blen) const override {
    return DbCodec::CompareKeys(*t_, a, alen, b, blen);
  }

 private:
  const DbTableSchema* t_;
};

struct DbTableStats {
  long readLocks = 0, writeLocks = 0;
  long gets = 0, positions = 0, scans = 0, puts = 0, deletes = 0;
  long long readWaitMs = 0, readHeldMs = 0, writeWaitMs = 0, writeHeldMs = 0;
};

class DbTable {
 public:
  DbTable(DbEnv* env, const DbTableSchema* schema);
  ~DbTable();

  const DbTableSchema& Schema() const { return *schema_; }
  const DbRecordDesc& Desc() const { return schema_->Current(); }
  const char* Name() const { return schema_->name.c_str(); }
  DbLockMode LockMode() const { return lockMode_; }
  DbEnv* Env() const { return env_; }
  // DbNowMs() when the current lock was taken.
  long long LockedAtMs() const { return lockedAt_; }

  // Each returns as described; failures are added to e.
  int Get(DbRecord* r, Error* e);               // 1 found (r filled), 0 absent
  DbPutResult Put(const DbRecord& r, Error* e);
  // Put of a record already encoded (DbCodec::EncodeKey, EncodeData);
  // `r` is the same record, for the journal line and the debug trace
  // (null: the database has no journal for this table).
  DbPutResult PutEncoded(const StrPtr& key, const StrPtr& data, const DbRecord* r, Error* e);
  int Delete(const DbRecord& r, Error* e);      // 1 deleted, 0 absent

  // Administrator's checks: "Validating"/"Repairing" line, the tree walk's
  // lines and summary appended to out.
  // Returns the number of problems found.
  long Verify(bool repair, StrBuf* out, Error* e);
  // The per-table statistics lines whose numbers pass the threshold:
  // counts since the last ResetStats (pages cached is the current figure).
  void StatsText(StrBuf* out, long threshold) const;
  // Starts counting afresh (the next report covers only later work).
  void ResetStats();
  // The B-tree summary ("obsolete" when the file is not open).
  void TreeStatText(StrBuf* out, Error* e);
  const DbTableStats& Stats() const { return stats_; }

  // -- Used by DbEnv and DbCursor.
  bool OpenFile(bool readOnly, Error* e);
  bool LockFile(DbLockMode mode, Error* e);
  void UnlockFile(Error* e);
  BTree* Tree() { return tree_.get(); }
  bool HasFile() const { return tree_ && tree_->IsOpen(); }
  DbTableStats* MutableStats() { return &stats_; }
  void DebugRecord(const char* what, const DbRecord& r) const;

 private:
  DbEnv* env_;
  const DbTableSchema* schema_;
  DbKeyOrder order_;
  std::unique_ptr<BTree> tree_;
  bool absent_ = false;  // read-only database and the file does not exist
  DbLockMode lockMode_ = DB_NONE;
  long long lockedAt_ = 0;
  StrBuf key_, data_;
  DbTableStats stats_;
  BTCacheStats cacheBase_;  // the B-tree's counts at the last reset
};

// A scan over one table.  States: not positioned -> positioned (Position)
// -> scanning (Next) -> ended.  Next without Position starts at the lowest
// key.  A sequential cursor visits pages in file order and cannot be
// positioned at a key.
class DbCursor {
 public:
  DbCursor(DbTable* t, bool sequential = false, DbKeepAlive* ka = nullptr);
  ~DbCursor();
  // Next scan starts at the first key at or after r's key (null: start).
  void Position(const DbRecord* r, Error* e);
  // 1 and the next record; 0 at the end or on failure.
  int Next(DbRecord* r, Error* e);

 private:
  enum State { kNotPositioned, kPositioned, kScanning, kEnded };
  DbTable* t_;
  bool seq_;
  DbKeepAlive* ka_;
  State state_ = kNotPositioned;
  StrBuf start_;
  bool fromStart_ = true;
  std::unique_ptr<BTCursor> cur_;
  std::unique_ptr<BTSeqCursor> seqCur_;
  StrBuf key_, data_;
  long long rows_ = 0;
};
