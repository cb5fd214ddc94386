// DiffAnalysis: the shortest-edit-script search between two sequences, in
// its linear-space divide-and-conquer form, with a work budget.
//
// Result: an ordered list of snakes; snake {x, u, y, v} says that A[x..u)
// equals B[y..v) element by element.  The first snake starts at (0, 0) and
// the last ends at (|A|, |B|) (either may be empty); the gaps between
// consecutive snakes are the differences, and no gap is empty on both sides.
//
// Search: Split(range) looks for the middle snake of the range by extending
// forward and reverse furthest-reaching paths for D = 0, 1, ... up to maxD
// (comparing hashes only); when the budget runs out it takes the midpoint of
// the range instead.  The halves before and after the middle snake are
// split in turn.  Middle snakes are recorded in pieces, cut wherever two
// elements have equal hashes but are not Equal.  Finally every snake is slid
// forward over equal elements, so that a difference sits as late as equal
// text allows.
//
// Budget: N = (|A| + |B|) / 2; budget 100000000 (10000000 when `fast` or
// N >= 50000); maxD = budget / N, at most N, at least 42.
#pragma once

#include <vector>

#include "diff/sequence.h"

struct Snake {
  int x, u;  // A[x..u)
  int y, v;  // B[y..v)
};

class DiffAnalysis {
 public:
  DiffAnalysis(const Sequence* a, const Sequence* b, bool fast);
  DiffAnalysis(const DiffAnalysis&) = delete;
  DiffAnalysis& operator=(const DiffAnalysis&) = delete;

  const std::vector<Snake>& Snakes() const { return snakes_; }
  int MaxD() const { return maxD_; }
  // "x..u y..v" per snake, one per line (debug output).
  void Dump(const char* name, StrBuf* out) const;

 private:
  void Split(int x0, int y0, int x1, int y1);
  void FindMiddle(int x0, int y0, int x1, int y1, Snake* mid);
  void Record(const Snake& s);
  void Append(int x, int u, int y);
  void Slide();

  const Sequence* a_;
  const Sequence* b_;
  const uint32_t* ha_;
  const uint32_t* hb_;
  int maxD_ = 0;
  std::vector<int> fwd_;
  std::vector<int> rev_;
  std::vector<Snake> snakes_;
};
