// Tree algorithms shared by the main tree and the free-page tree: search,
// stepping, insertion with node splits (the root never moves), removal with
// node merges, and overflow chains.
#include <cassert>
#include <cstdio>
#include <cstring>

#include "btree/btformat.h"
#include "btree/btfree.h"
#include "btree/btnode.h"
#include "btree/btree.h"
#include "btree/msgbtree.h"
#include "support/debug.h"

using namespace btfmt;

namespace {

// A descent that passes this many levels is taken as a cycle of child pointers and reported as
// corruption rather than followed forever.
constexpr int kMaxDepth = 48;  // deeper than any real tree: a cycle

// Pins a page for a scope.
class Pin {
 public:
  // Takes over one pin the caller already holds on p, as returned by FetchNode, Get or Fresh; a
  // null page is allowed and then nothing is released.
  Pin(BTPageCache* c, BTPage* p) : c_(c), p_(p) {}
  // Releases exactly the one pin taken over, on every path out of the scope, including the early
  // error returns.
  ~Pin() { if (p_) c_->Release(p_); }
  // Copying would release the same pin twice, so copies are refused.
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  BTPage* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  BTPageCache* c_;
  BTPage* p_;
};

}  // namespace

// Returns the page pinned (the caller releases it), checked once per cache load. It returns null
// either with an error in e, or with *empty set when a reader finds the main tree's root absent.
BTPage* BTree::FetchNode(const Ctx& c, uint32_t pgno, bool isRoot, bool* empty, Error* e) {
  *empty = false;
  // Page 0 is never a node, and when hdr_[4] is nonzero it bounds every page number a tree may
  // use.
  if (pgno < 1 || (hdr_[4] && pgno > hdr_[4])) {
    MarkCorrupt(e);
    return nullptr;
  }
  bool missing = false;
  BTPage* p = cache_->Get(pgno, &missing, e);
  if (!p) {
    // Get failed for a reason other than the file being too short: its error is already in e.
    if (!missing) return nullptr;
    // The main tree's root lies past the end of the file, so no page was ever written for it.
    if (isRoot && c.main) {
      // Without the write lock nothing may be created: the caller sees an empty tree.
      if (lockMode_ != BT_LOCK_WRITE) {
        *empty = true;
        return nullptr;
      }
      // A writer materializes the root as an empty leaf in the cache; it is marked checked because
      // there is nothing on disk to validate.
      p = cache_->Fresh(pgno, e);
      if (!p) return nullptr;
      BTNode(p->data, pageSize_).Init(pgno, c.treeid, kLeaf);
      p->checked = true;
      return p;
    }
    MarkCorrupt(e);  // the file ends before a page the tree uses
    return nullptr;
  }
  // Validation runs only on the first fetch after the page is read, and the checked flag skips it
  // afterwards.
  if (!p->checked) {
    BTNode n(p->data, pageSize_);
    const char* why = "";
    bool ok = n.Pgno() == pgno && n.Valid(&why);
    if (ok && n.TreeId() != c.treeid) {
      // A node stamped with tree id zero is taken as belonging to this tree, and its id is set in
      // the cached page.
      if (n.TreeId() == 0) n.SetTreeId(c.treeid);  // older files
      else ok = false;
    }
    if (!ok) {
      // The pin is dropped here because the caller receives null and has nothing to release.
      cache_->Release(p);
      MarkCorrupt(e);
      return nullptr;
    }
    p->checked = true;
  }
  return p;
}

// Returns 1 when the key is present, 0 when absent and -1 on error. Each frame of path holds a
// page and an index. On 0, the last frame is the leaf slot where the key belongs: the first key
// greater than it, or Count() when it is past every key.
int BTree::Search(const Ctx& c, const char* key, int klen, TreePath* path, Error* e) {
  path->clear();
  uint32_t pg = RootOf(c);
  // No root means no tree, so the path stays empty; Insert treats that empty path as a failure.
  if (!pg) return 0;
  // Keys arriving in order (a load) land past the last key of every node
  // on the way: when the previous search of the main tree did, each node's
  // last key is tried before its binary search.
  bool tryLast = c.main && lastWasAppend_;
  // append stays true only while every internal node on the way picks its last child.
  bool append = true;
  // The flag is cleared first, so any error return below leaves it false.
  if (c.main) lastWasAppend_ = false;
  for (int depth = 0;; depth++) {
    if (depth > kMaxDepth) {
      MarkCorrupt(e);
      return -1;
    }
    bool empty;
    Pin pin(cache_.get(), FetchNode(c, pg, depth == 0, &empty, e));
    // A reader facing an absent root gets "not found" with an empty path.
    if (!pin) return empty ? 0 : -1;
    BTNode n(pin.get()->data, pageSize_);
    int cnt = n.Count();
    if (n.IsInternal()) {
      // An internal node with no entries has no child to descend to.
      if (cnt == 0) {
        MarkCorrupt(e);
        return -1;
      }
      // Entry 0 of an internal node carries no key, so the binary search covers entries 1 to
      // cnt-1. ans keeps the last entry whose key is not above the search key. For separators "m"
      // (1) and "t" (2), key "p" gives ans = 1, and any key below "m" gives ans = 0.
      int lo = 1, hi = cnt - 1, ans = 0;
      // When the key is at or past the last separator, the last child is chosen directly, and
      // setting lo past hi skips the binary search.
      if (tryLast && cnt > 1 &&
          c.order->Compare(key, klen, n.Key(cnt - 1), (int)n.KeySize(cnt - 1)) >= 0) {
        ans = cnt - 1;
        lo = hi + 1;
      }
      while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (c.order->Compare(key, klen, n.Key(mid), (int)n.KeySize(mid)) >= 0) {
          ans = mid;
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
      if (ans != cnt - 1) append = false;
      path->push_back({pg, ans});
      uint32_t child = n.Child(ans);
      // Page numbers 0 and 1 are never children. A child equal to the root or to the node itself
      // would make a cycle.
      if (child <= 1 || child == RootOf(c) || child == pg) {
        MarkCorrupt(e);
        return -1;
      }
      pg = child;
      continue;
    }
    // This finds the lower bound: the first entry whose key is not below the search key, or cnt
    // when every key is below it.
    int lo = 0, hi = cnt;
    // The test is strict, so a key equal to the last one still goes through the binary search and
    // is found there.
    if (tryLast && cnt > 0 &&
        c.order->Compare(key, klen, n.Key(cnt - 1), (int)n.KeySize(cnt - 1)) > 0)
      lo = cnt;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (c.order->Compare(key, klen, n.Key(mid), (int)n.KeySize(mid)) > 0) lo = mid + 1;
      else hi = mid;
    }
    bool found =
        lo < cnt && c.order->Compare(key, klen, n.Key(lo), (int)n.KeySize(lo)) == 0;
    path->push_back({pg, lo});
    // The next search of the main tree tries last keys first only if this key fell past the end of
    // the rightmost leaf reached through last children.
    if (c.main) lastWasAppend_ = append && lo == cnt;
    return found ? 1 : 0;
  }
}

