// BTree: one table file holding one B-tree of variable-length keys with
// variable-length data (layout in btree/btformat.h).
//
// Contract:
//  - Open() once, Close() once.  A writer opens read-write (the file is
//    created when absent, a fresh header written, an old header upgraded);
//    a reader never writes, except to roll back a dead writer's change.
//    Opening write-only is refused.
//  - Cross-process use is coordinated by whole-file fcntl locks alone:
//    Lock(false) shares, Lock(true) excludes.  Put, Delete and Flush need the
//    write lock (result BT_NOLOCK otherwise).  Every Lock() re-reads the
//    header and drops the page cache when another process changed the file
//    (generation word).
//  - A write period runs from Lock(true) to its commit.  Changes stay in
//    the cache until Prepare() (or a cache eviction) writes them; with the
//    rollback option (the default) each page's original image goes to the
//    rollback file first (btree/btrollback.h), and the first write to the
//    table in a period is its header with the generation bumped, so a reader
//    whose cached generation still matches knows nobody wrote since.
//    Finish() commits (clears the rollback file's header); Rollback() restores the
//    period's original pages and drops the changes.  Unlock() after a change
//    does Prepare() and Finish() itself (a one-table transaction), or
//    Rollback() when the change could not be written.  Several tables commit
//    as one when their owner calls Prepare() on each, records its commit
//    elsewhere (the journal), then Finish() on each.
//  - Lock() and Open() find a rollback file left hot by a dead writer and,
//    unless the judge says that writer committed, restore it before anything
//    is read (a reader takes the exclusive lock for that moment).
//  - Originals are read from the table file and queued; a flush saves those
//    of all the pages it writes in one write of the rollback file.
//  - Sync level (BTSyncLevel): full syncs the rollback file before the table
//    is first overwritten and the table at Prepare(); lower levels sync
//    nothing here.  Close() after a change syncs unless the level is off.
//  - These are process locks: open one BTree per file per process.
//  - Keys are ordered by the BTKeyOrder given at open (bytewise by default);
//    the order must outlive the BTree.
//  - A file found damaged (bad magic, page number mismatch, bad node
//    structure, cycles) reports "BTree is corrupt!"; from then on nothing is
//    written into it through this object.  A Put or Delete that fails midway
//    leaves the period unusable: it can only be rolled back.
//
// States: closed -> open (unlocked) <-> locked read | locked write -> closed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "btree/btkey.h"
#include "btree/btpagecache.h"
#include "btree/btrollback.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/blockfile.h"

enum BTOpenMode { BT_READ = 0, BT_READWRITE = 1, BT_WRITEONLY = 2 };

// The lock a BTree holds: none, shared (Lock(false)) or exclusive
// (Lock(true)).
enum BTLockMode { BT_LOCK_NONE = 0, BT_LOCK_READ = 1, BT_LOCK_WRITE = 2 };

// Results of Get, Put and Delete.  Failures are BT_ERROR with the Error set.
enum BTResult {
  BT_OK = 0,
  BT_NOTFOUND = 5,
  BT_KEYTOOBIG = 6,
  BT_NOLOCK = 8,
  BT_REPLACED = 11,
  BT_ERROR = -1,
};

struct BTOptions {
  int pageSize = 8192;        // for a new file; an existing file's rules
  int cacheBudget = 524288;   // bytes of page buffers
  int reservePercent = 0;     // of a page kept free when fitting leaf inserts
  const BTKeyOrder* order = nullptr;  // null: BTByteOrder
  bool rollback = true;       // keep a rollback file while writing
  int sync = BT_SYNC_FULL;    // BTSyncLevel
  BTCommitJudge* judge = nullptr;  // null: a hot rollback is always restored
};

struct BTCacheStats {
  long pagesIn = 0;
  long pagesOut = 0;
  long pagesCached = 0;
  long reorderedInternal = 0;
  long reorderedLeaf = 0;
};

// What a structural walk found (Verify); counts as printed in its report.
struct BTVerifyResult {
  long leafs = 0, internal = 0, free = 0, levels = 0;
  long items = 0, overflowChains = 0, overflowPages = 0, missing = 0;
  long problems = 0;     // pages or items with any problem
  long repaired = 0;     // pages added to the free list in repair mode
  bool ok() const { return problems == 0; }
};

class BTree : public BTWriteGuard {
 public:
  BTree();
  ~BTree();
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  bool Open(const StrPtr& path, BTOpenMode mode, const BTOptions& opt, Error* e);
  void Close(Error* e);
  bool IsOpen() const { return file_.IsOpen(); }
  const StrBuf& Path() const { return file_.Path(); }
  bool IsWriter() const { return writer_; }

  bool Lock(bool write, Error* e);
  bool Unlock(Error* e);
  BTLockMode LockMode() const { return lockMode_; }

  BTResult Get(const StrPtr& key, StrBuf* data, Error* e);
  BTResult Put(const StrPtr& key, const StrPtr& data, Error* e);
  BTResult Delete(const StrPtr& key, Error* e);
  // The same through the abstract key and data kinds.
  BTResult Get(const BTKey& key, BTData* data, Error* e);
  BTResult Put(const BTKey& key, const BTData& data, Error* e);
  BTResult Delete(const BTKey& key, Error* e);

