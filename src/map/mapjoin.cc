#include "map/mapjoin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "map/mapcover.h"
#include "map/maptable.h"
#include "map/msgmap.h"

bool MapJoinWalk::Run(const MapHalf& a, const MapHalf& b, const Emit& emit) {
  // The marker byte is reserved for made wildcards; a name holding it
  // (never a valid one) joins with nothing.
  for (const MapHalf* h : {&a, &b})
    if (std::memchr(h->Text().Text(), kMeetingMark, (size_t)h->Text().Length())) return true;
  // The fixed prefixes must agree over the shorter of the two.
  int n = a.FixedLen() < b.FixedLen() ? a.FixedLen() : b.FixedLen();
  for (int i = 0; i < n; i++)
    if (a.Tokens()[i].kind != b.Tokens()[i].kind || !MapCharEq(a.Tokens()[i].ch, b.Tokens()[i].ch))
      return true;
  a_ = a.Tokens();
  b_ = b.Tokens();
  emit_ = &emit;
  stopped_ = false;
  for (int s = 0; s < kMapSlots; s++) {
    capA_[s].Clear();
    capB_[s].Clear();
  }
  Walk(n, n, 0, 0);
  return !stopped_;
}

void MapJoinWalk::Walk(int i, int j, int state, int n) {
  if (stopped_) return;
  if (++steps_ > stepLimit_) {
    stopped_ = exhausted_ = true;
    return;
  }
  const MapToken& x = a_[i];
  const MapToken& y = b_[j];
  bool wx = MapIsWild(x.kind), wy = MapIsWild(y.kind);
  switch (state) {
    case 0:
      if (!wx && !wy) {
        if (x.kind == mtEOS && y.kind == mtEOS) {
          if (!(*emit_)(capA_, capB_)) stopped_ = true;
        } else if (x.kind == y.kind && x.kind != mtEOS && MapCharEq(x.ch, y.ch)) {
          Walk(i + 1, j + 1, 0, n);
        }
      } else if (wx && wy) {
        Both(i, j, n);
      } else if (wx) {
        Walk(i + 1, j, 0, n);  // a's wildcard captures nothing
        Walk(i, j, 1, n);      // or absorbs b's tokens
      } else {
        Walk(i, j + 1, 0, n);
        Walk(i, j, 2, n);
      }
      return;
    case 1: {
      if (wy) {
        Both(i, j, n);
        return;
      }
      if (y.kind == mtEOS || (y.kind == mtSLASH && x.kind != mtDOTS)) return;
      StrBuf& cap = CapA(x.slot);
      int len = cap.Length();
      cap.Append(y.ch);
      Walk(i + 1, j + 1, 0, n);
      Walk(i, j + 1, 1, n);
      cap.SetLength(len);
      return;
    }
    default: {
      if (wx) {
        Both(i, j, n);
        return;
      }
      if (x.kind == mtEOS || (x.kind == mtSLASH && y.kind != mtDOTS)) return;
      StrBuf& cap = CapB(y.slot);
      int len = cap.Length();
      cap.Append(x.ch);
      Walk(i + 1, j + 1, 0, n);
      Walk(i + 1, j, 2, n);
      cap.SetLength(len);
      return;
    }
  }
}

void MapJoinWalk::Both(int i, int j, int n) {
  const MapToken& x = a_[i];
  const MapToken& y = b_[j];
  char w[3];
  int wl;
  if (x.kind == mtDOTS && y.kind == mtDOTS) {
    w[0] = w[1] = w[2] = '.';
    wl = 3;
  } else {
    // A marker for now; MapNameMeetings names it once the line is built.
    if (n >= kMaxMeetings) return;
    n++;
    w[0] = kMeetingMark;
    w[1] = (char)n;
    wl = 2;
  }
  StrBuf& ca = CapA(x.slot);
  StrBuf& cb = CapB(y.slot);
  int la = ca.Length(), lb = cb.Length();
  ca.Append(w, wl);
  cb.Append(w, wl);
  Walk(i + 1, j + 1, 0, n);
  Walk(i, j + 1, 1, n);
  Walk(i + 1, j, 2, n);
  ca.SetLength(la);
  cb.SetLength(lb);
}

