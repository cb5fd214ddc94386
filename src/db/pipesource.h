// Pipes that produce records from a table or from memory.
//
//   DbPipeDb      every record of a table in key order under a read lock
//                 requested through the caller's lock set (the caller
//                 acquires the set); positionable; calls the keep-alive
//                 (kind 0, rows scanned) every 10 rows; Release lets the
//                 table's lock go early, once.
//   DbPipeArray   the records of an array, in order (positionable when a
//                 key order is given)
//   DbPipeQuickDb up to `limit` input records held in memory sorted by an
//                 order specification, serving Get, Position and Probe from
//                 memory; with more input than the limit, the input pipe
//                 itself serves, restarted at its beginning
//   DbPipeShare   forwards to an input it does not own
//   DbPipeBack1   reads the whole input into memory at the first Get, then
//                 returns it
//   DbPipeBack2   the same, merging each batch of input (sorted) into the
//                 array in key order
#pragma once

#include "db/dbenv.h"
#include "db/pipe.h"

class DbPipeDb : public DbPipe {
 public:
  DbPipeDb(DbEnv* env, int table, DbLockSet* locks, DbKeepAlive* ka = nullptr);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  void Release(Error* e) override;
  const DbKeyDesc* Key() const override { return &table_->Schema().key; }

 private:
  DbTable* table_;
  int index_;
  DbLockSet* locks_;
  DbKeepAlive* ka_;
  DbCursor cursor_;
  bool released_ = false;
};

class DbPipeArray : public DbPipe {
 public:
  DbPipeArray(const DbRecordDesc* desc, std::vector<DbRecord> records,
              const DbKeyDesc* key = nullptr)
      : DbPipe(desc), recs_(std::move(records)), key_(key) {}
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  const DbKeyDesc* Key() const override { return key_; }

 private:
  std::vector<DbRecord> recs_;
  const DbKeyDesc* key_;
  size_t next_ = 0;
};

class DbPipeQuickDb : public DbPipeThru {
 public:
  DbPipeQuickDb(DbPipe* in, const char* order, long long limit, Error* e);
  void Prepare(Error* e) override;
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  void Probe(const DbRecord& r, Error* e) override { Position(r, e); }
  const DbKeyDesc* Key() const override { return &order_.Key(); }
  bool FromInput() const { return fromInput_; }

 private:
  DbOrderSpec order_;
  long long limit_;
  std::vector<DbRecord> recs_;
  size_t next_ = 0;
  bool prepared_ = false, fromInput_ = false;
};

class DbPipeShare : public DbPipe {
 public:
  explicit DbPipeShare(DbPipe* in) : DbPipe(in->Desc()), in_(in) {}
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override { in_->Position(r, e); }
  void Probe(const DbRecord& r, Error* e) override { in_->Probe(r, e); }
  void Release(Error* e) override { in_->Release(e); }
  void Prepare(Error* e) override { in_->Prepare(e); }
  const Error* Reason(long long rows) const override { return in_->Reason(rows); }
  const DbKeyDesc* Key() const override { return in_->Key(); }

 private:
  DbPipe* in_;
};

class DbPipeBack1 : public DbPipeThru {
 public:
  explicit DbPipeBack1(DbPipe* in) : DbPipeThru(in) {}
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;

 protected:
  virtual void Load(Error* e);
  const char* kindName_ = "back 1";
  std::vector<DbRecord> recs_;
  size_t next_ = 0;
  bool loaded_ = false;
};

class DbPipeBack2 : public DbPipeBack1 {
 public:
  static constexpr int kBatch = 100;
  // order: the key order to merge in (the input's key when null).
  DbPipeBack2(DbPipe* in, const char* order, Error* e);
  const DbKeyDesc* Key() const override { return &order_.Key(); }

 protected:
  void Load(Error* e) override;

 private:
  DbOrderSpec order_;
};