// Moves path to a valid leaf entry at or after its current position. It returns true there, and
// false at the end of the tree (path emptied) or on error (path cleared, error in e). An index
// past a node's end climbs to the next sibling subtree. An internal frame then descends along
// first children. An empty leaf met on the way is climbed out of again, which the guard bounds.
bool BTree::Settle(const Ctx& c, TreePath* path, Error* e) {
  for (int guard = 0; !path->empty(); guard++) {
    if (guard > 1 << 20) {
      MarkCorrupt(e);
      return false;
    }
    bool empty;
    {
      Frame& f = path->back();
      Pin pin(cache_.get(), FetchNode(c, f.pgno, path->size() == 1, &empty, e));
      if (!pin) {
        path->clear();
        return false;
      }
      BTNode n(pin.get()->data, pageSize_);
      if (f.idx < n.Count()) {
        // An internal frame with a valid index falls through to the descent below.
        if (n.IsLeaf()) return true;
      } else {
        // Climb to the first ancestor with a later child.
        path->pop_back();
        while (!path->empty()) {
          Frame& pf = path->back();
          Pin pp(cache_.get(), FetchNode(c, pf.pgno, path->size() == 1, &empty, e));
          if (!pp) {
            path->clear();
            return false;
          }
          if (pf.idx + 1 < BTNode(pp.get()->data, pageSize_).Count()) {
            pf.idx++;
            break;
          }
          path->pop_back();
        }
        // Climbing ran past the last child of the root: this is the end of the tree, not an error.
        if (path->empty()) return false;
      }
    }
    // Descend to the leftmost leaf under the current internal frame.
    for (;;) {
      Frame f = path->back();
      Pin pin(cache_.get(), FetchNode(c, f.pgno, path->size() == 1, &empty, e));
      if (!pin) {
        path->clear();
        return false;
      }
      BTNode n(pin.get()->data, pageSize_);
      if (n.IsLeaf()) break;
      if (path->size() > kMaxDepth) {
        MarkCorrupt(e);
        path->clear();
        return false;
      }
      uint32_t child = n.Child(f.idx);
      if (child <= 1 || child == RootOf(c)) {
        MarkCorrupt(e);
        path->clear();
        return false;
      }
      // A new frame at index 0 makes the outer loop accept the leaf if it has entries, or climb
      // out of it if it is empty.
      path->push_back({child, 0});
    }
  }
  return false;
}

// Returns 1 with path at the smallest entry, 0 for an empty tree and -1 on error.
int BTree::First(const Ctx& c, TreePath* path, Error* e) {
  path->clear();
  uint32_t root = RootOf(c);
  if (!root) return 0;
  path->push_back({root, 0});
  bool empty;
  {
    Pin pin(cache_.get(), FetchNode(c, root, true, &empty, e));
    if (!pin) {
      path->clear();
      return empty ? 0 : -1;
    }
    BTNode n(pin.get()->data, pageSize_);
    if (n.IsInternal()) {
      // Settle descends from an internal frame whose index is valid.
      if (n.Count() == 0) {
        MarkCorrupt(e);
        path->clear();
        return -1;
      }
    }
  }
  if (Settle(c, path, e)) return 1;
  // Settle reports the end of the tree and an error alike as false, so e tells them apart.
  return e->Test() ? -1 : 0;
}

// False means the end of the tree or an error, and callers must test e to tell which. The path is
// left empty in either case.
bool BTree::Advance(const Ctx& c, TreePath* path, Error* e) {
  if (path->empty()) return false;
  path->back().idx++;
  return Settle(c, path, e);
}

