#include "diff/merge.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "support/debug.h"

// The walk, step by step:
//  1. Each walker skips snakes that end at or before its files' positions
//     and clips the current one so it starts no earlier than they do.
//  2. Six bits tell which positions sit at the start of a walker's snake:
//     b5 theirs/df1, b4 base/df1, b3 yours/df2, b2 base/df2, b1 theirs/df3,
//     b0 yours/df3.
//  3. kStateOf[bits] gives the state; some states are refined by distances
//     (Refine), and the state gives the region type and the advances.
//  4. A conflict goes on absorbing following steps (NextRegion) while they
//     are conflict-like and move something.
// Distances: sNF / eNF = from file F's position to the start / end of
// walker N's snake on F's side (B base, T theirs, Y yours).

namespace {

using S = MergeState;

const char* const kStateNames[] = {
    "ALL",   "ALL1",   "ALL2",   "BOTH",  "BOTHX", "CONF",  "DEL1",  "DEL2",
    "DELB",  "DELB1",  "DELB2",  "EDIT1", "EDIT2", "EDITC1", "EDITC2", "INSX1",
    "INSX2", "INSY1",  "INSY2",  "INS12", "INSX12", "INSY12", "INS1", "INS2",
    "INSC1", "INSC2",  "INSC3",  "INSC4", "INSC5", "INSC6"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == (size_t)S::count_);

// Region type of each state.
const MergeRegion kTypeOf[] = {
    MergeRegion::common,   MergeRegion::common,   MergeRegion::common,   // ALL ALL1 ALL2
    MergeRegion::both,     MergeRegion::both,                            // BOTH BOTHX
    MergeRegion::conflict,                                               // CONF
    MergeRegion::theirs,   MergeRegion::yours,                           // DEL1 DEL2
    MergeRegion::both,     MergeRegion::both,     MergeRegion::both,     // DELB DELB1 DELB2
    MergeRegion::theirs,   MergeRegion::yours,                           // EDIT1 EDIT2
    MergeRegion::conflict, MergeRegion::conflict,                        // EDITC1 EDITC2
    MergeRegion::theirs,   MergeRegion::yours,                           // INSX1 INSX2
    MergeRegion::theirs,   MergeRegion::yours,                           // INSY1 INSY2
    MergeRegion::conflict, MergeRegion::conflict, MergeRegion::conflict, // INS12 INSX12 INSY12
    MergeRegion::theirs,   MergeRegion::yours,                           // INS1 INS2
    MergeRegion::conflict, MergeRegion::conflict, MergeRegion::conflict, // INSC1-3
    MergeRegion::conflict, MergeRegion::conflict, MergeRegion::conflict, // INSC4-6
};
static_assert(sizeof kTypeOf / sizeof kTypeOf[0] == (size_t)S::count_);

// State by bits b5..b0.
const MergeState kStateOf[64] = {
    // 000xxx
    S::CONF, S::INSX1, S::INSX2, S::BOTHX, S::CONF, S::INSC6, S::INSX2, S::BOTH,
    // 001xxx
    S::CONF, S::CONF, S::DELB, S::DELB, S::EDITC1, S::EDIT1, S::EDIT1, S::ALL2,
    // 010xxx
    S::CONF, S::INSX1, S::INSC5, S::BOTH, S::INS12, S::INSX12, S::INSY12, S::BOTH,
    // 011xxx
    S::CONF, S::CONF, S::INSC3, S::INSC3, S::INSX1, S::INSX1, S::INSC1, S::ALL2,
    // 100xxx
    S::CONF, S::DELB, S::CONF, S::DELB, S::CONF, S::INSC4, S::CONF, S::INSC4,
    // 101xxx
    S::DELB, S::DELB, S::DELB, S::DELB, S::DEL1, S::DEL1, S::DEL1, S::ALL2,
    // 110xxx
    S::EDITC2, S::EDIT2, S::EDIT2, S::ALL1, S::INSX2, S::INSC2, S::INSX2, S::ALL1,
    // 111xxx
    S::DEL2, S::DEL2, S::DEL2, S::ALL1, S::ALL, S::ALL, S::ALL, S::ALL,
};

struct Dist {
  int s1B, e1B, s1T, e1T;
  int s2B, e2B, s2Y, e2Y;
  int s3T, e3T, s3Y, e3Y;
};

MergeState Refine(MergeState st, const Dist& d) {
  switch (st) {
    case S::INSX12:
      if (d.s3T < d.s1T && d.e3T >= d.s1T && d.e3Y >= d.s2Y) return S::INSY1;
      return st;
    case S::INSY12:
      if (d.s3Y < d.s2Y && d.e3Y >= d.s2Y && d.e3T >= d.s1T) return S::INSY2;
      return st;
    case S::INSC1: return d.e3T <= d.e2B ? S::INS1 : S::INSY2;
    case S::INSC2: return d.e3Y <= d.e1B ? S::INS2 : S::INSY1;
    case S::INSC3: return d.e3T < d.e1T ? S::INS1 : S::DELB1;
    case S::INSC4: return d.e3Y >= d.e2Y ? S::DELB2 : S::INS2;
    case S::INSC5:
      if (d.e3T >= d.e1T) return S::DELB1;
      if (d.e3T >= d.e1B) return S::INSX2;
      return S::INS1;
    case S::INSC6:
      if (d.e3Y >= d.e2Y) return S::DELB2;
      if (d.e3Y >= d.e2B) return S::INSX1;
      return S::INS2;
    default: return st;
  }
}

// Advances of base, theirs and yours for a state.
void Advances(MergeState st, const Dist& d, int* adv) {
  using std::min;
  int b = 0, t = 0, y = 0;
  switch (st) {
    case S::ALL: b = t = y = min(d.e1B, d.e2B); break;
    case S::ALL1: b = t = y = min(d.e1B, d.e3T); break;
    case S::ALL2: b = t = y = min(d.e2B, d.e3Y); break;
    case S::BOTH:
      b = min(d.s1B, d.s2B);
      t = y = min(min(d.e3T, d.s1T), min(d.e3Y, d.s2Y));
      break;
    case S::BOTHX:
      t = y = min(min(d.e3T, d.s1T), min(d.e3Y, d.s2Y));
      b = min(min(d.s1B, d.s2B), t);
      break;
    case S::CONF:
      b = min(d.s1B, d.s2B);
      t = min(d.s1T, d.s3T);
      y = min(d.s2Y, d.s3Y);
      break;
    case S::DEL1: b = y = min(d.s1B, d.e2B); break;
    case S::DEL2: b = t = min(d.s2B, d.e1B); break;
    case S::DELB: b = min(d.s1B, d.s2B); break;
    case S::DELB1: b = d.e1B; break;
    case S::DELB2: b = d.e2B; break;
    case S::EDIT1:
    case S::EDITC1:
      b = y = min(d.e2B, d.s1B);
      t = min(d.s3T, d.s1T);
      break;
    case S::EDIT2:
    case S::EDITC2:
      b = t = min(d.e1B, d.s2B);
      y = min(d.s3Y, d.s2Y);
      break;
    case S::INSX1: t = min(d.s3T, d.s1T); break;
    case S::INSX2: y = min(d.s3Y, d.s2Y); break;
    case S::INSY1: t = d.s3T; break;
    case S::INSY2: y = d.s3Y; break;
    case S::INS12:
      t = min(d.s1T, d.s3T);
      y = min(d.s2Y, d.s3Y);
      break;
    case S::INSX12:
      t = min(d.s3T, d.s1T);
      y = d.s2Y;
      break;
    case S::INSY12:
      t = d.s1T;
      y = min(d.s3Y, d.s2Y);
      break;
    case S::INS1: t = d.s1T; break;
    case S::INS2: y = d.s2Y; break;
    default: break;  // INSC states are always refined first
  }
  adv[0] = b;
  adv[1] = t;
  adv[2] = y;
}

// States that a conflict region absorbs, judged after refinement: an INSC
// state refined to INS1, INS2 or INSX1/INSX2 joins like any other step in
// that state.
bool Joins(MergeState st) {
  switch (st) {
    case S::CONF: case S::DEL1: case S::DEL2: case S::DELB: case S::INSX1:
    case S::INSX2: case S::INS1: case S::INS2: case S::INS12:
      return true;
    default:
      return false;
  }
}

// Tags of the base, theirs and yours texts per region type.
const int kTags[6][3] = {
    {0, 0, 0},           // end
    {0x05, 0x0a, 0},     // theirs
    {0x03, 0, 0x0c},     // yours
    {0x01, 0x0e, 0},     // both
    {0x11, 0x1a, 0x1c},  // conflict
    {0x0f, 0, 0},        // common
};
constexpr int kSeparator = 0x0f;

const char* const kFileNames[] = {"base", "theirs", "yours"};

bool Debug() { return DebugLevel(DebugArea::diff) > 2; }

}  // namespace

