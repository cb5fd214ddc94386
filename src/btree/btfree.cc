#include "btree/btfree.h"

#include "btree/btformat.h"
#include "btree/btnode.h"
#include "btree/msgbtree.h"
#include "support/debug.h"

using namespace btfmt;

bool BTMarkFreed(BTree* t, uint32_t pgno, uint32_t nextpg, Error* e) {
  BTPageCache* cache = t->Cache();
  bool missing = false;
  BTPage* p = cache->Get(pgno, &missing, e);
  if (!p) {
    if (!missing) return false;
    p = cache->Fresh(pgno, e);  // never written yet: a bare header will do
    if (!p) return false;
    BTNode(p->data, t->PageSize()).Init(pgno, 0, 0);
  }
  BTNode n(p->data, t->PageSize());
  if (n.Pgno() != pgno) {
    cache->Release(p);
    t->MarkCorrupt(e);
    return false;
  }
  n.SetFlags(n.Flags() | kFreed);
  n.SetNextPg(nextpg);
  p->checked = false;
  cache->MarkDirty(p);
  cache->Release(p);
  return true;
}

// ---- Free-page tree ----

namespace {

// A step of the free-page tree's manager failed: the tree is damaged (or
// could not be read).  The step is named in the error, above the failure
// beneath it, so the table's error tells where the free space broke.
template <typename T>
T FreeFault(BTree* t, const ErrorId& step, Error* e, T result) {
  if (DebugLevel(DebugArea::db) > 0) DebugTrace("%s\n", step.fmt);
  if (!e->Test()) t->MarkCorrupt(e);
  e->Set(step);
  return result;
}

// Reads one run (last page, length) at the path; false when the entry is
// unreadable or not a run.
bool ReadRun(BTree* t, const BTree::TreePath& path, uint32_t* last, uint32_t* len, Error* e) {
  StrBuf key, data;
  if (!t->ReadEntry(t->AltCtx(), path, &key, &data, e)) return false;
  if (key.Length() != 4 || data.Length() != 4) return false;
  *last = BTFreeData::Decode(key.Text());
  *len = BTFreeData::Decode(data.Text());
  // Page 1 is the root and never free.
  return *len != 0 && *len < *last;
}

// Removes the run keyed by its last page.
bool RemoveRun(BTree* t, uint32_t last, Error* e) {
  char k[4];
  BTFreeData::Encode(k, last);
  BTResult r = t->Remove(t->AltCtx(), k, 4, e);
  if (r == BT_OK) return true;
  return FreeFault(t, r == BT_NOTFOUND ? MsgBtree::FreeFindForRemove : MsgBtree::FreeDelete, e,
                   false);
}

}  // namespace

uint32_t BTTreeFreeMgr::Allocate(int count, Error* e) {
  if (!t_->FreeTreeRoot()) return 0;
  BTree::Ctx& alt = t_->AltCtx();
  BTree::TreePath path;
  int r = t_->First(alt, &path, e);
  if (r < 0) return FreeFault(t_, MsgBtree::FreeFindForFind, e, 0u);
  while (r > 0) {
    uint32_t last, len;
    if (!ReadRun(t_, path, &last, &len, e)) return FreeFault(t_, MsgBtree::FreeRetrieve, e, 0u);
    if (len >= (uint32_t)count) {
      uint32_t first = last - len + 1;
      // A free page lies inside the file (or waits in the cache): a run
      // past that is damage, and taking it would write far past the end.
      uint32_t end = t_->PageLimit(e);
      if (e->Test()) return 0;
      if (last > end) {
        t_->MarkCorrupt(e);
        return 0;
      }
      if (len == (uint32_t)count) {
        if (!RemoveRun(t_, last, e)) return 0;
      } else {
        char nd[4];
        BTFreeData::Encode(nd, len - (uint32_t)count);
        if (!t_->ReplaceInPlace(alt, path, nd, 4, e)) return 0;
      }
      return first;
    }
    if (!t_->Advance(alt, &path, e)) {
      if (e->Test()) return FreeFault(t_, MsgBtree::FreeMoveNext, e, 0u);
      return 0;
    }
  }
  return 0;
}

