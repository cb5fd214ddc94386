// MapJoinWalk: enumerates every way two map halves can describe the same
// names, giving each wildcard of both halves a capture (a text that may
// itself hold wildcards).
//
// The walk runs over both token arrays in one of three states:
//   0  neither side has an open wildcard
//   1  a wildcard of half a is absorbing tokens of half b
//   2  a wildcard of half b is absorbing tokens of half a
// Literal against literal must be equal (case mode as for matching).  A
// wildcard against literals first captures nothing, then (state 1 or 2)
// one more of the other side's tokens at a time; "*" and "%%d" never absorb
// "/" and never "...".  Where two wildcards meet, a new wildcard is written
// into both captures ("..." when both are "...", otherwise a marker byte
// and the meeting's number, named by MapNameMeetings once the output line
// is built), and the walk goes on three ways: after both,
// with a's wildcard continuing past b's, and with b's continuing past a's.
// Every way that reaches the end of both halves is one result.
//
// The walk can take a number of steps exponential in the wildcards (a
// pattern such as "*a*a*a..." against a long run of "a"s that ends
// differently), and the patterns come from users' views and arguments: the
// steps of all runs of one walker are counted, and past the step limit the
// run stops and Exhausted() is true.
#pragma once

#include <functional>

#include "map/maphalf.h"

// Marks a wildcard made where two wildcards met (followed by its number).
constexpr char kMeetingMark = '\x01';
constexpr int kMaxMeetings = 200;
// Steps of the walk, and of the covering checks that prune its results,
// allowed to one join (or disambiguation) of two maps: a fixed allowance
// (a second or two of work, far beyond what real views take) or, for
// large maps, an average per pair of lines, whichever is more.  Either way
// the time of a join stays in proportion to the sizes of its maps.
constexpr long long kMapJoinSteps = 1LL << 26;
constexpr long long kMapJoinStepsPerPair = 64;
inline long long MapJoinStepLimit(long long pairs) {
  return pairs * kMapJoinStepsPerPair > kMapJoinSteps ? pairs * kMapJoinStepsPerPair
                                                      : kMapJoinSteps;
}

// Names the marked wildcards of one output line.  Up to ten are positional,
// %%1 to %%9 then %%0 in order of first appearance (left side first); past
// ten, the rest are written "*", which pair up by position, so they are
// chosen among those standing in the same order on both sides (a longest
// common order).  False when the line cannot be written down that way: more
// than twenty, or too few in a common order.
bool MapNameMeetings(StrBuf* left, StrBuf* right);

class MapJoinWalk {
 public:
  // Called with the captures per slot of a and of b; return false to stop.
  using Emit = std::function<bool(const StrBuf* capA, const StrBuf* capB)>;

  // Runs the walk; returns false when an emit asked to stop or the step
  // limit was passed.
  bool Run(const MapHalf& a, const MapHalf& b, const Emit& emit);
  void SetStepLimit(long long steps) { stepLimit_ = steps; }
  bool Exhausted() const { return exhausted_; }
  long long Steps() const { return steps_; }

 private:
  void Walk(int i, int j, int state, int n);
  void Both(int i, int j, int n);
  StrBuf& CapA(int slot) { return slot < kMapSlots ? capA_[slot] : spare_; }
  StrBuf& CapB(int slot) { return slot < kMapSlots ? capB_[slot] : spare_; }

  const MapToken* a_ = nullptr;
  const MapToken* b_ = nullptr;
  const Emit* emit_ = nullptr;
  bool stopped_ = false;
  bool exhausted_ = false;
  long long steps_ = 0;
  long long stepLimit_ = kMapJoinSteps;
  StrBuf capA_[kMapSlots];
  StrBuf capB_[kMapSlots];
  StrBuf spare_;
};