const char* MergeStateName(MergeState s) {
  int i = (int)s;
  return i >= 0 && i < (int)S::count_ ? kStateNames[i] : "?";
}

Merge::Merge() = default;
Merge::~Merge() = default;

void Merge::Load(const StrPtr& base, const StrPtr& theirs, const StrPtr& yours,
                 const DiffFlags& flags, int lineEndMode, DiffFileReader* reader, Error* e) {
  loaded_ = false;
  const StrPtr* paths[3] = {&base, &theirs, &yours};
  for (int f = 0; f < 3; f++) {
    seq_[f] = std::make_unique<Sequence>(flags.kind);
    seq_[f]->LoadFile(*paths[f], reader, e);
    if (e->Test()) return;
  }
  if (Debug())
    DebugTrace("merging %s x %s x %s\n", base.Text(), theirs.Text(), yours.Text());
  lineEndMode_ = lineEndMode;
  Start();
}

void Merge::LoadTexts(const StrPtr& base, const StrPtr& theirs, const StrPtr& yours,
                      const DiffFlags& flags, int lineEndMode) {
  const StrPtr* texts[3] = {&base, &theirs, &yours};
  for (int f = 0; f < 3; f++) {
    seq_[f] = std::make_unique<Sequence>(flags.kind);
    seq_[f]->LoadText(*texts[f]);
  }
  lineEndMode_ = lineEndMode;
  Start();
}

