// DmRow: one record of one table for command logic, its fields read and
// written through the field constants of db/dbfield.h (r.Str(DOname),
// r.SetInt(DOtype, 'c')).  A field the table's records lack stops the
// process at the first use, naming the table and the field.
//
// DmScan walks a table in key order; DmLowest positions a scan before
// every record of a key prefix.
#pragma once

#include <functional>

#include "db/dbfield.h"
#include "db/dbrecord.h"
#include "db/dbtable.h"

class DmRow {
 public:
  explicit DmRow(DbTable* t) : t_(t), r(&t->Desc()) {}
  DbTable* Table() { return t_; }
  const StrPtr& Str(const DbFieldRef& f) const { return r.Str(f); }
  long long Int(const DbFieldRef& f) const { return r.Int(f); }
  void SetStr(const DbFieldRef& f, const StrPtr& v) { r.SetStr(f, v); }
  void SetStr(const DbFieldRef& f, const char* v) { r.SetStr(f, v); }
  void SetInt(const DbFieldRef& f, long long v) { r.SetInt(f, v); }
  int Get(Error* e) { return t_->Get(&r, e); }
  void Put(Error* e) { t_->Put(r, e); }
  int Delete(Error* e) { return t_->Delete(r, e); }

 private:
  DbTable* t_;

 public:
  DbRecord r;
};

// Visits the records of t from the first key at or after start's key (the
// start of the table when start is null) until visit returns false or the
// database's keep-alive (DbEnv::KeepAlive, told of every tenth row) sets
// an error in e.
void DmScan(DbTable* t, const DbRecord* start, const std::function<bool(DmRow&)>& visit,
            Error* e);
// Sets r's key fields to their lowest values (for positioning).
void DmLowest(DbTable* t, DbRecord* r);

// Whether s begins with prefix (in the server's case mode).
bool DmHasPrefix(const StrPtr& s, const StrPtr& prefix);
// Whether any record of t has `field` (the leading field of t's key)
// beginning with prefix: one positioned look, not a scan.
bool DmAnyUnder(DbTable* t, const DbFieldRef& field, const StrPtr& prefix, Error* e);
