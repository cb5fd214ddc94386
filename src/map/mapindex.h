// MapIndex: finds the deciding line of a MapTable for a path on one side.
//
// The lines are grouped by their fixed prefix (case-folded unless the case
// mode is 0), the distinct prefixes sorted, and each prefix linked to the
// longest other prefix that is a prefix of it.  Every line that can match a
// path has a prefix that is a prefix of the path; all of those lie on the
// parent chain of the last sorted prefix not above the path, so a lookup is
// one binary search, a short walk up that chain, and full matches tried in
// falling sequence order until one succeeds.  The result is the same as
// testing every line from the latest down.
#pragma once

#include <string>
#include <vector>

#include "map/maphalf.h"

struct MapItem;

class MapIndex {
 public:
  MapIndex(const std::vector<const MapItem*>& items, int dir);

  // The matching line with the highest sequence number (exclusions
  // included), or null.  Fills params from that line's match.
  const MapItem* Find(const StrPtr& path, MapParams* params) const;

 private:
  struct Node {
    std::string key;
    int parent = -1;
    int maxSeq = -1;
    std::vector<const MapItem*> items;  // falling sequence numbers
  };
  std::vector<Node> nodes_;
  // The keys again, packed in one buffer for the binary search.
  std::string keyBytes_;
  std::vector<std::pair<int, int>> keySpans_;  // offset, length
  int dir_;
  bool fold_;
};