namespace {

// The made wildcards of one side in order (their numbers); false when one
// stands twice on the side (no valid half repeats a slot).
bool MeetingsOf(const StrBuf& side, std::vector<int>* order) {
  bool on[256] = {false};
  for (int i = 0; i + 1 < side.Length(); i++) {
    if (side[i] != kMeetingMark) continue;
    int k = (unsigned char)side[++i];
    if (on[k]) return false;
    on[k] = true;
    order->push_back(k);
  }
  return true;
}

// A longest sequence of made wildcards standing in the same order on both
// sides.
std::vector<int> CommonOrder(const std::vector<int>& l, const std::vector<int>& r) {
  size_t n = l.size(), m = r.size();
  std::vector<std::vector<int>> len(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      len[i][j] = l[i] == r[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
  std::vector<int> out;
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (l[i] == r[j]) {
      out.push_back(l[i]);
      i++;
      j++;
    } else if (len[i + 1][j] >= len[i][j + 1]) {
      i++;
    } else {
      j++;
    }
  }
  return out;
}

}  // namespace

bool MapNameMeetings(StrBuf* left, StrBuf* right) {
  std::vector<int> order[2];
  if (!MeetingsOf(*left, &order[0]) || !MeetingsOf(*right, &order[1])) return false;
  // In order of first appearance, the left side first.
  std::vector<int> all;
  bool seen[256] = {false};
  for (const std::vector<int>& o : order)
    for (int k : o)
      if (!seen[k]) {
        seen[k] = true;
        all.push_back(k);
      }
  if (all.empty()) return true;
  constexpr int kNamed = 10;  // %%1 .. %%9, %%0
  constexpr int kStars = 10;  // "*", paired by position
  // Up to ten take the positional names.  The rest are written "*", and
  // stars pair up by position, so they must stand in the same order on both
  // sides (on one side only when the other has none at all): take them from
  // a longest common order, its last ones, so the first stay positional.
  int need = (int)all.size() - kNamed;
  bool star[256] = {false};
  if (need > 0) {
    if (need > kStars) return false;
    std::vector<int> common = order[1].empty() ? order[0] : CommonOrder(order[0], order[1]);
    if ((int)common.size() < need) return false;
    for (size_t i = common.size() - (size_t)need; i < common.size(); i++) star[common[i]] = true;
  }
  int name[256] = {0};
  int next = 0;
  for (int k : all)
    if (!star[k]) name[k] = ++next;
  for (StrBuf* side : {left, right}) {
    StrBuf out;
    for (int i = 0; i < side->Length(); i++) {
      char c = (*side)[i];
      if (c != kMeetingMark || i + 1 >= side->Length()) {
        out.Append(&c, 1);
        continue;
      }
      int k = (unsigned char)(*side)[++i];
      if (star[k]) {
        out.Append("*");
      } else {
        char w[3] = {'%', '%', (char)('0' + name[k] % 10)};
        out.Append(w, 3);
      }
    }
    side->Set(out);
  }
  return true;
}

// ---------------------------------------------------------------------------

namespace {

MapFlag CombineFlags(MapFlag a, MapFlag b) {
  if (a == MapExclude || b == MapExclude) return MapExclude;
  if (a == MapDollar || b == MapDollar) return MapDollar;
  if (a == MapOverlay || b == MapOverlay) return MapOverlay;
  return MapInclude;
}

}  // namespace

// The results of one pair of lines all restrict the same mapping, so a
// result that another one of them narrows to (the same names, translated
// the same way, or more) adds nothing.  Kept are the results that no other
// narrows to, in the order found: each new result is dropped when a kept
// one narrows to it, else it drops the kept ones it narrows to itself.  Of
// results that narrow to each other the first stays.  The covering checks
// add their steps to *steps.
class MapPairResults {
 public:
  explicit MapPairResults(long long* steps) : steps_(steps) {}
  void Clear() { kept_.clear(); }
  void Add(MapHalf&& l, MapHalf&& r) {
    for (const auto& [kl, kr] : kept_)
      if (MapNarrows(kl, kr, l, r, steps_)) return;
    size_t out = 0;
    for (size_t k = 0; k < kept_.size(); k++) {
      if (MapNarrows(l, r, kept_[k].first, kept_[k].second, steps_)) continue;
      if (out != k) kept_[out] = std::move(kept_[k]);
      out++;
    }
    kept_.resize(out);
    kept_.emplace_back(std::move(l), std::move(r));
  }
  size_t Size() const { return kept_.size(); }
  const std::vector<std::pair<MapHalf, MapHalf>>& Lines() const { return kept_; }

