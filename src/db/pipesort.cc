/*
 * Sorts records in memory and merges two ordered inputs. DbPipeSort loads its whole input at the
 * first Get or Position, sorts it with DbQuickSort under its parsed order, then serves the array
 * by index. DbPipeMerge keeps one held record and one state per input. Position clears both
 * states, so the next Get reads afresh from the repositioned inputs.
 */
#include "db/pipesort.h"

#include <cassert>
#include <utility>

namespace {

using Cmp = std::function<int(const DbRecord&, const DbRecord&)>;

// Returns the index of the median of the three. For example, with values 5, 1, 3 at a, b, c, the
// outer test fails and the inner tests fall through to c, which holds 3.
size_t Med3(std::vector<DbRecord>& v, size_t a, size_t b, size_t c, const Cmp& cmp) {
  return cmp(v[a], v[b]) < 0 ? (cmp(v[b], v[c]) < 0 ? b : (cmp(v[a], v[c]) < 0 ? c : a))
                             : (cmp(v[b], v[c]) > 0 ? b : (cmp(v[a], v[c]) < 0 ? a : c));
}

void SwapRange(std::vector<DbRecord>& v, size_t a, size_t b, size_t n) {
  for (size_t i = 0; i < n; i++) std::swap(v[a + i], v[b + i]);
}

// Sorts v[lo, lo + n).
void Qsort(std::vector<DbRecord>& v, size_t lo, size_t n, const Cmp& cmp) {
  // The right part is handled by looping instead of recursing; only the left part recurses.
  for (;;) {
    if (n < 7) {
      for (size_t m = lo + 1; m < lo + n; m++)
        for (size_t l = m; l > lo && cmp(v[l - 1], v[l]) > 0; l--) std::swap(v[l], v[l - 1]);
      return;
    }
    size_t pm = lo + n / 2;
    if (n > 7) {
      size_t pl = lo, pn = lo + n - 1;
      if (n > 40) {
        size_t d = n / 8;
        pl = Med3(v, pl, pl + d, pl + 2 * d, cmp);
        pm = Med3(v, pm - d, pm, pm + d, cmp);
        pn = Med3(v, pn - 2 * d, pn - d, pn, cmp);
      }
      pm = Med3(v, pl, pm, pn, cmp);
    }
    // The pivot is parked at v[lo], and every later compare is against v[lo].
    std::swap(v[lo], v[pm]);
    // Invariants: v[lo+1, pa) equal the pivot, [pa, pb) are less, (pc, pd] are greater, and (pd,
    // end) equal the pivot.
    size_t pa = lo + 1, pb = lo + 1;
    size_t pc = lo + n - 1, pd = lo + n - 1;
    for (;;) {
      int r;
      while (pb <= pc && (r = cmp(v[pb], v[lo])) <= 0) {
        if (r == 0) std::swap(v[pa++], v[pb]);
        pb++;
      }
      while (pb <= pc && (r = cmp(v[pc], v[lo])) >= 0) {
        if (r == 0) std::swap(v[pc], v[pd--]);
        pc--;
      }
      if (pb > pc) break;
      std::swap(v[pb++], v[pc--]);
    }
    // Equal blocks are swapped into the middle. s is the smaller of the equal block and the
    // neighbouring block, so the swap covers only what must move. For example, 2 equal and 3 less
    // gives s=2, and the 2 equal ones land after the less ones.
    size_t end = lo + n;
    size_t s = std::min(pa - lo, pb - pa);
    SwapRange(v, lo, pb - s, s);
    s = std::min(pd - pc, end - pd - 1);
    SwapRange(v, pb, end - s, s);
    // The elements equal to the pivot are already in their final place between the two parts.
    size_t left = pb - pa, right = pd - pc;
    if (left > 1) Qsort(v, lo, left, cmp);
    if (right <= 1) return;
    lo = end - right;  // iterate on the right part
    n = right;
  }
}

}  // namespace

// Vectors of zero or one element are left untouched.
void DbQuickSort(std::vector<DbRecord>* v, const Cmp& cmp) {
  if (v->size() > 1) Qsort(*v, 0, v->size(), cmp);
}

DbPipeSort::DbPipeSort(DbPipe* in, const char* order, Error* e) : DbPipeThru(in) {
  order_.Parse(*in->Desc(), order, e);
}

void DbPipeSort::Load(Error* e) {
  // This is set before reading, so a failed load is not retried. Get then sees the error in e and
  // returns false.
  loaded_ = true;
  in_->Prepare(e);
  DbRecord r(desc_);
  while (!e->Test() && in_->Get(&r, e)) recs_.push_back(r);
  DbQuickSort(&recs_, [&](const DbRecord& a, const DbRecord& b) { return order_.Compare(a, b); });
}

bool DbPipeSort::Get(DbRecord* r, Error* e) {
  if (!loaded_) Load(e);
  if (e->Test() || next_ >= recs_.size()) return false;
  *r = recs_[next_++];
  count_++;
  return true;
}

// Linear scan to the first record not less than r under the sort order.
void DbPipeSort::Position(const DbRecord& r, Error* e) {
  if (!loaded_) Load(e);
  next_ = 0;
  while (next_ < recs_.size() && order_.Compare(recs_[next_], r) < 0) next_++;
}

// ---------------------------------------------------------------------------

DbPipeMerge::DbPipeMerge(DbPipe* left, DbPipe* right, const char* order, Error* e)
    : DbPipe(left->Desc()), rec_{DbRecord(left->Desc()), DbRecord(right->Desc())} {
  // The merge takes ownership of both inputs.
  in_[0].reset(left);
  in_[1].reset(right);
  order_.Parse(*left->Desc(), order, e);
}

void DbPipeMerge::Prepare(Error* e) {
  in_[0]->Prepare(e);
  if (!e->Test()) in_[1]->Prepare(e);
}

bool DbPipeMerge::Get(DbRecord* r, Error* e) {
  for (int i = 0; i < 2; i++) {
    if (state_[i] != kNeedNext) continue;
    if (in_[i]->Get(&rec_[i], e))
      state_[i] = kHolding;
    else
      state_[i] = kExhausted;
    // A read error on either input stops Get before any record is picked.
    if (e->Test()) return false;
  }
  int pick;
  assert(state_[0] != kNeedNext && state_[1] != kNeedNext);
  if (state_[0] == kExhausted && state_[1] == kExhausted) return false;
  if (state_[0] == kExhausted) {
    pick = 1;
  } else if (state_[1] == kExhausted) {
    pick = 0;
  } else {
    int c = order_.Compare(rec_[0], rec_[1]);
    if (c == 0) state_[1] = kNeedNext;  // the right duplicate is dropped
    pick = c <= 0 ? 0 : 1;
  }
  *r = rec_[pick];
  state_[pick] = kNeedNext;
  count_++;
  return true;
}

void DbPipeMerge::Position(const DbRecord& r, Error* e) {
  in_[0]->Position(r, e);
  if (!e->Test()) in_[1]->Position(r, e);
  state_[0] = state_[1] = kNeedNext;
}

// Both inputs are released even if the first fails. The exhausted states make every later Get
// return false.
void DbPipeMerge::Release(Error* e) {
  in_[0]->Release(e);
  in_[1]->Release(e);
  state_[0] = state_[1] = kExhausted;
}
