/*
 * Builds and searches the per-side index of a map table's lines. The constructor folds each line's
 * fixed prefix into a key, sorts the keys as unsigned bytes, merges equal keys into one node, and
 * links each node to the longest earlier key that is its prefix. Find binary-searches the packed
 * keys for the last one not after the path, climbs parent links to a key that prefixes the path,
 * then tries that node's lines and its ancestors' lines in falling sequence order.
 */
#include "map/mapindex.h"

#include <algorithm>

#include "map/maptable.h"

namespace {

inline int Fold(int c, bool fold) { return fold ? StrPtr::FoldChar(c) : c; }

template <bool kFold>
int ComparePathBytes(const char* p, int pn, const char* k, int kn) {
  int n = pn < kn ? pn : kn;
  for (int i = 0; i < n; i++) {
    int a = (unsigned char)p[i], b = (unsigned char)k[i];
    // Only the path bytes are folded here, because the key bytes were stored already folded.
    if (kFold) a = StrPtr::FoldChar(a);
    if (a != b) return a - b;
  }
  // When the shared bytes are equal, the shorter text sorts first: "ab" against "abc" gives -1.
  return pn - kn;
}

// Lexicographic comparison of path (folded when asked) against a key that is
// already folded.
int ComparePathKey(const char* p, int pn, const std::string& key, bool fold) {
  int n = pn < (int)key.size() ? pn : (int)key.size();
  for (int i = 0; i < n; i++) {
    int a = Fold((unsigned char)p[i], fold), b = (unsigned char)key[i];
    if (a != b) return a - b;
  }
  return pn - (int)key.size();
}

bool KeyIsPrefixOf(const std::string& key, const char* p, int pn, bool fold) {
  // A key longer than the path cannot prefix it, and this check also keeps p[i] in range.
  if ((int)key.size() > pn) return false;
  for (size_t i = 0; i < key.size(); i++)
    if (Fold((unsigned char)p[i], fold) != (unsigned char)key[i]) return false;
  return true;
}

}  // namespace

MapIndex::MapIndex(const std::vector<const MapItem*>& items, int dir)
    : dir_(dir), fold_(StrPtr::CaseMode() != 0) {
  std::vector<std::pair<std::string, const MapItem*>> keyed;
  keyed.reserve(items.size());
  for (const MapItem* it : items) {
    const MapHalf& h = it->half[dir];
    std::string key;
    key.reserve(h.FixedLen());
    for (int i = 0; i < h.FixedLen(); i++) key.push_back((char)Fold((unsigned char)h.Tokens()[i].ch, fold_));
    keyed.emplace_back(std::move(key), it);
  }
  // Sorted as unsigned bytes, the order ComparePathKey uses for lookups.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return ComparePathKey(a.first.data(), (int)a.first.size(), b.first, false) < 0;
  });

  std::vector<int> stack;
  for (auto& [key, item] : keyed) {
    // Equal keys sit next to each other after sorting, so a repeated key adds its line to the last
    // node.
    if (nodes_.empty() || nodes_.back().key != key) {
      Node n;
      n.key = key;
      // The stack holds earlier keys that prefix one another. Entries that do not prefix this key
      // are popped, which leaves its nearest ancestor on top.
      while (!stack.empty() &&
             !KeyIsPrefixOf(nodes_[stack.back()].key, key.data(), (int)key.size(), false))
        stack.pop_back();
      n.parent = stack.empty() ? -1 : stack.back();
      nodes_.push_back(std::move(n));
      stack.push_back((int)nodes_.size() - 1);
    }
    Node& n = nodes_.back();
    n.items.push_back(item);
    if (item->seq > n.maxSeq) n.maxSeq = item->seq;
  }
  for (Node& n : nodes_) {
    // Falling sequence order lets Find stop at the first match within a node.
    std::sort(n.items.begin(), n.items.end(),
              [](const MapItem* a, const MapItem* b) { return a->seq > b->seq; });
    keySpans_.emplace_back((int)keyBytes_.size(), (int)n.key.size());
    keyBytes_ += n.key;
  }
}

const MapItem* MapIndex::Find(const StrPtr& path, MapParams* params) const {
  const char* p = path.Text();
  int pn = path.Length();
  // Last node whose key sorts at or before the path.
  int lo = 0, hi = (int)nodes_.size();
  const char* kb = keyBytes_.data();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const auto& [off, len] = keySpans_[mid];
    int c = fold_ ? ComparePathBytes<true>(p, pn, kb + off, len)
                  : ComparePathBytes<false>(p, pn, kb + off, len);
    // Equal keys also move lo past them. With keys "a", "ab", "b" and the path "abc", lo ends at
    // 2, so node 1 ("ab") is chosen.
    if (c >= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  int node = lo - 1;
  while (node >= 0 && !KeyIsPrefixOf(nodes_[node].key, p, pn, fold_)) node = nodes_[node].parent;

  const MapItem* best = nullptr;
  int bestSeq = -1;
  for (; node >= 0; node = nodes_[node].parent) {
    const Node& n = nodes_[node];
    // A node whose highest sequence cannot beat the current best is skipped entirely.
    if (n.maxSeq <= bestSeq) continue;
    for (const MapItem* it : n.items) {
      // The items are in falling order, so no later item in this node can win either.
      if (it->seq <= bestSeq) break;
      if (it->half[dir_].Match(path, params)) {
        best = it;
        bestSeq = it->seq;
        break;
      }
    }
  }
  return best;
}
