/*
 * Source pipes over a table cursor, an owned array, or an in-memory copy of another pipe. DbPipeDb
 * reads through a cursor and stops serving after Release. DbPipeQuickDb decides once, in Prepare,
 * whether to hold the input or hand Get and Position back to it. DbPipeBack1 and DbPipeBack2 load
 * on the first Get or Position through the virtual Load, then serve and position over the loaded
 * array by its key.
 */
#include "db/pipesource.h"

#include <algorithm>
#include <cstdio>

#include "db/msgpipe.h"
#include "support/debug.h"

DbPipeDb::DbPipeDb(DbEnv* env, int table, DbLockSet* locks, DbKeepAlive* ka)
    : DbPipe(&env->Schema().Table(table).Current()),
      table_(env->Table(table)),
      index_(table),
      locks_(locks),
      ka_(ka),
      cursor_(table_) {
  locks_->Request(table, DB_READ);
}

bool DbPipeDb::Get(DbRecord* r, Error* e) {
  if (released_) return false;
  if (!cursor_.Next(r, e)) return false;
  count_++;
  // Counts 10, 20, 30 and so on trigger the keep-alive. An error from it makes this Get fail.
  if (ka_ && count_ % 10 == 0) {
    ka_->Check(DKA_SCANNED, count_, e);
    if (e->Test()) return false;
  }
  return true;
}

void DbPipeDb::Position(const DbRecord& r, Error* e) { cursor_.Position(&r, e); }

void DbPipeDb::Release(Error* e) {
  // A second Release only sets an error; the lock is not released twice.
  if (released_) {
    e->Set(MsgPipe::DoubleRelease);
    return;
  }
  released_ = true;
  locks_->ReleaseEarly(index_, e);
}

// ---------------------------------------------------------------------------

bool DbPipeArray::Get(DbRecord* r, Error* e) {
  (void)e;
  if (next_ >= recs_.size()) return false;
  *r = recs_[next_++];
  count_++;
  return true;
}

void DbPipeArray::Position(const DbRecord& r, Error* e) {
  // Without a key order, the base class Position applies; with one, the scan finds the first
  // record not less than r.
  if (!key_) {
    DbPipe::Position(r, e);
    return;
  }
  next_ = 0;
  while (next_ < recs_.size() && DbCodec::CompareRecords(*key_, recs_[next_], r) < 0) next_++;
}

// ---------------------------------------------------------------------------

DbPipeQuickDb::DbPipeQuickDb(DbPipe* in, const char* order, long long limit, Error* e)
    : DbPipeThru(in), limit_(limit) {
  order_.Parse(*in->Desc(), order, e);
}

void DbPipeQuickDb::Prepare(Error* e) {
  if (prepared_) return;
  prepared_ = true;
  in_->Prepare(e);
  if (e->Test()) return;
  DbRecord r(desc_);
  while ((long long)recs_.size() <= limit_ && in_->Get(&r, e)) recs_.push_back(r);
  if (e->Test()) return;
  if ((long long)recs_.size() > limit_) {
    // Too many to hold: the input serves, from its beginning.
    recs_.clear();
    fromInput_ = true;
    DbRecord low(desc_);
    // The input is restarted at the lowest value of its own key.
    DbClearToLowest(&low, in_->Key());
    in_->Position(low, e);
    return;
  }
  // The stable sort keeps the input order among records that compare equal.
  std::stable_sort(recs_.begin(), recs_.end(),
                   [&](const DbRecord& a, const DbRecord& b) { return order_.Compare(a, b) < 0; });
}

bool DbPipeQuickDb::Get(DbRecord* r, Error* e) {
  if (!prepared_) Prepare(e);
  if (e->Test()) return false;
  if (fromInput_) return DbPipeThru::Get(r, e);
  if (next_ >= recs_.size()) return false;
  *r = recs_[next_++];
  count_++;
  return true;
}

void DbPipeQuickDb::Position(const DbRecord& r, Error* e) {
  if (!prepared_) Prepare(e);
  if (e->Test()) return;
  if (fromInput_) {
    in_->Position(r, e);
    return;
  }
  // A binary search; this is valid because Prepare left recs_ sorted by order_.
  auto it = std::lower_bound(recs_.begin(), recs_.end(), r, [&](const DbRecord& a, const DbRecord& b) {
    return order_.Compare(a, b) < 0;
  });
  next_ = it - recs_.begin();
}

// ---------------------------------------------------------------------------

bool DbPipeShare::Get(DbRecord* r, Error* e) {
  if (!in_->Get(r, e)) return false;
  count_++;
  return true;
}

// ---------------------------------------------------------------------------

void DbPipeBack1::Load(Error* e) {
  in_->Prepare(e);
  DbRecord r(desc_);
  while (!e->Test() && in_->Get(&r, e)) recs_.push_back(r);
}

bool DbPipeBack1::Get(DbRecord* r, Error* e) {
  if (!loaded_) {
    // Set before Load, so a failing load runs only once.
    loaded_ = true;
    Load(e);
  }
  if (e->Test() || next_ >= recs_.size()) return false;
  if (Traced()) {
    StrBuf t;
    DbFormatRecord(recs_[next_], &t);
    DebugTrace("%s: %s returning %d: %s\n", Name(), kindName_, (int)next_, t.Text());
  }
  *r = recs_[next_++];
  count_++;
  return true;
}

void DbPipeBack1::Position(const DbRecord& r, Error* e) {
  if (!loaded_) {
    loaded_ = true;
    Load(e);
  }
  // Key() is virtual; for DbPipeBack2 it is the merge order, so this scan matches the array's
  // order.
  const DbKeyDesc* key = Key();
  if (!key) {
    DbPipe::Position(r, e);
    return;
  }
  next_ = 0;
  while (next_ < recs_.size() && DbCodec::CompareRecords(*key, recs_[next_], r) < 0) next_++;
}

DbPipeBack2::DbPipeBack2(DbPipe* in, const char* order, Error* e) : DbPipeBack1(in) {
  kindName_ = "back 2";
  // With no order and no input key, order_ is left unparsed.
  if (order)
    order_.Parse(*in->Desc(), order, e);
  else if (in->Key())
    order_.FromKey(*in->Key());
}

void DbPipeBack2::Load(Error* e) {
  in_->Prepare(e);
  DbRecord r(desc_);
  auto less = [&](const DbRecord& a, const DbRecord& b) { return order_.Compare(a, b) < 0; };
  // Each batch of up to kBatch records is sorted on its own, then merged into the sorted prefix.
  // For example, 250 records give three sort-and-merge rounds of 100, 100 and 50. The stable merge
  // keeps earlier records ahead of equal later ones.
  for (;;) {
    size_t start = recs_.size();
    while ((int)(recs_.size() - start) < kBatch && !e->Test() && in_->Get(&r, e)) recs_.push_back(r);
    // Stops on an empty batch or an error; a batch read before the error is left unsorted.
    if (recs_.size() == start || e->Test()) break;
    std::stable_sort(recs_.begin() + start, recs_.end(), less);
    std::inplace_merge(recs_.begin(), recs_.begin() + start, recs_.end(), less);
  }
}
