#include "map/mapcover.h"

#include <functional>

namespace {

// Walks the old half over the new one, old wildcards capturing runs of the
// new half's text; done() decides whether a complete capture is accepted.
// Lines with many wildcards can make the walk exponential, and the lines
// come from users' views: the walk takes at most kCoverSteps steps and
// then answers "not covered", which every caller takes as the safe answer
// (the line is kept).

using CoverDone = std::function<bool(const StrBuf* caps)>;

constexpr long kCoverSteps = 200000;

bool CoverWalk(const MapHalf& oh, const MapHalf& nh, int i, int j, StrBuf* caps,
               const CoverDone& done, long* steps) {
  if (++*steps > kCoverSteps) return false;
  const MapToken& o = oh.Tokens()[i];
  const MapToken* nt = nh.Tokens();
  if (o.kind == mtEOS) return nt[j].kind == mtEOS && done(caps);
  if (!MapIsWild(o.kind)) {
    const MapToken& n = nt[j];
    if (n.kind != o.kind || !MapCharEq(o.ch, n.ch)) return false;
    return CoverWalk(oh, nh, i + 1, j + 1, caps, done, steps);
  }
  StrBuf* cap = o.slot < kMapSlots ? &caps[o.slot] : nullptr;
  for (int k = j;; k++) {
    if (cap) cap->Set(nh.Text().Text() + nt[j].off, nt[k].off - nt[j].off);
    if (CoverWalk(oh, nh, i + 1, k, caps, done, steps)) return true;
    if (*steps > kCoverSteps) break;
    int kind = nt[k].kind;
    bool absorb = kind != mtEOS && (o.kind == mtDOTS || (kind != mtSLASH && kind != mtDOTS));
    if (!absorb) break;
  }
  if (cap) cap->Clear();
  return false;
}

}  // namespace

bool MapCovers(const MapHalf& oldH, const MapHalf& newH) {
  StrBuf caps[kMapSlots];
  long steps = 0;
  return CoverWalk(oldH, newH, 0, 0, caps, [](const StrBuf*) { return true; }, &steps);
}

bool MapNarrows(const MapHalf& oldL, const MapHalf& oldR, const MapHalf& l, const MapHalf& r,
                long long* used) {
  StrBuf caps[kMapSlots];
  StrBuf tmp;
  long steps = 0;
  bool narrows = CoverWalk(
      oldL, l, 0, 0, caps,
      [&](const StrBuf* c) {
        oldR.ExpandWith(c, &tmp);
        return tmp.CompareExact(r.Text()) == 0;
      },
      &steps);
  if (used) *used += steps;
  return narrows;
}