void Merge::Start() {
  static const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  static const char* const names[3] = {"df1", "df2", "df3"};
  for (int n = 0; n < 3; n++) {
    df_[n] = std::make_unique<DiffAnalysis>(seq_[pairs[n][0]].get(), seq_[pairs[n][1]].get(),
                                            false);
    walk_[n] = Walker{names[n], pairs[n][0], pairs[n][1], &df_[n]->Snakes(), 0,
                      df_[n]->Snakes()[0]};
    if (Debug()) {
      StrBuf dump;
      df_[n]->Dump(names[n], &dump);
      DebugTrace("%s", dump.Text());
    }
  }
  for (int& p : pos_) p = 0;
  pieces_.clear();
  for (int& c : regionCount_) c = 0;
  loaded_ = true;
  started_ = false;
  finished_ = false;
}

void Merge::SyncWalker(Walker* w) {
  const std::vector<Snake>& sn = *w->snakes;
  for (;;) {
    int pa = pos_[w->fa], pb = pos_[w->fb];
    bool last = w->i + 1 == sn.size();
    if (!last && (w->cur.u <= pa || w->cur.v <= pb)) {
      w->i++;
      w->cur = sn[w->i];
      continue;
    }
    int amt = std::max({pa - w->cur.x, pb - w->cur.y, 0});
    if (amt > 0) {
      w->cur.x += amt;
      w->cur.y += amt;
      if (Debug()) {
        int a[3] = {0, 0, 0};
        a[w->fa] = a[w->fb] = amt;
        DebugTrace("MMMM %s/%s adjustment %+d,%+d,%+d\n", kFileNames[w->fa],
                     kFileNames[w->fb], a[0], a[1], a[2]);
      }
    }
    assert(w->cur.x <= w->cur.u && w->cur.x >= pa && w->cur.y >= pb);
    return;
  }
}

bool Merge::AtEnd() const {
  for (int f = 0; f < 3; f++)
    if (pos_[f] < seq_[f]->Count()) return false;
  return true;
}