bool BTTreeFreeMgr::Free(uint32_t first, int count, Error* e) {
  uint32_t last = first + (uint32_t)count - 1;
  for (uint32_t pg = first; pg <= last; pg++)
    if (!BTMarkFreed(t_, pg, 0, e)) return false;
  BTree::Ctx& alt = t_->AltCtx();
  if (!t_->FreeTreeRoot()) {
    // First use: the free-page tree starts as one empty leaf.
    uint32_t root = BTListFreeMgr(t_).Allocate(1, e);
    if (!root && !e->Test()) root = BTAppendFreeMgr(t_).Allocate(1, e);
    if (!root) return false;
    BTPage* p = t_->Cache()->Fresh(root, e);
    if (!p) return false;
    BTNode(p->data, t_->PageSize()).Init(root, kFreeTree, kLeaf);
    p->checked = true;
    t_->Cache()->Release(p);
    t_->SetHeaderWord(kHdrFreeRoot, root);
  }
  // Where the run goes: before the first run ending at or after it.
  char k[4];
  BTFreeData::Encode(k, first);
  BTree::TreePath path;
  if (t_->Search(alt, k, 4, &path, e) < 0)
    return FreeFault(t_, MsgBtree::FreeFindForInsert, e, false);
  // The run before it, joined when it ends just before this one.
  uint32_t prevLast = 0, prevLen = 0;
  bool joinPrev = false;
  if (!path.empty()) {
    BTree::TreePath prev = path;
    int r = t_->Retreat(alt, &prev, e);
    if (r < 0) return FreeFault(t_, MsgBtree::FreeMovePrevious, e, false);
    if (r > 0) {
      if (!ReadRun(t_, prev, &prevLast, &prevLen, e))
        return FreeFault(t_, MsgBtree::FreeRetrieve, e, false);
      if (prevLast >= first) {  // out of order: the tree is damaged
        t_->MarkCorrupt(e);
        return false;
      }
      joinPrev = prevLast == first - 1;
    }
  }
  // The run after it, joined when it starts just after this one; one that
  // overlaps it means a page was freed twice: the file is damaged.
  uint32_t nextLast = 0, nextLen = 0;
  bool joinNext = false;
  if (!path.empty() && t_->Settle(alt, &path, e)) {
    if (!ReadRun(t_, path, &nextLast, &nextLen, e))
      return FreeFault(t_, MsgBtree::FreeRetrieveNext, e, false);
    if (nextLast - nextLen + 1 <= last) {
      t_->MarkCorrupt(e);
      return false;
    }
    joinNext = nextLast - nextLen + 1 == last + 1;
  } else if (e->Test()) {
    return FreeFault(t_, MsgBtree::FreeMoveNext, e, false);
  }
  if (joinPrev) {
    if (!RemoveRun(t_, prevLast, e)) return false;
    first = prevLast - prevLen + 1;
  }
  if (joinNext) {
    if (!RemoveRun(t_, nextLast, e)) return false;
    last = nextLast;
  }
  char d[4];
  BTFreeData::Encode(k, last);
  BTFreeData::Encode(d, last - first + 1);
  if (t_->Insert(alt, k, 4, d, 4, e) != BT_OK) return FreeFault(t_, MsgBtree::FreeInsert, e, false);
  return true;
}

// ---- Free list (pages of the free-page tree) ----

uint32_t BTListFreeMgr::Allocate(int count, Error* e) {
  uint32_t head = t_->FreeListHead();
  if (!head || count != 1) return 0;
  uint32_t end = t_->PageLimit(e);  // inside the file, as for the tree above
  if (e->Test()) return 0;
  if (head < 2 || head > end) {
    t_->MarkCorrupt(e);
    return 0;
  }
  bool missing = false;
  BTPage* p = t_->Cache()->Get(head, &missing, e);
  if (!p) {
    if (missing) t_->MarkCorrupt(e);
    return 0;
  }
  BTNode n(p->data, t_->PageSize());
  bool ok = n.Pgno() == head && n.IsFreed();
  uint32_t next = n.NextPg();
  t_->Cache()->Release(p);
  if (!ok) {
    t_->MarkCorrupt(e);
    return 0;
  }
  t_->SetHeaderWord(kHdrFreeList, next);
  return head;
}

bool BTListFreeMgr::Free(uint32_t first, int count, Error* e) {
  for (int i = 0; i < count; i++) {
    uint32_t pg = first + (uint32_t)i;
    if (!BTMarkFreed(t_, pg, t_->FreeListHead(), e)) return false;
    t_->SetHeaderWord(kHdrFreeList, pg);
  }
  return true;
}

// ---- Appending at the end of the file ----

uint32_t BTAppendFreeMgr::Allocate(int count, Error* e) {
  uint32_t end = t_->EffectiveEndPage(e);
  if (e->Test()) return 0;
  if (end > t_->PageLimit(e)) {
    t_->MarkCorrupt(e);  // the header's end page lies past the file
    return 0;
  }
  if (end > 0xffffffffu - (uint32_t)count) {
    t_->Fail(MsgBtree::SystemFailure, e);
    return 0;
  }
  t_->SetHeaderWord(kHdrEndPage, end + (uint32_t)count);
  return end + 1;
}