// Returns 1 with path at the previous entry, 0 when none precedes it (or the tree is empty) and -1
// on error. An index of -1 in a new frame means "the last entry or child".
int BTree::Retreat(const Ctx& c, TreePath* path, Error* e) {
  // Climb while the frame is at its first entry (or child), step back one,
  // then descend along last children to the last entry of a leaf; an empty
  // leaf on the way (only a root can be one) is climbed out of again.
  for (int guard = 0;; guard++) {
    if (guard > 1 << 20) {
      MarkCorrupt(e);
      path->clear();
      return -1;
    }
    while (!path->empty() && path->back().idx <= 0) path->pop_back();
    if (path->empty()) return 0;
    path->back().idx--;
    for (;;) {
      Frame& f = path->back();
      bool empty;
      Pin pin(cache_.get(), FetchNode(c, f.pgno, path->size() == 1, &empty, e));
      if (!pin) {
        path->clear();
        return empty ? 0 : -1;
      }
      BTNode n(pin.get()->data, pageSize_);
      int cnt = n.Count();
      // This turns the -1 of a freshly pushed frame into the last index. For example, a leaf of 5
      // entries gets index 4.
      if (f.idx < 0 || f.idx >= cnt) f.idx = cnt - 1;  // a new frame, or past the end
      if (n.IsLeaf()) {
        if (cnt > 0) return 1;
        // An empty leaf is given index 0 so that the climb at the loop's top pops it.
        f.idx = 0;
        break;  // climb again
      }
      if (cnt == 0 || path->size() > kMaxDepth) {
        MarkCorrupt(e);
        path->clear();
        return -1;
      }
      uint32_t child = n.Child(f.idx);
      if (child <= 1 || child == RootOf(c) || child == f.pgno) {
        MarkCorrupt(e);
        path->clear();
        return -1;
      }
      path->push_back({child, -1});
    }
  }
}

// Reads a value of len bytes from the chain starting at first. Each page carries per bytes after
// its node header, and the pages are linked by NextPg. With len = 2*per + 1 there are 3 pages, and
// the last adds 1 byte. On failure data keeps the chunks read so far.
bool BTree::ReadOverflow(uint32_t first, uint32_t len, StrBuf* data, Error* e) {
  data->Clear();
  int per = pageSize_ - kNodeHeader;
  uint32_t end = PageLimit(e);
  uint64_t pages = ((uint64_t)len + per - 1) / per;
  // A chain needing more pages than the file holds has a damaged length. Refusing it here bounds
  // both the loop and the Reserve.
  if (pages > end) {
    MarkCorrupt(e);
    return false;
  }
  data->Reserve((int)len);
  uint32_t pg = first;
  uint32_t left = len;
  for (uint64_t i = 0; i < pages; i++) {
    if (pg <= 1 || pg > end) {
      MarkCorrupt(e);
      return false;
    }
    bool missing;
    Pin pin(cache_.get(), cache_->Get(pg, &missing, e));
    if (!pin) {
      // A page past the file's end is corruption; any other failure has already set e.
      if (missing) MarkCorrupt(e);
      return false;
    }
    BTNode n(pin.get()->data, pageSize_);
    // Each chain page must name itself, be an overflow page and not be freed, or the chain has
    // been damaged or reused.
    if (n.Pgno() != pg || n.Kind() != kOverflow || n.IsFreed()) {
      MarkCorrupt(e);
      return false;
    }
    uint32_t chunk = left < (uint32_t)per ? left : (uint32_t)per;
    data->Append(pin.get()->data + kNodeHeader, (int)chunk);
    left -= chunk;
    pg = n.NextPg();
  }
  return true;
}

// A null key or data is skipped. Tagged data is read from its overflow chain; inline data is
// DataWord bytes long.
bool BTree::ReadLeafEntry(const char* page, int i, StrBuf* key, StrBuf* data, Error* e) {
  BTNode n(const_cast<char*>(page), pageSize_);
  if (key) key->Set(n.Key(i), (int)n.KeySize(i));
  if (!data) return true;
  if (n.IsTagged(i)) {
    BTOFDataTag tag;
    tag.Load(n.Data(i), kTagSize);
    return ReadOverflow(tag.First(), tag.Length(), data, e);
  }
  data->Set(n.Data(i), (int)n.DataWord(i));
  return true;
}

bool BTree::ReadEntry(const Ctx& c, const TreePath& path, StrBuf* key, StrBuf* data, Error* e) {
  if (path.empty()) return false;
  bool empty;
  BTPage* p = FetchNode(c, path.back().pgno,
                        path.size() == 1, &empty, e);
  if (!p) return false;
  Pin pin(cache_.get(), p);
  BTNode n(p->data, pageSize_);
  // A path that does not end on a leaf entry was not produced by Search, Settle or Retreat: this
  // is misuse, not a damaged file.
  if (!n.IsLeaf() || path.back().idx >= n.Count()) {
    Fail(MsgBtree::SystemFailure, e);
    return false;
  }
  return ReadLeafEntry(p->data, path.back().idx, key, data, e);
}

