// DbPipe: one stage of a query -- a source of records of one layout,
// produced one at a time and pulled by the stage built on it.  Chains are
// built by the command logic: table scans, filters, joins, sorts and
// view-map tests.
//
// Operations, in the order of the interface:
//   Get       the next result into the record; false at the end or on error
//   Position  restart at the first result whose key is at or after the
//             record's key fields (the base class fails: not positionable)
//   Probe     as Position, for stages that answer repeated lookups
//   Release   give up resources (table locks) once no more results are needed
//   Prepare   passed down the chain before the first Get; buffering stages
//             load their input here
//   Reason    the recorded explanation when at most `rows` rows came out
//
// Ownership: a pipe owns the pipes it is built on (DbPipeShare excepted) and
// destroys them.  Errors stop a pipe: Get returns false with e set.
//
// Order specification: "FIELD[=a|=d],..." over the produced layout; a field
// without "=a"/"=d" keeps its own order.  Match specification (joins,
// restrictions, probes): up to 5 items "LEFT[/RIGHT][=flags]", a field of
// the left layout paired with a field of the right one (the same name when
// RIGHT is absent); flags: d descending, and one relation -- g >=, G >,
// l <=, L <, ! not equal -- under which the pair counts as matching when
// the relation holds between the left and right values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "support/error.h"

class DbPipe {
 public:
  explicit DbPipe(const DbRecordDesc* desc = nullptr) : desc_(desc) {}
  virtual ~DbPipe();
  DbPipe(const DbPipe&) = delete;
  DbPipe& operator=(const DbPipe&) = delete;

  virtual bool Get(DbRecord* r, Error* e) = 0;
  virtual void Position(const DbRecord& r, Error* e);
  virtual void Probe(const DbRecord& r, Error* e);
  virtual void Release(Error* e) { (void)e; }
  virtual void Prepare(Error* e) { (void)e; }
  // The recorded reason when the pipe produced at most `rows` rows, or null.
  virtual const Error* Reason(long long rows) const;
  // The key order of the produced records, when known (table key).
  virtual const DbKeyDesc* Key() const { return nullptr; }

  const DbRecordDesc* Desc() const { return desc_; }
  long long Count() const { return count_; }
  void SetReason(const Error& why) { reason_ = why; hasReason_ = true; }
  // "(no reason)" when none.
  void ReasonText(long long rows, StrBuf* out) const;

  void SetName(const char* name) { name_ = name ? name : ""; }
  const char* Name() const { return name_.c_str(); }
  bool Traced() const { return !name_.empty(); }

 protected:
  const DbRecordDesc* desc_;
  long long count_ = 0;
  Error reason_;
  bool hasReason_ = false;
  std::string name_;
};

// Forwards every operation to one owned input.
class DbPipeThru : public DbPipe {
 public:
  explicit DbPipeThru(DbPipe* in) : DbPipe(in ? in->Desc() : nullptr), in_(in) {}
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override { in_->Position(r, e); }
  void Probe(const DbRecord& r, Error* e) override { in_->Probe(r, e); }
  void Release(Error* e) override { in_->Release(e); }
  void Prepare(Error* e) override { in_->Prepare(e); }
  const Error* Reason(long long rows) const override;
  const DbKeyDesc* Key() const override { return in_->Key(); }
  DbPipe* Input() { return in_.get(); }

 protected:
  std::unique_ptr<DbPipe> in_;
};

// Compares field fa of a with field fb of b (same type): numbers by value,
// octets by bytes, names under the case mode, texts and blobs by bytes.
int DbCompareFields(const DbRecord& a, int fa, const DbRecord& b, int fb);
// Copies one field's value (same type).
void DbCopyField(const DbRecord& from, int ff, DbRecord* to, int tf);
// "name=value name=value ..." for traces.
void DbFormatRecord(const DbRecord& r, StrBuf* out);
// Every key field (every field when key is null) set to its lowest value.
void DbClearToLowest(DbRecord* r, const DbKeyDesc* key);

class DbOrderSpec {
 public:
  void Parse(const DbRecordDesc& desc, const char* spec, Error* e);
  // From a table key.
  void FromKey(const DbKeyDesc& key);
  int Compare(const DbRecord& a, const DbRecord& b) const;
  const DbKeyDesc& Key() const { return key_; }
  bool Empty() const { return key_.keys.empty(); }

 private:
  DbKeyDesc key_;
};

class DbMatchSpec {
 public:
  static constexpr int kMaxItems = 5;
  struct Item {
    int left, right;
    int order;  // +1 or -1
    char rel;   // 0, 'g', 'G', 'l', 'L', '!'
  };
  void Parse(const DbRecordDesc& left, const DbRecordDesc& right, const char* spec, Error* e);
  // Negative: left before right; 0: every pair matches; positive: after.
  int Compare(const DbRecord& left, const DbRecord& right) const;
  // Copies the paired fields from one side into a record of the other.
  void RightToLeft(const DbRecord& right, DbRecord* left) const;
  void LeftToRight(const DbRecord& left, DbRecord* right) const;
  const std::vector<Item>& Items() const { return items_; }

 private:
  std::vector<Item> items_;
};