  // Writes dirty pages (and fsyncs when sync and something was written).
  int Flush(bool sync, Error* e);

  // Commit in two steps (see the contract): Prepare writes the period's
  // pages (synced at the full level); Finish ends the period.  Rollback
  // undoes the period.  Each is a no-op when there is nothing to do.
  bool Prepare(Error* e);
  bool Finish(Error* e);
  bool Rollback(Error* e);
  bool Changed() const { return dirty_ || touched_; }
  // The transaction id of the current write period once its rollback file
  // is hot (0 before that, and without a period).
  uint64_t PeriodTxid() const {
    return rb_ && rb_->Active() && rb_->OnDisk() ? rb_->Info().txid : 0;
  }
  // Leaves the current period's rollback file hot and forgets the period
  // and the cached pages: the next lock (by any process) judges and
  // restores it.  For a commit whose outcome is not known.
  void AbandonPeriod();
  bool Failed() const { return failed_; }
  // Times this object restored a dead writer's rollback file.
  long Recoveries() const { return recoveries_; }
  const StrBuf& RollbackPath() const { return rbPath_; }
  void SetSyncLevel(int level) { sync_ = level; }
  // Looks for a hot rollback file now (whatever the header says) and
  // restores it; needs a lock.
  bool RecoverNow(Error* e) {
    checkRb_ = true;
    return Revalidate(e);
  }

  bool BeforeWrite(uint32_t pgno, Error* e) override;
  bool BeforeWriteAll(const std::vector<uint32_t>& pgnos, Error* e) override;

  // Header words.
  int PageSize() const { return pageSize_; }
  uint32_t EndPage() const { return hdr_[4]; }
  uint32_t FreeListHead() const { return hdr_[3]; }
  uint32_t FreeTreeRoot() const { return hdr_[5]; }
  uint32_t Spare() const { return hdr_[6]; }
  uint32_t Generation() const { return hdr_[7]; }
  uint32_t SetSpare(uint32_t v);
  bool ByteSwapped() const { return swapped_; }
  bool NeedsUpgrade() const;
  bool IsCorrupt() const { return corrupt_; }
  int MaxKeySize() const;

  BTCacheStats CacheStats() const;

  // Administrator's statistics lines (after the table-name line).
  void StatText(StrBuf* out, bool detailed, Error* e);
  // Diagnostic dump of one page.
  void DumpNode(uint32_t pgno, StrBuf* out, Error* e);
  // Structural walk of the main tree, the free-page tree and the free list,
  // appending one line per problem and the summary.  Repair (write lock)
  // puts every page that is neither in a tree nor free on the free list.
  BTVerifyResult Verify(bool repair, StrBuf* report, Error* e);

  // Everything below is the engine shared with the cursors, the free-space
  // managers and the walk; it is not for table code.
  struct Ctx {
    uint32_t treeid;
    bool main;
    const BTKeyOrder* order;
  };
  struct Frame {
    uint32_t pgno;
    int idx;
  };
  using TreePath = std::vector<Frame>;

  Ctx& MainCtx() { return main_; }
  Ctx& AltCtx() { return alt_; }
  uint32_t RootOf(const Ctx& c) const { return c.main ? 1 : hdr_[5]; }
  BTPageCache* Cache() { return cache_.get(); }
  uint32_t EffectiveEndPage(Error* e);
  // The highest page that can exist: the end page, but no further than the
  // file's pages plus those held in the cache (a damaged header may record
  // any end page at all).
  uint32_t PageLimit(Error* e);
  // Bumped by every change to either tree and by every cache reset;
  // cursors re-seek when it moves.
  uint64_t Stamp() const { return stamp_; }

  // A validated node page of the context (pinned), or null: *empty when the
  // context's root does not exist yet, else an error was reported.
  BTPage* FetchNode(const Ctx& c, uint32_t pgno, bool isRoot, bool* empty, Error* e);
  // Descends to the leaf position of key: returns 1 found, 0 not found
  // (path ends at the first greater entry), -1 failure.  Empty tree gives 0
  // with an empty path.
  int Search(const Ctx& c, const char* key, int klen, TreePath* path, Error* e);
  // Leftmost leaf position.
  int First(const Ctx& c, TreePath* path, Error* e);
  // Moves the path to the next entry; false at the end (or on failure).
  bool Advance(const Ctx& c, TreePath* path, Error* e);
  // Moves the path to the entry before its position (a leaf index past the
  // leaf's end counts as the end of that leaf): 1 moved, 0 there is no
  // earlier entry, -1 failure.
  int Retreat(const Ctx& c, TreePath* path, Error* e);
  // Normalises a path whose leaf index sits past the leaf's end.
  bool Settle(const Ctx& c, TreePath* path, Error* e);
  // Key and data of the entry at the path's leaf position (data resolved
  // through overflow chains).
  bool ReadEntry(const Ctx& c, const TreePath& path, StrBuf* key, StrBuf* data, Error* e);
  bool ReadLeafEntry(const char* page, int i, StrBuf* key, StrBuf* data, Error* e);
  bool ReadOverflow(uint32_t first, uint32_t len, StrBuf* data, Error* e);

