#include "btree/btfree.h"

#include <cstdio>

#include "btree/btformat.h"
#include "btree/btnode.h"
#include "btree/msgbtree.h"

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

uint32_t BTTreeFreeMgr::Allocate(int count, Error* e) {
  if (!t_->FreeTreeRoot()) return 0;
  BTree::Ctx& alt = t_->AltCtx();
  BTree::TreePath path;
  int r = t_->First(alt, &path, e);
  if (r < 0) {
    std::fprintf(stderr, "find for find failed!\n");
    return 0;
  }
  while (r > 0) {
    StrBuf key, data;
    if (!t_->ReadEntry(alt, path, &key, &data, e)) {
      std::fprintf(stderr, "retrieve failed!\n");
      return 0;
    }
    if (key.Length() != 4 || data.Length() != 4) {
      t_->MarkCorrupt(e);
      return 0;
    }
    uint32_t last = BTFreeData::Decode(key.Text());
    uint32_t len = BTFreeData::Decode(data.Text());
    if (len >= (uint32_t)count) {
      uint32_t first = last - len + 1;
      uint32_t end = t_->EffectiveEndPage(e);
      if (len == 0 || first < 2 || last < first || last > end) {
        t_->MarkCorrupt(e);
        return 0;
      }
      if (len == (uint32_t)count) {
        if (t_->Remove(alt, key.Text(), 4, e) != BT_OK) {
          std::fprintf(stderr, "delete failed!\n");
          if (!e->Test()) t_->MarkCorrupt(e);
          return 0;
        }
      } else {
        char nd[4];
        BTFreeData::Encode(nd, len - (uint32_t)count);
        if (!t_->ReplaceInPlace(alt, path, nd, 4, e)) return 0;
      }
      return first;
    }
    if (!t_->Advance(alt, &path, e)) {
      if (e->Test()) std::fprintf(stderr, "move next failed!\n");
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
  char k[4];
  BTree::TreePath path;
  // The run ending just before this one.
  if (first > 2) {
    BTFreeData::Encode(k, first - 1);
    int r = t_->Search(alt, k, 4, &path, e);
    if (r < 0) {
      std::fprintf(stderr, "find for remove failed!\n");
      return false;
    }
    if (r == 1) {
      StrBuf key, data;
      if (!t_->ReadEntry(alt, path, &key, &data, e) || data.Length() != 4) {
        std::fprintf(stderr, "retrieve failed!\n");
        if (!e->Test()) t_->MarkCorrupt(e);
        return false;
      }
      uint32_t len = BTFreeData::Decode(data.Text());
      if (len == 0 || len > first - 1) {
        t_->MarkCorrupt(e);
        return false;
      }
      if (t_->Remove(alt, k, 4, e) != BT_OK) {
        std::fprintf(stderr, "delete failed!\n");
        if (!e->Test()) t_->MarkCorrupt(e);
        return false;
      }
      first = first - len;
    }
  }
  // The run starting just after this one (or one overlapping it: a page
  // freed twice means the file is damaged).
  BTFreeData::Encode(k, first);
  int r = t_->Search(alt, k, 4, &path, e);
  if (r < 0) {
    std::fprintf(stderr, "find for insert failed!\n");
    return false;
  }
  if (!path.empty() && t_->Settle(alt, &path, e)) {
    StrBuf key, data;
    if (!t_->ReadEntry(alt, path, &key, &data, e) || key.Length() != 4 || data.Length() != 4) {
      std::fprintf(stderr, "retrieve next failed!\n");
      if (!e->Test()) t_->MarkCorrupt(e);
      return false;
    }
    uint32_t nlast = BTFreeData::Decode(key.Text());
    uint32_t nlen = BTFreeData::Decode(data.Text());
    uint32_t nfirst = nlast - nlen + 1;
    if (nlen == 0 || nfirst <= last) {
      t_->MarkCorrupt(e);
      return false;
    }
    if (nfirst == last + 1) {
      if (t_->Remove(alt, key.Text(), 4, e) != BT_OK) {
        std::fprintf(stderr, "delete failed!\n");
        if (!e->Test()) t_->MarkCorrupt(e);
        return false;
      }
      last = nlast;
    }
  } else if (e->Test()) {
    std::fprintf(stderr, "move next failed!\n");
    return false;
  }
  char d[4];
  BTFreeData::Encode(k, last);
  BTFreeData::Encode(d, last - first + 1);
  int ir = t_->Insert(alt, k, 4, d, 4, e);
  if (ir != BT_OK) {
    std::fprintf(stderr, "insert failed!\n");
    if (!e->Test()) t_->MarkCorrupt(e);
    return false;
  }
  return true;
}

// ---- Free list (pages of the free-page tree) ----

uint32_t BTListFreeMgr::Allocate(int count, Error* e) {
  uint32_t head = t_->FreeListHead();
  if (!head || count != 1) return 0;
  uint32_t end = t_->EffectiveEndPage(e);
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
