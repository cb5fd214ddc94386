// DbPipeJoin: combines a left and a right input by a match specification,
// run as a small program chosen by the join kind.
//
// Machine: inputs 1 (left) and 2 (right), each with a current record and a
// valid flag (both start valid).  Instructions:
//   Probe1    if 2 is valid: left key cleared to its lowest, the joined
//             fields copied from the right record, input 1 positioned
//             there and read
//   Probe2    if 1 is valid: likewise input 2 at the left record's fields
//   Scan1     if 1 is valid: read input 1
//   Scan2     if 2 is valid: read input 2
//   Compare   jump to a continuation: both invalid -> Done; only 1
//             invalid; only 2 invalid; left before right; left after
//             right; equal
//   Return1, Return2, Return12   return the output built from the left,
//             the right, or both records (Return12 only when the optional
//             pair test passes)
//   Done      no more results until the next Position restarts the program
//
// Kinds (output layout; start; only-1-invalid; only-2-invalid; before;
// after; equal) are in the table in pipejoin.cc.  "Probe" and "Unsorted"
// are left outer joins; the "Subst" kinds return right records matching a
// left one; "Left" returns left records only.  When the right input fails
// with "MapCheck rejected too many rows." the error is cleared and the join
// continues as "Left" from its only-2-invalid continuation, never reading
// the right input again.
#pragma once

#include "db/pipe.h"

enum DbJoinKind {
  DJK_SUBST = 0,
  DJK_SUBST2,
  DJK_SUBST3,
  DJK_SUBST4,
  DJK_PROBE,
  DJK_UNSORTED,
  DJK_LEFT,
};

// Optional extra test on a matched pair.
class DbPairTest {
 public:
  virtual ~DbPairTest() = default;
  virtual bool Test(const DbRecord& left, const DbRecord& right) = 0;
};

class DbPipeJoin : public DbPipe {
 public:
  DbPipeJoin(DbPipe* left, DbPipe* right, const char* match, DbJoinKind kind, Error* e,
             DbPairTest* test = nullptr);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  void Release(Error* e) override;
  void Prepare(Error* e) override;
  const Error* Reason(long long rows) const override { return in_[0]->Reason(rows); }

  static const char* KindName(DbJoinKind k);
  // True once the join has switched to returning left records only.
  bool SwitchedToLeft() const { return switched_; }

 private:
  bool Read(int i, Error* e);
  void Build(int which, DbRecord* out);
  void Trace(const char* op) const;

  std::unique_ptr<DbPipe> in_[2];
  DbRecord rec_[2];
  bool valid_[2] = {true, true};
  DbMatchSpec match_;
  DbJoinKind kind_;
  DbPairTest* test_;
  std::unique_ptr<DbRecordDesc> both_;  // left fields then right fields
  const int* prog_ = nullptr;
  int pc_ = 0;
  bool switched_ = false;
};
