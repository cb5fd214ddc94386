/*
 * Implements both cursors on BTree's path operations and its page cache. BTCursor keeps a path,
 * the last key returned and the tree stamp seen when the path was found. Next trusts the path only
 * while that stamp matches, and otherwise rebuilds it through Refind from last_. It also holds the
 * current leaf with the cache epoch, so it can step within one leaf without lookups. BTSeqCursor
 * reads pages from the cache in page order and returns each leaf's entries by index.
 */
#include "btree/btcursor.h"

#include <cassert>

#include "btree/btformat.h"
#include "btree/btnode.h"
#include "btree/msgbtree.h"

bool BTCursor::SeekStart(Error* e) {
  path_.clear();
  last_.Clear();
  fromStart_ = true;
  state_ = kPositioned;
  stamp_ = 0;  // forces the first Next to find its place
  (void)e;
  return true;
}

bool BTCursor::Seek(const StrPtr& key, Error* e) {
  path_.clear();
  last_.Set(key);
  fromStart_ = false;
  // Only kScanning enables the leaf_ fast path in Next, so a leaf_ left over from an earlier scan
  // is never used after a seek.
  state_ = kPositioned;
  stamp_ = 0;
  (void)e;
  return true;
}

// Finds the place again: the first entry at or after the sought key when
// positioned, strictly after the last key returned when scanning.
bool BTCursor::Refind(Error* e) {
  BTree::Ctx& c = tree_->MainCtx();
  int r;
  if (state_ == kPositioned && fromStart_) {
    r = tree_->First(c, &path_, e);
    if (r < 0) return false;
  } else {
    r = tree_->Search(c, last_.Text(), last_.Length(), &path_, e);
    if (r < 0) return false;
    // A result of 1 while scanning puts the path on the key already returned, so moving one index
    // past it keeps the strictly-after rule. When only positioned, that entry is itself the
    // answer.
    if (r == 1 && state_ == kScanning) path_.back().idx++;
    if (!path_.empty() && !tree_->Settle(c, &path_, e)) path_.clear();
    if (e->Test()) return false;
  }
  stamp_ = tree_->Stamp();
  return true;
}

bool BTCursor::Next(StrBuf* key, StrBuf* data, Error* e) {
  if (state_ == kUnpositioned || state_ == kEnded) {
    if (state_ == kUnpositioned) tree_->Fail(MsgBtree::SystemFailure, e);
    return false;
  }
  BTree::Ctx& c = tree_->MainCtx();
  BTPageCache* cache = tree_->Cache();
  // Fast path example: if the last entry came from index 3 of a 5-entry leaf, index 4 is read
  // straight from the held page. From index 4 the code falls through to Advance.
  if (state_ == kScanning && leaf_ && stamp_ == tree_->Stamp() && epoch_ == cache->Epoch()) {
    BTNode n(leaf_->data, tree_->PageSize());
    int i = path_.back().idx + 1;
    if (i < n.Count()) {
      path_.back().idx = i;
      if (!tree_->ReadLeafEntry(leaf_->data, i, key, data, e)) return false;
      last_.Set(*key);
      return true;
    }
  }
  leaf_ = nullptr;
  if (stamp_ != tree_->Stamp()) {
    if (!Refind(e)) return false;
  } else if (state_ == kScanning) {
    assert(!path_.empty());  // a scanning cursor always has a place
    if (!tree_->Advance(c, &path_, e)) path_.clear();
    if (e->Test()) return false;
  }
  if (path_.empty()) {
    state_ = kEnded;
    return false;
  }
  if (!tree_->ReadEntry(c, path_, key, data, e)) return false;
  last_.Set(*key);
  state_ = kScanning;
  leaf_ = cache->Peek(path_.back().pgno);
  epoch_ = cache->Epoch();
  return true;
}

bool BTSeqCursor::Seek(const StrPtr&, Error* e) {
  tree_->Fail(MsgBtree::SystemFailure, e);
  return false;
}

bool BTSeqCursor::Next(StrBuf* key, StrBuf* data, Error* e) {
  if (done_) return false;
  // end_ is read once, on the first call, so pages added past it later are not visited.
  if (page_ == 0) {
    end_ = tree_->EffectiveEndPage(e);
    if (e->Test()) return false;
    page_ = 1;
    idx_ = 0;
  }
  BTPageCache* cache = tree_->Cache();
  int ps = tree_->PageSize();
  while (page_ <= end_) {
    bool missing = false;
    BTPage* p = cache->Get(page_, &missing, e);
    if (!p) {
      if (!missing) return false;
      break;  // the file ends here
    }
    BTNode n(p->data, ps);
    bool leaf = n.Kind() == btfmt::kLeaf && !n.IsFreed() &&
                (n.TreeId() == btfmt::kMainTree || n.TreeId() == 0);
    if (leaf && !p->checked) {
      const char* why;
      if (n.Pgno() != page_ || !n.Valid(&why)) {
        cache->Release(p);
        tree_->MarkCorrupt(e);
        return false;
      }
      p->checked = true;
    }
    if (leaf && idx_ < n.Count()) {
      bool ok = tree_->ReadLeafEntry(p->data, idx_, key, data, e);
      cache->Release(p);
      idx_++;
      return ok;
    }
    cache->Release(p);
    page_++;
    idx_ = 0;
  }
  done_ = true;
  return false;
}