// Overwrites the data bytes in place, so it is allowed only for inline data of exactly the same
// length. Anything else must go through Insert. stamp_ advances as it does for every change.
bool BTree::ReplaceInPlace(const Ctx& c, const TreePath& path, const char* data, int dlen, Error* e) {
  bool empty;
  Pin pin(cache_.get(), FetchNode(c, path.back().pgno, path.size() == 1, &empty, e));
  if (!pin) return false;
  BTNode n(pin.get()->data, pageSize_);
  int i = path.back().idx;
  if (i >= n.Count() || n.IsTagged(i) || (int)n.DataWord(i) != dlen) {
    Fail(MsgBtree::SystemFailure, e);
    return false;
  }
  std::memcpy(const_cast<char*>(n.Data(i)), data, (size_t)dlen);
  cache_->MarkDirty(pin.get());
  stamp_++;
  return true;
}

// Returns the first page of a new chain holding dlen bytes, or 0 on failure. dlen = 0 allocates
// nothing and also returns 0. The previous page stays pinned until its NextPg names the next one,
// which is then dirtied and released.
uint32_t BTree::WriteOverflow(const char* data, int dlen, Error* e) {
  int per = pageSize_ - kNodeHeader;
  uint32_t first = 0;
  BTPage* prev = nullptr;
  for (int off = 0; off < dlen; off += per) {
    uint32_t pg = Alloc(main_, e);
    BTPage* p = pg ? cache_->Fresh(pg, e) : nullptr;
    if (!p) {
      if (prev) cache_->Release(prev);
      // The cause goes into e first, so that OverflowWrite sits above it.
      if (!e->Test()) Fail(MsgBtree::SystemFailure, e);
      DebugTrace("insert - Unable to write overflow data to disk\n");
      e->Set(MsgBtree::OverflowWrite);
      return 0;
    }
    BTNode n(p->data, pageSize_);
    n.Init(pg, main_.treeid, kOverflow);
    int chunk = dlen - off < per ? dlen - off : per;
    std::memcpy(p->data + kNodeHeader, data + off, (size_t)chunk);
    if (prev) {
      BTNode(prev->data, pageSize_).SetNextPg(pg);
      cache_->MarkDirty(prev);
      cache_->Release(prev);
    } else {
      first = pg;
    }
    prev = p;
  }
  if (prev) cache_->Release(prev);
  return first;
}

// Frees every page of the chain as ReadOverflow would walk it, checking each page the same way, so
// a damaged chain stops the walk before a wrong page is freed.
bool BTree::FreeOverflow(uint32_t first, uint32_t len, Error* e) {
  // A chain page that cannot be released (damaged, or refused by the free
  // space) fails the change, the diagnostic above the cause in the error.
  auto cannot = [&]() {
    DebugTrace("Can't rewrite overflow page\n");
    if (!e->Test()) MarkCorrupt(e);
    e->Set(MsgBtree::OverflowRewrite);
    return false;
  };
  int per = pageSize_ - kNodeHeader;
  uint64_t pages = ((uint64_t)len + per - 1) / per;
  uint32_t end = PageLimit(e);
  if (pages > end) return cannot();
  uint32_t pg = first;
  for (uint64_t i = 0; i < pages; i++) {
    if (pg <= 1 || pg > end) return cannot();
    bool missing;
    BTPage* p = cache_->Get(pg, &missing, e);
    if (!p) return cannot();
    BTNode n(p->data, pageSize_);
    // The link is read while the page is still pinned, before it is released and handed to Free.
    uint32_t next = n.NextPg();
    bool ok = n.Pgno() == pg && n.Kind() == kOverflow && !n.IsFreed();
    cache_->Release(p);
    if (!ok || !Free(main_, pg, e)) return cannot();
    pg = next;
  }
  return true;
}

// Returns BT_OK for a new key, BT_REPLACED when an existing entry was replaced, and BT_ERROR
// otherwise. A replacement removes the old entry and frees its chain without rebalancing, because
// the new entry goes straight back into the same slot.
BTResult BTree::Insert(const Ctx& c, const char* key, int klen, const char* data, int dlen,
                  Error* e) {
  TreePath path;
  int r = Search(c, key, klen, &path, e);
  if (r < 0) return BT_ERROR;
  // Search leaves the path empty only when there is no root, so there is no leaf to insert into.
  if (path.empty()) {
    Fail(MsgBtree::SystemFailure, e);
    DebugTrace("insert - Inserting into unspecified location\n");
    return BT_ERROR;
  }
  stamp_++;
  BTResult result = BT_OK;
  if (r == 1) {
    // Replace: drop the old entry (and its chain), then insert anew.
    bool empty;
    BTPage* p = FetchNode(c, path.back().pgno, path.size() == 1, &empty, e);
    if (!p) {
      DebugTrace("insert - remove for replace failed\n");
      return BT_ERROR;
    }
    BTNode n(p->data, pageSize_);
    int i = path.back().idx;
    bool tagged = n.IsTagged(i);
    BTOFDataTag tag;
    if (tagged) tag.Load(n.Data(i), kTagSize);
    n.RemoveAt(i, scratch_.data());
    cache_->MarkDirty(p);
    cache_->Release(p);
    // The old entry is already gone from its page when the chain is freed, so a failure here
    // returns BT_ERROR with the old value removed.
    if (tagged && !FreeOverflow(tag.First(), tag.Length(), e)) {
      DebugTrace("insert - remove for replace failed\n");
      return BT_ERROR;
    }
    result = BT_REPLACED;
  }
  if (PutEntry(c, &path, key, klen, data, dlen, e) != BT_OK) return BT_ERROR;
  return result;
}