  // Tree changes in a context.
  BTResult Insert(const Ctx& c, const char* key, int klen, const char* data, int dlen,
             Error* e);
  BTResult Remove(const Ctx& c, const char* key, int klen, Error* e);
  // Overwrites the data of an existing same-size inline entry.
  bool ReplaceInPlace(const Ctx& c, const TreePath& path, const char* data, int dlen, Error* e);

  // Page allocation for a context and release back to its manager.
  uint32_t Alloc(const Ctx& c, Error* e);
  bool Free(const Ctx& c, uint32_t pgno, Error* e);

  void SetHeaderWord(int w, uint32_t v) { hdr_[w] = v; hdrDirty_ = true; }
  void MarkCorrupt(Error* e);
  void Fail(const ErrorId& id, Error* e);

 private:
  // Runs one operation, turning memory exhaustion into an error.
  template <typename Fn>
  BTResult Guarded(Fn fn, Error* e);
  BTResult GetUnguarded(const StrPtr& key, StrBuf* data, Error* e);
  bool ReadHeader(uint32_t* words, bool* empty, bool* swapped, long* got, Error* e);
  bool CheckHeader(const uint32_t* w, Error* e);
  void UpgradeHeader(uint32_t* w);
  bool WriteHeader(Error* e);
  bool FlushAll(bool sync, Error* e);
  void BumpGeneration();
  bool AdoptPageSize(int ps, Error* e);
  // Rollback file steps of a write period: begin it (in memory), queue a
  // page's original image read from the table, write what is queued (synced
  // at the full level), and the first-write header bump.
  bool BeginPeriod(Error* e);
  bool SaveOriginal(uint32_t pgno, Error* e);
  bool WriteRollback(Error* e);
  bool FirstTouch(bool writeHeader, Error* e);
  // Restores the rollback file at rbPath_ when it is hot (and the judge does
  // not say it committed).  `shared`: the caller holds the shared lock,
  // which is exchanged for the exclusive one meanwhile and given back.
  bool RecoverIfHot(bool shared, Error* e);
  bool Restore(const BTRollbackInfo& info, const std::vector<uint32_t>& pages,
               const std::vector<char>& images, Error* e);
  bool Revalidate(Error* e);

  BTResult PutEntry(const Ctx& c, TreePath* path, const char* key, int klen, const char* data,
               int dlen, Error* e);
  bool InsertAt(const Ctx& c, TreePath* path, int level, const char* ent, int elen, int idx,
                int reserve, Error* e);
  bool SplitRoot(const Ctx& c, TreePath* path, Error* e);
  bool AddInorderPage(const Ctx& c, const char* ent, int elen, StrBuf* sep, uint32_t* right,
                      Error* e);
  bool Split(const Ctx& c, TreePath* path, int level, const char* ent, int elen, int idx,
             StrBuf* sep, uint32_t* right, Error* e);
  bool Rebalance(const Ctx& c, TreePath* path, Error* e);
  uint32_t WriteOverflow(const char* data, int dlen, Error* e);
  bool FreeOverflow(uint32_t first, uint32_t len, Error* e);

  BlockFile file_;
  std::unique_ptr<BTPageCache> cache_;
  int pageSize_ = 8192;
  int budget_ = 524288;
  int reserve_ = 0;
  bool writer_ = false;
  BTLockMode lockMode_ = BT_LOCK_NONE;
  bool dirty_ = false;
  bool corrupt_ = false;
  bool swapped_ = false;
  bool emptyFile_ = false;  // reader of a file with no header yet
  uint32_t hdr_[8] = {};
  uint32_t diskMagic_ = 0, diskVersion_ = 0;  // as found at open
  bool hdrDirty_ = false;
  bool touched_ = false;   // the table file was written in this period
  bool failed_ = false;    // a change failed midway: roll back only
  bool crashSafe_ = true;
  int sync_ = BT_SYNC_FULL;
  BTCommitJudge* judge_ = nullptr;
  std::unique_ptr<BTRollback> rb_;
  StrBuf rbPath_;
  uint64_t origSize_ = 0;
  std::vector<bool> saved_;
  bool checkRb_ = true;  // look for a hot rollback at the next lock
  long recoveries_ = 0;
  bool recoveredNow_ = false;
  uint64_t stamp_ = 1;
  Ctx main_{1, true, nullptr};
  Ctx alt_{2, false, nullptr};
  std::vector<char> scratch_, scratch2_;
  long reordered_[2] = {0, 0};
  bool lastWasAppend_ = false;  // the last main-tree search ended past every key
  uint32_t seqPg_ = 0;  // leaf and index of the last main-tree insert
  int seqIdx_ = -1;

  friend class BTFreeSpace;
};
