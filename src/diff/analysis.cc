#include "diff/analysis.h"

#include <algorithm>
#include <cassert>

DiffAnalysis::DiffAnalysis(const Sequence* a, const Sequence* b, bool fast)
    : a_(a), b_(b), ha_(a->Hashes()), hb_(b->Hashes()) {
  int na = a->Count(), nb = b->Count();
  long long n = ((long long)na + nb) / 2;
  long long budget = (!fast && n < 50000) ? 100000000LL : 10000000LL;
  long long maxD = n > 0 ? budget / n : 0;
  if (maxD > n) maxD = n;
  if (maxD < 42) maxD = 42;
  maxD_ = (int)maxD;
  fwd_.assign(2 * (size_t)maxD_ + 3, -1);
  rev_.assign(2 * (size_t)maxD_ + 3, -1);

  if (na > 0 && nb > 0) Split(0, 0, na, nb);

  if (snakes_.empty() || snakes_.front().x != 0 || snakes_.front().y != 0)
    snakes_.insert(snakes_.begin(), Snake{0, 0, 0, 0});
  const Snake& last = snakes_.back();
  if (last.u != na || last.v != nb) snakes_.push_back(Snake{na, na, nb, nb});
  Slide();
#ifndef NDEBUG
  // The result's shape: from (0,0) to the ends, in order, each snake a
  // real match, no gap empty on both sides.
  assert(snakes_.front().x == 0 && snakes_.front().y == 0);
  assert(snakes_.back().u == na && snakes_.back().v == nb);
  for (size_t i = 0; i < snakes_.size(); i++) {
    const Snake& s = snakes_[i];
    assert(s.u - s.x == s.v - s.y && s.x <= s.u);
    for (int k = s.x; k < s.u; k++) assert(a_->Equal(k, *b_, s.y + (k - s.x)));
    if (i > 0) {
      const Snake& p = snakes_[i - 1];
      assert(p.u <= s.x && p.v <= s.y && (p.u < s.x || p.v < s.y));
    }
  }
#endif
}

void DiffAnalysis::Split(int x0, int y0, int x1, int y1) {
  // Iterative on the part after the middle snake, recursive before it, so
  // the stack depth follows the number of nested halvings only.
  for (;;) {
    Snake mid;
    FindMiddle(x0, y0, x1, y1, &mid);
    if (mid.x > x0 && mid.y > y0) Split(x0, y0, mid.x, mid.y);
    Record(mid);
    if (mid.u < x1 && mid.v < y1) {
      x0 = mid.u;
      y0 = mid.v;
      continue;
    }
    return;
  }
}

void DiffAnalysis::FindMiddle(int x0, int y0, int x1, int y1, Snake* mid) {
  const uint32_t* ha = ha_;
  const uint32_t* hb = hb_;

  // A run of equal elements at either end settles the range at once.
  int fx = x0, fy = y0;
  while (fx < x1 && fy < y1 && ha[fx] == hb[fy]) fx++, fy++;
  if (fx == x1 || fy == y1) {
    *mid = Snake{x0, fx, y0, fy};
    return;
  }
  int bx = x1, by = y1;
  while (bx > x0 && by > y0 && ha[bx - 1] == hb[by - 1]) bx--, by--;
  if (bx == x0 || by == y0) {
    *mid = Snake{bx, x1, by, y1};
    return;
  }

  // Box-relative search: forward paths from (0,0), reverse from (n,m),
  // diagonal k = x - y; rev_ holds distances back from the far corner.
  const int n = x1 - x0, m = y1 - y0;
  const int delta = n - m;
  const bool odd = (delta & 1) != 0;
  // A shortest script of length D is found by d = ceil(D / 2) <= the
  // rounded-up half of n + m.
  int limit = (int)std::min((long long)maxD_, ((long long)n + m + 1) / 2 + 1);
  const int off = limit + 1;
  int* V = fwd_.data();
  int* R = rev_.data();
  for (int i = 0; i <= 2 * limit + 2; i++) V[i] = R[i] = -1;
  V[off + 1] = 0;
  R[off + 1] = 0;
  // Diagonals that left the box are not extended again.
  int kfs = 0, kfe = 0, krs = 0, kre = 0;

  for (int d = 0; d < limit; d++) {
    for (int k = -d + kfs; k <= d - kfe; k += 2) {
      int x;
      if (k == -d || (k != d && V[off + k + 1] >= V[off + k - 1] + 1))
        x = V[off + k + 1];
      else
        x = V[off + k - 1] + 1;
      int y = x - k;
      int sx = x, sy = y;
      while (x < n && y < m && ha[x0 + x] == hb[y0 + y]) x++, y++;
      V[off + k] = x;
      if (x > n) {
        kfe += 2;
      } else if (y > m) {
        kfs += 2;
      } else if (odd) {
        int kr = delta - k;
        if (kr >= -limit && kr <= limit && R[off + kr] != -1 && x >= n - R[off + kr]) {
          *mid = Snake{x0 + sx, x0 + x, y0 + sy, y0 + y};
          return;
        }
      }
    }
    for (int k = -d + krs; k <= d - kre; k += 2) {
      int x;
      if (k == -d || (k != d && R[off + k + 1] >= R[off + k - 1] + 1))
        x = R[off + k + 1];
      else
        x = R[off + k - 1] + 1;
      int y = x - k;
      int sx = x, sy = y;
      while (x < n && y < m && ha[x1 - x - 1] == hb[y1 - y - 1]) x++, y++;
      R[off + k] = x;
      if (x > n) {
        kre += 2;
      } else if (y > m) {
        krs += 2;
      } else if (!odd) {
        int kf = delta - k;
        if (kf >= -limit && kf <= limit && V[off + kf] != -1 && V[off + kf] >= n - x) {
          *mid = Snake{x1 - x, x1 - sx, y1 - y, y1 - sy};
          return;
        }
      }
    }
  }

  // Over budget: cut at the midpoint and take whatever run of equal
  // elements passes through it.
  int mx = (x1 - x0) / 2 + x0, my = (y1 - y0) / 2 + y0;
  if (mx == x0 && my == y0) {
    // Only a 1x1 range can land here (never in practice: its search is
    // within budget); report no match so the range is a plain change.
    *mid = Snake{x1, x1, y0, y0};
    return;
  }
  int sx = mx, sy = my;
  while (sx > x0 && sy > y0 && ha[sx - 1] == hb[sy - 1]) sx--, sy--;
  int ex = mx, ey = my;
  while (ex < x1 && ey < y1 && ha[ex] == hb[ey]) ex++, ey++;
  *mid = Snake{sx, ex, sy, ey};
}