// Chooses between inline data and an overflow chain, then hands the built entry to InsertAt at the
// slot Search found. The main tree keeps reserve_ percent of each page free: a 4096-byte page with
// reserve_ at 10 keeps 409 bytes.
BTResult BTree::PutEntry(const Ctx& c, TreePath* path, const char* key, int klen, const char* data,
                    int dlen, Error* e) {
  int freeSpace;
  {
    bool empty;
    Pin pin(cache_.get(), FetchNode(c, path->back().pgno, path->size() == 1, &empty, e));
    if (!pin) return BT_ERROR;
    freeSpace = BTNode(pin.get()->data, pageSize_).FreeSpace();
  }
  int reserve = c.main ? pageSize_ * reserve_ / 100 : 0;
  int room = freeSpace - reserve;
  int m = MaxInline(pageSize_);
  bool inlineOk = klen + dlen <= m;
  // This adds the same 2 bytes per entry that InsertAt and Split add to each rounded entry size.
  int needInline = BTNode::EntryBytes(klen, dlen) + 2;
  bool tagged;
  // Inline data that does not fit now stays inline when it is under a quarter of MaxInline, since
  // a split will make room. With a MaxInline of 1000, 200 bytes stay inline while 300 bytes go to
  // a chain.
  if (inlineOk && needInline <= room) tagged = false;       // fits as is
  else if (inlineOk && dlen < m / 4) tagged = false;        // split for it
  else tagged = true;                                       // data to a chain

  std::vector<char> ent((size_t)(kEntHeader + klen + (tagged ? kTagSize : dlen)));
  int elen;
  if (tagged) {
    // Only the main tree may store data in a chain, since WriteOverflow allocates from main_.
    if (!c.main) {
      Fail(MsgBtree::SystemFailure, e);
      return BT_ERROR;
    }
    uint32_t first = WriteOverflow(data, dlen, e);
    // Empty data writes no chain and leaves first at 0, which is not a failure.
    if (!first && dlen) return BT_ERROR;
    char tag[kTagSize];
    BTOFDataTag(first, (uint32_t)dlen).CopyOut(tag);
    elen = BTNode::BuildLeaf(ent.data(), key, klen, tag, kTagSize, true);
  } else {
    elen = BTNode::BuildLeaf(ent.data(), key, klen, data, dlen, false);
  }
  int level = (int)path->size() - 1;
  if (!InsertAt(c, path, level, ent.data(), elen, path->back().idx, reserve, e)) {
    if (!e->Test()) Fail(MsgBtree::SystemFailure, e);
    DebugTrace("insert - Unable to add entry to tree\n");
    return BT_ERROR;
  }
  return BT_OK;
}

// Inserts ent at slot idx of the node at path level. When it does not fit, a root is first emptied
// into a new child (SplitRoot). The node then either splits, or gives way to a new page for keys
// arriving in order. The resulting separator and right page are inserted one level up by
// recursion, with no reserve kept in internal nodes.
bool BTree::InsertAt(const Ctx& c, TreePath* path, int level, const char* ent, int elen,
                     int idx, int reserve, Error* e) {
  assert(level >= 0 && level < (int)path->size());
  bool inorder = false;
  {
    bool empty;
    uint32_t pg = (*path)[level].pgno;
    BTPage* p = FetchNode(c, pg, level == 0, &empty, e);
    if (!p) return false;
    Pin pin(cache_.get(), p);
    BTNode n(p->data, pageSize_);
    if (Round4(elen) + 2 <= n.FreeSpace() - reserve) {
      // A false return with no error in e gets SystemFailure from PutEntry.
      if (!n.InsertRaw(idx, ent, elen)) return false;
      cache_->MarkDirty(p);
      if (n.IsLeaf() && c.main) {
        // Records where the last main-tree leaf insert landed, which the in-order test below
        // compares against.
        seqPg_ = pg;
        seqIdx_ = idx;
      }
      return true;
    }
    // Keys arriving in order at the end of a full leaf (the previous insert
    // went to its last place) start a page of their own instead of
    // splitting it, so that loads in key order fill their pages.
    inorder = c.main && n.IsLeaf() && idx == n.Count() && n.Count() > 0 &&
              seqPg_ == pg && seqIdx_ == idx - 1;
  }
  // The root never moves: its contents go down one level, and the node to split becomes level 1.
  if (level == 0) {
    if (!SplitRoot(c, path, e)) {
      DebugTrace("insert - Problem converting root\n");
      return false;
    }
    level = 1;
  }
  StrBuf sep;
  uint32_t right = 0;
  if (inorder) {
    if (!AddInorderPage(c, ent, elen, &sep, &right, e)) {
      DebugTrace("insert - Unable to add inorder entry to tree\n");
      return false;
    }
  } else if (!Split(c, path, level, ent, elen, idx, &sep, &right, e)) {
    DebugTrace("insert - failed split\n");
    return false;
  }
  std::vector<char> ient((size_t)(kEntHeader + sep.Length()));
  int ilen = BTNode::BuildInternal(ient.data(), sep.Text(), sep.Length(), right);
  // The new right page goes just after the child that overflowed, so it takes the parent slot
  // after that child's index.
  return InsertAt(c, path, level - 1, ient.data(), ilen, (*path)[level - 1].idx + 1, 0, e);
}

