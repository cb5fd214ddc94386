#include "btree/btpagecache.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "btree/btformat.h"
#include "btree/msgbtree.h"
#include "support/debug.h"

BTPageCache::BTPageCache(BlockFile* file, int pageSize, int budgetBytes)
    : file_(file), pageSize_(pageSize) {
  budget_ = budgetBytes / pageSize;
  if (budget_ < 8) budget_ = 8;  // room for a root-to-leaf path and a split
}

BTPageCache::~BTPageCache() {
  for (BTPage* p : all_) {
    delete[] p->data;
    delete p;
  }
}

BTPage* BTPageCache::Lookup(uint32_t pgno) {
  for (BTPage* p = buckets_[pgno % kBuckets]; p; p = p->hnext)
    if (p->pgno == pgno) return p;
  return nullptr;
}

void BTPageCache::Hash(BTPage* p) {
  BTPage** b = &buckets_[p->pgno % kBuckets];
  p->hnext = *b;
  *b = p;
  cached_++;
}

void BTPageCache::Unhash(BTPage* p) {
  if (p->pgno == BTPage::kSpare) return;
  epoch_++;
  for (BTPage** b = &buckets_[p->pgno % kBuckets]; *b; b = &(*b)->hnext) {
    if (*b == p) {
      *b = p->hnext;
      cached_--;
      break;
    }
  }
  p->hnext = nullptr;
  p->pgno = BTPage::kSpare;
}

void BTPageCache::LruRemove(BTPage* p) {
  if (p->prev) p->prev->next = p->next; else lruHead_ = p->next;
  if (p->next) p->next->prev = p->prev; else lruTail_ = p->prev;
  p->prev = p->next = nullptr;
}

void BTPageCache::LruAppend(BTPage* p) {
  p->prev = lruTail_;
  p->next = nullptr;
  if (lruTail_) lruTail_->next = p; else lruHead_ = p;
  lruTail_ = p;
}

bool BTPageCache::WritePage(BTPage* p, Error* e) {
  if (blocked_) {
    p->dirty = false;
    return true;  // a damaged file is never written
  }
  if (guard_ && !guard_->BeforeWrite(p->pgno, e)) return false;
  p->dirty = false;
  const char* out = p->data;
  if (swapped_) {
    swapBuf_.assign(p->data, p->data + pageSize_);
    btfmt::SwapPage(swapBuf_.data(), pageSize_, p->pgno, false);
    out = swapBuf_.data();
  }
  if (!file_->WriteAt(out, (size_t)pageSize_, (off_t)p->pgno * pageSize_, e)) {
    p->dirty = true;
    return false;
  }
  pagesOut_++;
  return true;
}

// The least recently used page must go and it is dirty.  Under a guard
// every unpinned dirty page is written with it: the guard saves all their
// originals in one go (one sync of the rollback file) instead of one page
// at a time as each would reach the end of the list, which made a
// transaction changing many more pages than the budget pay a sync per page.
// Pinned pages stay: their holder may be changing them.  The written pages
// stay cached, clean.
bool BTPageCache::WriteBackFor(BTPage* victim, Error* e) {
  if (!guard_ || blocked_) return WritePage(victim, e);
  flushList_.clear();
  for (BTPage* q = lruHead_; q; q = q->next)
    if (q->dirty && !q->pins) flushList_.push_back(q->pgno);
  if (!guard_->BeforeWriteAll(flushList_, e)) return false;
  for (BTPage* q = lruHead_; q; q = q->next)
    if (q->dirty && !q->pins && !WritePage(q, e)) return false;
  return true;
}

BTPage* BTPageCache::TakeBuffer(Error* e) {
  BTPage* p = nullptr;
  if (!spares_.empty()) {
    p = spares_.back();
    spares_.pop_back();
  } else if ((int)all_.size() < budget_) {
    p = nullptr;
  } else {
    for (BTPage* q = lruHead_; q; q = q->next) {
      if (q->pins) continue;
      if (q->dirty && !WriteBackFor(q, e)) return nullptr;
      LruRemove(q);
      Unhash(q);
      p = q;
      break;
    }
  }
  if (!p) {
    // Memory may run out (a limit on the process): the command fails with
    // a message instead of the process ending.
    p = new (std::nothrow) BTPage;
    char* data = p ? new (std::nothrow) char[(size_t)pageSize_] : nullptr;
    if (!data) {
      delete p;
      e->Set(MsgBtree::AllocFailed);
      return nullptr;
    }
    p->data = data;
    all_.push_back(p);
  }
  if (p->pins) DebugTrace("Reusing in use page\n");
  p->pins = 0;
  p->dirty = p->fresh = p->checked = false;
  return p;
}

BTPage* BTPageCache::Get(uint32_t pgno, bool* missing, Error* e) {
  *missing = false;
  if (BTPage* p = Lookup(pgno)) {
    p->pins++;
    LruRemove(p);
    LruAppend(p);
    return p;
  }
  BTPage* p = TakeBuffer(e);
  if (!p) return nullptr;
  long got = file_->ReadAt(p->data, (size_t)pageSize_, (off_t)pgno * pageSize_, e);
  if (got != pageSize_) {
    spares_.push_back(p);
    if (got >= 0) *missing = true;
    return nullptr;
  }
  pagesIn_++;
  if (swapped_) btfmt::SwapPage(p->data, pageSize_, pgno, true);
  p->pgno = pgno;
  p->pins = 1;
  Hash(p);
  LruAppend(p);
  return p;
}

BTPage* BTPageCache::Fresh(uint32_t pgno, Error* e) {
  BTPage* p = Lookup(pgno);
  if (p) {
    p->pins++;
    LruRemove(p);
  } else {
    p = TakeBuffer(e);
    if (!p) return nullptr;
    p->pgno = pgno;
    p->pins = 1;
    Hash(p);
  }
  LruAppend(p);
  std::memset(p->data, 0, (size_t)pageSize_);
  p->dirty = true;
  p->fresh = true;
  p->checked = false;
  return p;
}

void BTPageCache::Release(BTPage* p) {
  assert(!p || p->pins > 0);
  if (p && p->pins > 0) p->pins--;
}

int BTPageCache::Flush(Error* e) {
  int n = 0;
  if (guard_ && !blocked_) {
    flushList_.clear();
    for (BTPage* p = lruHead_; p; p = p->next)
      if (p->dirty) flushList_.push_back(p->pgno);
    if (!flushList_.empty() && !guard_->BeforeWriteAll(flushList_, e)) return -1;
  }
  for (BTPage* p = lruHead_; p; p = p->next) {
    if (!p->dirty) continue;
    if (!WritePage(p, e)) return -1;
    n++;
  }
  return n;
}

bool BTPageCache::HasDirty() const {
  for (BTPage* p = lruHead_; p; p = p->next)
    if (p->dirty) return true;
  return false;
}

void BTPageCache::Reset() {
  while (lruHead_) {
    BTPage* p = lruHead_;
    LruRemove(p);
    Unhash(p);
    p->pins = 0;
    p->dirty = p->fresh = p->checked = false;
  }
  // Keep up to the budget as spares; free the rest.
  spares_.clear();
  std::vector<BTPage*> keep;
  for (BTPage* p : all_) {
    if ((int)keep.size() < budget_) {
      keep.push_back(p);
      spares_.push_back(p);
    } else {
      delete[] p->data;
      delete p;
    }
  }
  all_.swap(keep);
}
