// BTPageCache: the per-file cache of pages, in native byte order.
//
// Pages live in a hash of 53 buckets (page number modulo 53) and on one list
// in least-recently-used order.  The cache keeps at most budget / page size
// buffers; when every buffer is pinned it allocates beyond the budget, and
// those extra buffers are freed at the next Reset().  A miss takes a spare
// buffer, else a new one while under budget, else the least recently used
// unpinned page (written first when dirty, together with every other
// unpinned dirty page, so that their originals are saved in one go).
//
// Ownership: the cache owns its buffers; it borrows the BlockFile.  A page
// returned by Get or Fresh is pinned until Release.  When the file is
// byte-reversed, pages are converted to native order as they are read and
// back just before they are written.  With writes blocked (a file that
// failed validation) dirty pages are dropped instead of written.
#pragma once

#include <cstdint>
#include <vector>

#include "support/error.h"
#include "sys/blockfile.h"

// Called before a page is written to the file (the rollback file keeps its
// original first); a false return stops the write.  A flush names all the
// pages it is about to write first, so that their originals are saved in
// one go.
class BTWriteGuard {
 public:
  virtual ~BTWriteGuard() = default;
  virtual bool BeforeWrite(uint32_t pgno, Error* e) = 0;
  virtual bool BeforeWriteAll(const std::vector<uint32_t>& pgnos, Error* e) = 0;
};

struct BTPage {
  static constexpr uint32_t kSpare = 0xffffffffu;
  uint32_t pgno = kSpare;
  int pins = 0;
  bool dirty = false;
  bool fresh = false;    // never read from the file
  bool checked = false;  // node structure validated since it was read
  char* data = nullptr;
  BTPage* prev = nullptr;  // towards the least recently used end
  BTPage* next = nullptr;
  BTPage* hnext = nullptr;
};

class BTPageCache {
 public:
  static constexpr int kBuckets = 53;

  BTPageCache(BlockFile* file, int pageSize, int budgetBytes);
  ~BTPageCache();
  BTPageCache(const BTPageCache&) = delete;
  BTPageCache& operator=(const BTPageCache&) = delete;

  int PageSize() const { return pageSize_; }
  void SetSwapped(bool s) { swapped_ = s; }
  void SetGuard(BTWriteGuard* g) { guard_ = g; }
  void BlockWrites() { blocked_ = true; }
  void UnblockWrites() { blocked_ = false; }
  bool WritesBlocked() const { return blocked_; }

  // The page, read from the file on a miss, pinned.  Returns null with
  // *missing set when the file ends before the page (no message), or null
  // after reporting a read failure.
  BTPage* Get(uint32_t pgno, bool* missing, Error* e);
  // A pinned, dirty buffer for pgno whose contents the caller replaces;
  // nothing is read.
  BTPage* Fresh(uint32_t pgno, Error* e);
  void Release(BTPage* p);
  // The cached page without pinning it or touching the recency order, or
  // null.  The pointer stays good while Epoch() is unchanged.
  BTPage* Peek(uint32_t pgno) { return Lookup(pgno); }
  // Moves whenever a cached page leaves the cache (reuse or reset).
  uint64_t Epoch() const { return epoch_; }
  void MarkDirty(BTPage* p) { p->dirty = true; }

  // Writes every dirty page in least-recently-used order.  Returns the
  // number written, -1 on failure.
  int Flush(Error* e);
  // Drops every page (dirty ones unwritten); buffers up to the budget are
  // kept as spares.
  void Reset();
  bool HasDirty() const;

  long PagesIn() const { return pagesIn_; }
  long PagesOut() const { return pagesOut_; }
  int PagesCached() const { return cached_; }

 private:
  BTPage* Lookup(uint32_t pgno);
  BTPage* TakeBuffer(Error* e);
  void Unhash(BTPage* p);
  void Hash(BTPage* p);
  void LruRemove(BTPage* p);
  void LruAppend(BTPage* p);  // most recently used end
  bool WritePage(BTPage* p, Error* e);
  bool WriteBackFor(BTPage* victim, Error* e);

  BlockFile* file_;
  int pageSize_;
  int budget_;  // buffers
  bool swapped_ = false;
  BTWriteGuard* guard_ = nullptr;
  bool blocked_ = false;
  BTPage* buckets_[kBuckets] = {};
  BTPage* lruHead_ = nullptr;  // least recently used
  BTPage* lruTail_ = nullptr;
  std::vector<BTPage*> all_;
  std::vector<BTPage*> spares_;
  std::vector<char> swapBuf_;
  std::vector<uint32_t> flushList_;
  long pagesIn_ = 0, pagesOut_ = 0;
  int cached_ = 0;
  uint64_t epoch_ = 0;
};