// Makes a leaf holding only ent. Its key becomes the separator, and the page becomes the new
// target for the in-order test.
bool BTree::AddInorderPage(const Ctx& c, const char* ent, int elen, StrBuf* sep,
                           uint32_t* right, Error* e) {
  // The new page cannot be had or written: the diagnostic goes above the
  // cause in the error.
  auto cannot = [&]() {
    if (!e->Test()) Fail(MsgBtree::SystemFailure, e);
    DebugTrace("insert - Unable to inorder split\n");
    e->Set(MsgBtree::InorderSplit);
    return false;
  };
  uint32_t rpg = Alloc(c, e);
  if (!rpg) return cannot();
  Pin rp(cache_.get(), cache_->Fresh(rpg, e));
  if (!rp) return cannot();
  BTNode rn(rp.get()->data, pageSize_);
  rn.Init(rpg, c.treeid, kLeaf);
  rp.get()->checked = true;
  // A false return with no error in e gets SystemFailure from PutEntry.
  if (!rn.InsertRaw(0, ent, elen)) return false;
  sep->Set(ent + kEntHeader, (int)Get32(ent + kEntKeySize));
  *right = rpg;
  seqPg_ = rpg;
  seqIdx_ = 0;
  return true;
}

// The root stays in place: its contents move to a new page and the root
// becomes an internal node over that page alone, ready to take the split's
// separator.
bool BTree::SplitRoot(const Ctx& c, TreePath* path, Error* e) {
  uint32_t root = (*path)[0].pgno;
  uint32_t np = Alloc(c, e);
  if (!np) {
    if (!e->Test()) Fail(MsgBtree::SystemFailure, e);
    return false;
  }
  bool empty;
  Pin rp(cache_.get(), FetchNode(c, root, true, &empty, e));
  if (!rp) return false;
  Pin fp(cache_.get(), cache_->Fresh(np, e));
  if (!fp) return false;
  // The whole root image moves to the new page; only its own page number and tree id are rewritten
  // there.
  std::memcpy(fp.get()->data, rp.get()->data, (size_t)pageSize_);
  BTNode moved(fp.get()->data, pageSize_);
  moved.SetPgno(np);
  moved.SetTreeId(c.treeid);
  fp.get()->checked = true;
  BTNode r(rp.get()->data, pageSize_);
  // The root becomes an internal node with one keyless entry pointing at the moved page.
  r.Init(root, c.treeid, kInternal);
  char ent[kEntHeader];
  int len = BTNode::BuildInternal(ent, nullptr, 0, np);
  r.InsertRaw(0, ent, len);
  cache_->MarkDirty(rp.get());
  // The root frame now points at entry 0. The moved page is inserted as level 1 with the old
  // root's index, so the pending insert lands at the same position.
  int oldIdx = (*path)[0].idx;
  (*path)[0].idx = 0;
  path->insert(path->begin() + 1, Frame{np, oldIdx});
  return true;
}

bool BTree::Split(const Ctx& c, TreePath* path, int level, const char* ent, int elen, int idx,
                  StrBuf* sep, uint32_t* right, Error* e) {
  uint32_t pg = (*path)[level].pgno;
  uint32_t rpg = Alloc(c, e);
  if (!rpg) {
    if (!e->Test()) Fail(MsgBtree::SystemFailure, e);
    return false;
  }
  bool empty;
  Pin np(cache_.get(), FetchNode(c, pg, false, &empty, e));
  if (!np) return false;
  Pin rp(cache_.get(), cache_->Fresh(rpg, e));
  if (!rp) return false;

  std::memcpy(scratch_.data(), np.get()->data, (size_t)pageSize_);
  BTNode old(scratch_.data(), pageSize_);
  bool leaf = old.IsLeaf();
  uint32_t kind = leaf ? kLeaf : kInternal;
  int n = old.Count();
  // t is the left half's target count. For a leaf it leans toward the insertion point: with n =
  // 10, idx 10 gives 7, idx 5 gives 5 and idx 0 gives 2. For an internal node it is n - 1 when
  // appending, otherwise (n+1)/2.
  int t = leaf ? (2 * idx + n + 1) / 4 : (idx >= n ? n - 1 : (n + 1) / 2);
  // u is the page's used bytes plus the new entry's rounded size and 2, less 18. The byte tests
  // below compare the left half's share against it.
  long u = (long)(pageSize_ - old.FreeSpace()) + Round4(elen) + 2 - 18;

  BTNode ln(scratch2_.data(), pageSize_);
  ln.Init(pg, c.treeid, kind);
  BTNode rn(rp.get()->data, pageSize_);
  rn.Init(rpg, c.treeid, kind);
  rp.get()->checked = true;

  bool onRight = false;
  int leftCount = 0;
  long leftBytes = 0;
  char keyless[kEntHeader];
  for (int j = 0; j <= n; j++) {
    const char* src;
    int len;
    if (j == idx) {
      src = ent;
      len = elen;
    } else {
      int s = j < idx ? j : j - 1;
      src = old.Entry(s);
      len = old.EntryLen(s);
    }
    int sz = Round4(len) + 2;
    // The right half starts once the left has an entry and any of these hold: the target count is
    // reached with over half of u; over four fifths of u is used; the entry will not fit on the
    // left; or the last entry would otherwise leave the right empty. With 11 equal leaf entries
    // and t = 7, the split gives about 7 left and 4 right.
    if (!onRight && leftCount > 0 &&
        ((leftCount >= t && leftBytes * 2 > u) || leftBytes * 5 > 4 * u ||
         sz > ln.FreeSpace() || (j == n && rn.Count() == 0))) {
      onRight = true;
      int klen = (int)Get32(src + kEntKeySize);
      // The first entry on the right gives the separator key. A leaf keeps its key too, but an
      // internal entry moves its key up and stays only as a keyless pointer to its child.
      sep->Set(src + kEntHeader, klen);
      if (!leaf) {
        len = BTNode::BuildInternal(keyless, nullptr, 0, Get32(src + kEntData));
        src = keyless;
      }
    }
    BTNode& to = onRight ? rn : ln;
    if (Round4(len) + 2 > to.FreeSpace() || !to.InsertRaw(to.Count(), src, len)) {
      DebugTrace("insane page split - past available space\n");
      MarkCorrupt(e);
      return false;
    }
    if (!onRight) {
      leftCount++;
      leftBytes += sz;
    }
  }
  assert(ln.Count() > 0 && rn.Count() > 0);
  // Only now is the left half copied over the original page, once both halves are complete.
  std::memcpy(np.get()->data, scratch2_.data(), (size_t)pageSize_);
  np.get()->checked = true;
  cache_->MarkDirty(np.get());
  cache_->MarkDirty(rp.get());
  *right = rpg;
  return true;
}

