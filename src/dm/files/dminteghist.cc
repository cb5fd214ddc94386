/*
 * Answers history questions over db.integed through breadth-first walks over the rows keyed by
 * each file reached, reading each file's rows once through RowsOf's cache. DmRevSet keeps each
 * file's revisions as sorted, merged ranges, and its Add reporting nothing new is what keeps the
 * walks from revisiting a file. Credit and Held share Walk, which spreads the held revisions of
 * one file to the files its rows name. Base runs Ancestors from both sides and picks the closest
 * file both reach. Both walks stop early once 100000 entries are collected or e is set.
 */
#include "dm/files/dminteghist.h"

#include <algorithm>
#include <climits>
#include <deque>

#include "dm/files/dmintegrecord.h"

namespace {

// Cap on collected entries per walk, shared by Walk and Ancestors.
constexpr int kMaxEntries = 100000;

// Whether a how carried content into the row's file (X) from F.
bool CarriesInto(int how) {
  return how == DM_HOW_MERGE_FROM || how == DM_HOW_COPY_FROM || how == DM_HOW_BRANCH_FROM ||
         how == DM_HOW_EDIT_FROM || how == DM_HOW_ADD_FROM;
}

}  // namespace

// Revisions below 1 are dropped. An empty range, or one inside an existing range, adds nothing and
// returns false. Kept ranges are merged whenever they touch, so a covered range always lies inside
// a single range and one check suffices. Example: with 1..3 and 7..9 kept, Add(4,6) sorts to 1..3,
// 4..6, 7..9, and merging yields 1..9.
bool DmRevSet::Add(int lo, int hi) {
  if (lo < 1) lo = 1;
  if (hi < lo) return false;
  for (const auto& r : ranges_)
    if (r.first <= lo && hi <= r.second) return false;
  ranges_.emplace_back(lo, hi);
  std::sort(ranges_.begin(), ranges_.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& r : ranges_) {
    // The widening keeps second+1 from overflowing when a range ends at INT_MAX, as Credit's
    // 1..INT_MAX does.
    if (!merged.empty() && (long long)r.first <= (long long)merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  ranges_.swap(merged);
  return true;
}

bool DmRevSet::Has(int rev) const {
  for (const auto& r : ranges_)
    if (r.first <= rev && rev <= r.second) return true;
  return false;
}

// The cache entry is created before the scan, and std::map keeps references to its values valid
// across later insertions, so the returned reference survives further RowsOf calls.
const std::vector<DmIntegRow>& DmIntegHistory::RowsOf(const StrPtr& file, Error* e) {
  StrBuf key(file);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  std::vector<DmIntegRow>& rows = cache_[key];
  DmScanPrefix(integed_, file,
               [&](DbRecord& r) {
                 // The prefix scan also reaches longer names that start with file; the first such
                 // row ends the visit.
                 if (r.Str(INtfile).Compare(file) != 0) return false;
                 DmIntegRow row;
                 row.other = r.Str(INffile);
                 row.sf = (int)r.Int(INsfrev);
                 row.ef = (int)r.Int(INefrev);
                 row.st = (int)r.Int(INstrev);
                 row.et = (int)r.Int(INetrev);
                 row.how = (int)r.Int(INhow);
                 row.change = r.Int(INchange);
                 rows.push_back(std::move(row));
                 return true;
               },
               e);
  return rows;
}

namespace {

// The walk of Credit and Held: from the files held, the revisions their
// rows give (stopping at `stop` when it is not null).
// fromOnly: only what flowed into the files held (changes -i), not the
// integration-only results they gave elsewhere.
void Walk(DmIntegHistory* h, std::map<StrBuf, DmRevSet, DmNameLess>* held, const StrPtr& start,
          const StrPtr* stop, bool directOnly, bool fromOnly, Error* e) {
  std::deque<StrBuf> queue{StrBuf(start)};
  int entries = 0;
  while (!queue.empty() && !e->Test()) {
    StrBuf x = queue.front();
    queue.pop_front();
    // Copy: RowsOf may grow the cache while we walk.
    std::vector<DmIntegRow> rows = h->RowsOf(x, e);
    for (const DmIntegRow& row : rows) {
      // Only rows whose target end revision the current file already holds pass credit on.
      if (!(*held)[x].Has(row.et)) continue;
      if (fromOnly && !CarriesInto(row.how) && row.how != DM_HOW_DELETE_FROM) continue;
      int lo = 0, hi = -1;
      switch (row.how) {
        case DM_HOW_MERGE_FROM:
        case DM_HOW_EDIT_FROM:
        case DM_HOW_MERGE_INTO:
        case DM_HOW_IGNORED:
        case DM_HOW_DELETE_FROM:
        case DM_HOW_DELETE_INTO:
          // Half-open source range: merge from with sf 2 and ef 5 gives revisions 3..5.
          lo = row.sf + 1, hi = row.ef;
          break;
        case DM_HOW_BRANCH_FROM:
        case DM_HOW_BRANCH_INTO:
        case DM_HOW_COPY_FROM:
        case DM_HOW_COPY_INTO:
        case DM_HOW_ADD_FROM:
          lo = 1, hi = row.ef;
          break;
        case DM_HOW_ADD_INTO:
          lo = 1, hi = row.sf;
          break;
        // edit into, ignored by and any unknown how give nothing.
        default:
          continue;
      }
      // When the other file gains nothing new, it was already reached with this much, so it is not
      // queued again; this is what ends the walk on cyclic history.
      if (!(*held)[row.other].Add(lo, hi)) continue;
      if (++entries >= kMaxEntries) break;
      // The stop file is credited but not walked through.
      bool isStop = stop && row.other.Compare(*stop) == 0;
      if (!directOnly && !isStop) queue.push_back(row.other);
    }
    // With directOnly, only the start file's rows are processed.
    if (directOnly || entries >= kMaxEntries) break;
  }
}

}  // namespace

DmRevSet DmIntegHistory::Credit(const StrPtr& source, const StrPtr& target, bool directOnly,
                                Error* e) {
  std::map<StrBuf, DmRevSet, DmNameLess> held;
  // Every revision of target counts as held at the start.
  held[StrBuf(target)].Add(1, INT_MAX);
  Walk(this, &held, target, &source, directOnly, false, e);
  // The result is empty when the walk never reached source; operator[] creates the empty set.
  return held[StrBuf(source)];
}

void DmIntegHistory::Held(const StrPtr& target, int lo, int hi,
                          std::map<StrBuf, DmRevSet, DmNameLess>* out, Error* e) {
  (*out)[StrBuf(target)].Add(lo, hi);
  // fromOnly keeps only the hows that carried content into a held file, plus delete from.
  Walk(this, out, target, nullptr, false, true, e);
}

void DmIntegHistory::Ancestors(const StrPtr& file, int rev,
                               std::vector<std::pair<StrBuf, Reach>>* out, Error* e) {
  std::map<StrBuf, size_t, DmNameLess> index;
  // Entry 0 is the file itself at the given revision and distance 0; index maps each name to its
  // position in out.
  out->push_back({StrBuf(file), {rev, 0}});
  index[StrBuf(file)] = 0;
  std::deque<size_t> queue{0};
  int entries = 0;
  while (!queue.empty() && !e->Test() && entries < kMaxEntries) {
    size_t at = queue.front();
    queue.pop_front();
    // These are copies, since push_back below may reallocate out.
    StrBuf x = (*out)[at].first;
    Reach here = (*out)[at].second;
    std::vector<DmIntegRow> rows = RowsOf(x, e);
    for (const DmIntegRow& row : rows) {
      // Only rows that brought content into x at or before the revision reached are counted.
      if (!CarriesInto(row.how) || row.et > here.rev) continue;
      auto found = index.find(row.other);
      if (found == index.end()) {
        index[row.other] = out->size();
        out->push_back({row.other, {row.ef, here.dist + 1}});
        queue.push_back(out->size() - 1);
      } else if ((*out)[found->second].second.rev < row.ef) {
        (*out)[found->second].second.rev = row.ef;
        queue.push_back(found->second);
      }
      // The cap counts every qualifying row, whether or not it added anything.
      entries++;
    }
  }
}

DmIntegBase DmIntegHistory::Base(const StrPtr& theirsFile, int theirsRev, const StrPtr& yoursFile,
                                 int yoursRev, Error* e) {
  std::vector<std::pair<StrBuf, Reach>> theirs, yours;
  Ancestors(theirsFile, theirsRev, &theirs, e);
  Ancestors(yoursFile, yoursRev, &yours, e);
  DmIntegBase best;
  int bound = 999999;
  for (const auto& [file, t] : theirs) {
    for (const auto& [yfile, y] : yours) {
      if (yfile.Compare(file) != 0) continue;
      // Example: a file two integrations from theirs and one from yours scores 3. The strict
      // comparison keeps the first pair found on a tie.
      int score = t.dist + y.dist;
      if (score < bound) {
        bound = score;
        best.found = true;
        best.file = file;
        // The lower of the two revisions reached is the one both sides hold.
        best.rev = std::min(t.rev, y.rev);
        best.score = score;
      }
    }
  }
  return best;
}

bool DmIntegHistory::Related(const StrPtr& a, const StrPtr& b, Error* e) {
  // Only a's own rows are read. Each integration is stored under both files, so a row naming b
  // exists under a whenever the two were integrated.
  for (const DmIntegRow& row : RowsOf(a, e))
    if (row.other.Compare(b) == 0) return true;
  return false;
}