 private:
  long long* steps_;
  std::vector<std::pair<MapHalf, MapHalf>> kept_;
};

// Runs the pairwise joins into a fresh table, then takes its contents.
class MapJoinRun {
 public:
  static void Run(MapTable* out, const MapTable& a, int dirA, const MapTable& b, int dirB,
                  bool compose) {
    dirA = dirA ? 1 : 0;
    dirB = dirB ? 1 : 0;
    MapTable result;
    long long limit = (long long)a.Count() + b.Count() + 10000;
    if (limit > 1000000) limit = 1000000;
    // The limit counts lines of the result, after each pair's results are
    // pruned: the many ways one pair can meet that come out as the same
    // line, or as lines another of them covers, count once.  The ways
    // themselves are bounded too, and so are the steps of the walk and of
    // the pruning, so no pair of patterns can keep the join going for long.
    long long walkBudget = 20 * limit;
    bool overflow = false;
    // A result whose made wildcards no map line can write: dropping it
    // would lose names both maps admit, so the join fails instead.
    bool inexpressible = false;
    MapJoinWalk walk;
    const long long stepLimit = MapJoinStepLimit((long long)a.Count() * b.Count());
    long long coverSteps = 0;
    StrBuf left, right;
    MapPairResults found(&coverSteps);
    std::unordered_set<std::string> seen;
    for (const auto& ia : a.items_) {
      for (const auto& ib : b.items_) {
        const MapItem* x = ia.get();
        const MapItem* y = ib.get();
        found.Clear();
        seen.clear();
        walk.SetStepLimit(stepLimit - coverSteps);
        walk.Run(x->half[dirA], y->half[dirB], [&](const StrBuf* ca, const StrBuf* cb) {
          if (compose) {
            x->half[1 - dirA].ExpandWith(ca, &left);
            y->half[1 - dirB].ExpandWith(cb, &right);
          } else {
            x->half[0].ExpandWith(ca, &left);
            x->half[1].ExpandWith(ca, &right);
          }
          if (--walkBudget < 0) {
            overflow = true;
            return false;
          }
          if (!MapNameMeetings(&left, &right)) {
            inexpressible = true;
            return false;
          }
          std::string line(left.Text(), (size_t)left.Length());
          line.push_back('\0');
          line.append(right.Text(), (size_t)right.Length());
          if (!seen.insert(std::move(line)).second) return true;
          found.Add(MapHalf(left), MapHalf(right));
          if (result.Count() + (long long)found.Size() > limit ||
              walk.Steps() + coverSteps > stepLimit) {
            overflow = true;
            return false;
          }
          return true;
        });
        if (walk.Exhausted()) overflow = true;
        if (overflow || inexpressible) break;
        for (const auto& [l, r] : found.Lines())
          result.InsertNoDups(l.Text(), r.Text(), CombineFlags(x->flag, y->flag));
      }
      if (overflow || inexpressible) break;
    }
    if (overflow || inexpressible) {
      result.Clear();
      result.emptyReason_ = overflow ? &MsgMap::JoinOverflow : &MsgMap::JoinInexpressible;
    } else if (a.IsEmpty()) {
      result.emptyReason_ = a.emptyReason_;
    } else if (b.IsEmpty()) {
      result.emptyReason_ = b.emptyReason_;
    }
    *out = std::move(result);
  }

  static void Disambiguate(MapTable* t) {
    MapTable result;
    MapJoinWalk walk;
    StrBuf left, right;
    bool inexpressible = false;
    int n = t->Count();
    walk.SetStepLimit(MapJoinStepLimit(2LL * n * n));
    for (int xi = 0; xi < n; xi++) {
      const MapItem* x = t->Get(xi);
      if (x->flag == MapExclude) continue;
      result.Insert(x->half[0].Text(), x->half[1].Text(), x->flag);
      for (int ei = xi + 1; ei < n; ei++) {
        const MapItem* e = t->Get(ei);
        if (e->flag != MapInclude && e->flag != MapExclude) continue;
        auto carve = [&](const StrBuf* cx, const StrBuf*) {
          x->half[0].ExpandWith(cx, &left);
          x->half[1].ExpandWith(cx, &right);
          // An overlap no line can write cannot be carved out.
          if (!MapNameMeetings(&left, &right)) {
            inexpressible = true;
            return false;
          }
          result.InsertNoDups(left, right, MapExclude);
          return true;
        };
        walk.Run(x->half[0], e->half[0], carve);
        if (!inexpressible && !walk.Exhausted() && !x->half[1].IsEmpty() &&
            !e->half[1].IsEmpty())
          walk.Run(x->half[1], e->half[1], carve);
        if (inexpressible || walk.Exhausted()) break;
      }
      if (inexpressible || walk.Exhausted()) break;
    }
    if (inexpressible || walk.Exhausted()) {
      result.Clear();
      result.emptyReason_ = walk.Exhausted() ? &MsgMap::JoinOverflow : &MsgMap::JoinInexpressible;
      *t = std::move(result);
      return;
    }
    result.emptyReason_ = t->emptyReason_;
    *t = std::move(result);
  }
};

void MapTable::Join(const MapTable& a, int dirA, const MapTable& b, int dirB) {
  MapJoinRun::Run(this, a, dirA, b, dirB, false);
}

void MapTable::Join2(const MapTable& a, int dirA, const MapTable& b, int dirB) {
  MapJoinRun::Run(this, a, dirA, b, dirB, true);
}

void MapTable::Disambiguate() { MapJoinRun::Disambiguate(this); }