// Returns BT_NOTFOUND when the key is absent. The tag is copied before RemoveAt erases the entry,
// and the chain is freed only after the tree has been rebalanced.
BTResult BTree::Remove(const Ctx& c, const char* key, int klen, Error* e) {
  TreePath path;
  int r = Search(c, key, klen, &path, e);
  if (r < 0) return BT_ERROR;
  if (r == 0) return BT_NOTFOUND;
  stamp_++;
  bool tagged;
  BTOFDataTag tag;
  {
    bool empty;
    Pin pin(cache_.get(), FetchNode(c, path.back().pgno, path.size() == 1, &empty, e));
    if (!pin) return BT_ERROR;
    BTNode n(pin.get()->data, pageSize_);
    int i = path.back().idx;
    tagged = n.IsTagged(i);
    if (tagged) tag.Load(n.Data(i), kTagSize);
    n.RemoveAt(i, scratch_.data());
    cache_->MarkDirty(pin.get());
  }
  if (!Rebalance(c, &path, e)) return BT_ERROR;
  if (tagged && !FreeOverflow(tag.First(), tag.Length(), e)) return BT_ERROR;
  return BT_OK;
}

// After a removal: a node left with one entry, or more than two thirds
// empty, is merged with its right neighbour (the left one when it is the
// last child) when both fit in one page; the emptied page is freed and its
// entry leaves the parent, which is then checked the same way.  A node left
// with no entries at all is freed and leaves its parent whether or not it
// has a neighbour: with keys near the size limit an internal node may hold
// a single child, and an empty node under it must not stay behind.  A root
// left with a single child takes over that child's contents; a root left
// with none becomes an empty leaf.
bool BTree::Rebalance(const Ctx& c, TreePath* path, Error* e) {
  int level = (int)path->size() - 1;
  for (int guard = 0; level >= 0; guard++) {
    // After 4 * kMaxDepth rounds the loop stops and reports success.
    if (guard > 4 * kMaxDepth) break;
    Frame f = (*path)[level];
    bool empty;
    Pin pin(cache_.get(), FetchNode(c, f.pgno, level == 0, &empty, e));
    // Null with no error is a reader's absent root: there is nothing to rebalance.
    if (!pin) return !e->Test();
    BTNode n(pin.get()->data, pageSize_);
    if (level == 0) {
      if (n.IsInternal() && n.Count() == 0) {
        n.Init(f.pgno, c.treeid, kLeaf);
        cache_->MarkDirty(pin.get());
        return true;
      }
      if (!n.IsInternal() || n.Count() != 1) return true;
      uint32_t child = n.Child(0);
      {
        Pin cp(cache_.get(), FetchNode(c, child, false, &empty, e));
        if (!cp) return false;
        // The root copies its only child's image, takes back its own page number and tree id, and
        // the child page is freed.
        std::memcpy(pin.get()->data, cp.get()->data, (size_t)pageSize_);
      }
      n.SetPgno(f.pgno);
      n.SetTreeId(c.treeid);
      cache_->MarkDirty(pin.get());
      if (!Free(c, child, e)) return false;
      continue;  // the new root may itself be a lone internal node
    }
    int cnt = n.Count();
    // A node needs merging only when it has at most one entry or more than two thirds of the page
    // free: over 2730 bytes on a 4096-byte page.
    if (!(cnt <= 1 || 3L * n.FreeSpace() > 2L * pageSize_)) return true;
    Frame pf = (*path)[level - 1];
    Pin pp(cache_.get(), FetchNode(c, pf.pgno, level - 1 == 0, &empty, e));
    if (!pp) return false;
    BTNode pn(pp.get()->data, pageSize_);
    int pc = pn.Count(), pi = pf.idx;
    // The parent frame must index this very child, or the path no longer matches the tree.
    if (pi < 0 || pi >= pc) {
      DebugTrace("Bad index to BTInternalNode::retrieveEntry\n");
      MarkCorrupt(e);
      return false;
    }
    if (pn.Child(pi) != f.pgno) {
      DebugTrace("Trying to replace non-existent entry in BTInternalNode::replaceRef\n");
      MarkCorrupt(e);
      return false;
    }
    if (cnt == 0) {
      // Drop the empty node; when it was the parent's first child, the new
      // first entry gives up its key (the parent's own bound covers it).
      pn.RemoveAt(pi, scratch_.data());
      // Entry 0 of an internal node must be keyless, since Search starts its comparisons at entry
      // 1, so the new first entry is rebuilt without its key.
      if (pi == 0 && pn.Count() > 0) {
        char keyless[kEntHeader];
        int len = BTNode::BuildInternal(keyless, nullptr, 0, pn.Child(0));
        pn.RemoveAt(0, scratch_.data());
        if (!pn.InsertRaw(0, keyless, len)) {
          DebugTrace("internal node remove failure\n");
          MarkCorrupt(e);
          return false;
        }
      }
      cache_->MarkDirty(pp.get());
      if (!Free(c, f.pgno, e)) {
        DebugTrace("internal node remove failure\n");
        return false;
      }
      level--;
      continue;
    }
    uint32_t leftPg, rightPg;
    int rightIdx;
    if (pi + 1 < pc) {
      leftPg = f.pgno;
      rightIdx = pi + 1;
      rightPg = pn.Child(rightIdx);
    } else if (pi > 0) {
      leftPg = pn.Child(pi - 1);
      rightPg = f.pgno;
      rightIdx = pi;
    } else {
      return true;
    }
    StrBuf sep;
    // The separator is copied now because the parent entry holding it is removed after the merge.
    sep.Set(pn.Key(rightIdx), (int)pn.KeySize(rightIdx));
    {
      // The node already pinned is reused with one more pin, so each of the two Pins releases one.
      Pin lp(cache_.get(), leftPg == f.pgno ? (pin.get()->pins++, pin.get())
                                            : FetchNode(c, leftPg, false, &empty, e));
      if (!lp) return false;
      Pin rp(cache_.get(), rightPg == f.pgno ? (pin.get()->pins++, pin.get())
                                             : FetchNode(c, rightPg, false, &empty, e));
      if (!rp) return false;
      BTNode ln(lp.get()->data, pageSize_), rn(rp.get()->data, pageSize_);
      if (ln.Kind() != n.Kind() || rn.Kind() != n.Kind() || leftPg == rightPg) {
        MarkCorrupt(e);
        return false;
      }
      bool internal = n.IsInternal();
      // When internal nodes merge, the right node's keyless first entry takes the separator key,
      // which grows it by the rounded key length.
      int extra = internal ? Round4(kEntHeader + sep.Length()) - Round4(kEntHeader) : 0;
      // If the pair does not fit in one page, nothing changes and the ancestors are left
      // unchecked.
      if (ln.Used() + rn.Used() + extra > pageSize_ - kNodeHeader) return true;
      std::vector<char> ent;
      for (int i = 0; i < rn.Count(); i++) {
        const char* src = rn.Entry(i);
        int len = rn.EntryLen(i);
        if (internal && i == 0) {
          ent.resize((size_t)(kEntHeader + sep.Length()));
          len = BTNode::BuildInternal(ent.data(), sep.Text(), sep.Length(), rn.Child(0));
          src = ent.data();
        }
        if (!ln.InsertRaw(ln.Count(), src, len)) {
          DebugTrace(internal ? "merge middle insert fail!\n" : "merge failure!");
          MarkCorrupt(e);
          return false;
        }
      }
      cache_->MarkDirty(lp.get());
    }
    // The right page always empties into the left, so its parent entry goes and the page is freed.
    // The parent is then examined at the next level up.
    pn.RemoveAt(rightIdx, scratch_.data());
    cache_->MarkDirty(pp.get());
    if (!Free(c, rightPg, e)) {
      DebugTrace("internal node remove failure\n");
      return false;
    }
    level--;
  }
  return true;
}

// Returns a free page number, or 0 with an error. A manager returning 0 without an error had
// nothing to give, and the next one is tried: the main tree asks its tree-held free space first,
// then the list, then the end of the file.
uint32_t BTree::Alloc(const Ctx& c, Error* e) {
  uint32_t pg = 0;
  if (c.main) {
    pg = BTTreeFreeMgr(this).Allocate(1, e);
    if (pg || e->Test()) return pg;
  }
  pg = BTListFreeMgr(this).Allocate(1, e);
  if (pg || e->Test()) return pg;
  return BTAppendFreeMgr(this).Allocate(1, e);
}

// Pages of the main tree go back to the tree-held free space; any other tree's pages go to the
// list.
bool BTree::Free(const Ctx& c, uint32_t pgno, Error* e) {
  if (c.main) return BTTreeFreeMgr(this).Free(pgno, 1, e);
  return BTListFreeMgr(this).Free(pgno, 1, e);
}
