// Ordering pipes.
//
//   DbPipeSort   reads every input record at the first Get, sorts them by
//                a sort order, returns them in order
//   DbPipeMerge  the ordered union of two inputs of one layout, each
//                sorted by that order; a record present in both is
//                returned once (the left one)
//
// Merge input states: need-next -> holding -> need-next ..., or exhausted.
// On Get every input in need-next reads its next record (ending makes it
// exhausted); the smaller held record is returned and its input set to
// need-next, the other stays holding; on equal records both are set to
// need-next.
#pragma once

#include <functional>

#include "db/pipe.h"

// The classic library quicksort: insertion sort below 7 elements; the
// middle element as pivot at 7, the median of three from 8 to 40, the
// median of three medians above 40; elements equal to the pivot gathered
// at both ends and swapped into the middle.
void DbQuickSort(std::vector<DbRecord>* v,
                 const std::function<int(const DbRecord&, const DbRecord&)>& cmp);

class DbPipeSort : public DbPipeThru {
 public:
  DbPipeSort(DbPipe* in, const char* order, Error* e);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  const DbKeyDesc* Key() const override { return &order_.Key(); }

 private:
  void Load(Error* e);
  DbOrderSpec order_;
  std::vector<DbRecord> recs_;
  size_t next_ = 0;
  bool loaded_ = false;
};

class DbPipeMerge : public DbPipe {
 public:
  DbPipeMerge(DbPipe* left, DbPipe* right, const char* order, Error* e);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  void Release(Error* e) override;
  void Prepare(Error* e) override;
  const Error* Reason(long long rows) const override { return in_[0]->Reason(rows); }
  const DbKeyDesc* Key() const override { return &order_.Key(); }

 private:
  enum State { kNeedNext, kHolding, kExhausted };
  std::unique_ptr<DbPipe> in_[2];
  DbRecord rec_[2];
  State state_[2] = {kNeedNext, kNeedNext};
  DbOrderSpec order_;
};