Merge::Step Merge::Look() {
  for (Walker& w : walk_) SyncWalker(&w);
  const Snake& d1 = walk_[0].cur;
  const Snake& d2 = walk_[1].cur;
  const Snake& d3 = walk_[2].cur;
  const int pB = pos_[0], pT = pos_[1], pY = pos_[2];
  int bits = (pT == d1.y) << 5 | (pB == d1.x) << 4 | (pY == d2.y) << 3 | (pB == d2.x) << 2 |
             (pT == d3.x) << 1 | (pY == d3.y);
  Dist d{d1.x - pB, d1.u - pB, d1.y - pT, d1.v - pT, d2.x - pB, d2.u - pB,
         d2.y - pY, d2.v - pY, d3.x - pT, d3.u - pT, d3.y - pY, d3.v - pY};
  Step s;
  s.table = kStateOf[bits];
  s.state = Refine(s.table, d);
  s.type = kTypeOf[(int)s.state];
  Advances(s.state, d, s.adv);
  for (int f = 0; f < 3; f++) assert(s.adv[f] >= 0 && pos_[f] + s.adv[f] <= seq_[f]->Count());
  if (!s.Advances() && !AtEnd()) {
    // No state applies here: take the smallest step to a snake boundary
    // in each file and call it a conflict, so the walk always moves.
    s.state = S::CONF;
    s.type = MergeRegion::conflict;
    const Snake* own[3][2] = {{&d1, &d2}, {&d1, &d3}, {&d2, &d3}};
    for (int f = 0; f < 3; f++) {
      int best = 0;
      for (int k = 0; k < 2; k++) {
        const Walker& w = walk_[own[f][k] == &d1 ? 0 : own[f][k] == &d2 ? 1 : 2];
        const Snake& sn = w.cur;
        int start = w.fa == f ? sn.x : sn.y, end = w.fa == f ? sn.u : sn.v;
        for (int b : {start - pos_[f], end - pos_[f]})
          if (b > 0 && (best == 0 || b < best)) best = b;
      }
      s.adv[f] = best;
    }
  }
  return s;
}

void Merge::Advance(const Step& s) {
  if (Debug()) DebugStep(s);
  for (int f = 0; f < 3; f++) pos_[f] += s.adv[f];
}

void Merge::DebugStep(const Step& s) {
  bool refined = s.table != s.state;
  DebugTrace("MMMM %s%s%s advancing %+d,%+d,%+d\n", MergeStateName(s.table),
               refined ? "->" : "", refined ? MergeStateName(s.state) : "", s.adv[0], s.adv[1],
               s.adv[2]);
}

void Merge::NextRegion() {
  assert(loaded_ && !finished_);
  started_ = true;
  if (AtEnd()) {
    finished_ = true;
    return;
  }
  int from[3] = {pos_[0], pos_[1], pos_[2]};
  Step first = Look();
  assert(first.Advances());
  Advance(first);
  MergeRegion type = first.type;
  if (type == MergeRegion::conflict) {
    // What the joined steps moved besides the first one.
    int joined[3] = {0, 0, 0};
    for (;;) {
      Step next = Look();
      if (!next.Advances() || !Joins(next.state)) break;
      if ((first.state == S::INS12 || first.state == S::INSX12 || first.state == S::INSY12) &&
          next.adv[0])
        break;
      Advance(next);
      for (int f = 0; f < 3; f++) joined[f] += next.adv[f];
    }
    // A theirs-only (yours-only) edit that looked like a conflict stays
    // one-sided when nothing joined moved base or the other side.
    if (first.state == S::EDITC1 && !joined[0] && !joined[2]) type = MergeRegion::theirs;
    if (first.state == S::EDITC2 && !joined[0] && !joined[1]) type = MergeRegion::yours;
  }
  Emit(type, from);
}

void Merge::Emit(MergeRegion type, const int* from) {
  regionCount_[(int)type]++;
  if (type != MergeRegion::common) pieces_.push_back(Piece{kSeparator, -1, 0, 0});
  for (int f = 0; f < 3; f++) {
    int tag = kTags[(int)type][f];
    if (!tag || pos_[f] == from[f]) continue;
    pieces_.push_back(Piece{tag, f, seq_[f]->Start(from[f]), seq_[f]->Start(pos_[f])});
  }
}

int Merge::Read(char* buf, int maxLength, int* length) {
  *length = 0;
  if (!loaded_) return 0;
  while (pieces_.empty()) {
    if (finished_) return 0;
    NextRegion();
  }
  Piece& p = pieces_.front();
  int tag = p.tag;
  if (p.file < 0) {
    pieces_.pop_front();
    return tag;
  }
  if (maxLength < 1) return tag;
  const char* src = seq_[p.file]->Data();
  int n = 0;
  if (lineEndMode_ == 0) {
    n = std::min(maxLength, p.to - p.from);
    std::memcpy(buf, src + p.from, n);
    p.from += n;
  } else {
    while (n < maxLength && p.from < p.to) {
      char c = src[p.from++];
      if (c == '\r') {
        if (lineEndMode_ == 1) c = '\n';
        else if (p.from < p.to && src[p.from] == '\n') continue;  // CR LF -> LF
      }
      buf[n++] = c;
    }
  }
  *length = n;
  if (p.from >= p.to) pieces_.pop_front();
  return tag;
}