// Adds A[x..u) = B[y..) to the list, joining it to the previous snake when
// the two touch.
void DiffAnalysis::Append(int x, int u, int y) {
  if (u <= x) return;
  if (!snakes_.empty()) {
    Snake& p = snakes_.back();
    if (p.u == x && p.v == y) {
      p.v += u - p.u;
      p.u = u;
      return;
    }
  }
  snakes_.push_back(Snake{x, u, y, y + (u - x)});
}

// Hash matches that are not real matches become one-element changes.
void DiffAnalysis::Record(const Snake& s) {
  int start = s.x;
  for (int i = s.x; i < s.u; i++) {
    int j = s.y + (i - s.x);
    if (!a_->Equal(i, *b_, j)) {
      Append(start, i, s.y + (start - s.x));
      start = i + 1;
    }
  }
  Append(start, s.u, s.y + (start - s.x));
}

void DiffAnalysis::Slide() {
  const int na = a_->Count(), nb = b_->Count();
  size_t out = 0;
  // Compact in place: snakes_[0..out) are final.
  for (size_t i = 0; i < snakes_.size(); i++) {
    if (out == 0) {
      snakes_[out++] = snakes_[i];
      continue;
    }
    Snake& s = snakes_[out - 1];
    Snake t = snakes_[i];
    bool trailing = i + 1 == snakes_.size();
    bool dropped = false;
    while (s.u < na && s.v < nb && a_->Equal(s.u, *b_, s.v)) {
      s.u++;
      s.v++;
      if (s.u > t.x || s.v > t.y) {
        t.x++;
        t.y++;
        if (t.x >= t.u && !trailing) {
          dropped = true;
          break;
        }
      }
    }
    if (!dropped) {
      snakes_[out++] = t;
    } else {
      // t vanished: s goes on sliding toward the snake after it.
      // Re-run this pair against the following snake.
      continue;
    }
  }
  snakes_.resize(out);
  // Sliding may close a gap on both sides; such neighbours are one snake.
  out = 0;
  for (size_t i = 0; i < snakes_.size(); i++) {
    if (out > 0 && snakes_[out - 1].u == snakes_[i].x && snakes_[out - 1].v == snakes_[i].y) {
      snakes_[out - 1].u = snakes_[i].u;
      snakes_[out - 1].v = snakes_[i].v;
      continue;
    }
    snakes_[out++] = snakes_[i];
  }
  snakes_.resize(out);
}

void DiffAnalysis::Dump(const char* name, StrBuf* out) const {
  for (const Snake& s : snakes_) {
    out->Append(name).Append(" ");
    out->AppendInt(s.x).Append("..").AppendInt(s.u).Append(" ");
    out->AppendInt(s.y).Append("..").AppendInt(s.v).Append("\n");
  }
}
