// BTree: one table file holding one B-tree of variable-length keys with
// variable-length data (layout in btree/btformat.h).
//
// Contract:
//  - Open() once, Close() once.  A writer opens read-write (the file is
//    created when absent, a fresh header written, an old header upgraded);
//    a reader never writes.  Opening write-only is refused.
//  - Cross-process use is coordinated by whole-file fcntl locks alone:
//    Lock(false) shares, Lock(true) excludes.  Put, Delete and Flush need the
//    write lock (result BT_NOLOCK otherwise).  Every Lock() re-reads the
//    header and drops the page cache when another process changed the file
//    (generation word).  Unlock() after a change bumps the generation and
//    writes the dirty pages (no fsync); Close() after a change does the same
//    and fsyncs.
//  - These are process locks: open one BTree per file per process.
//  - Keys are ordered by the BTKeyOrder given at open (bytewise by default);
//    the order must outlive the BTree.
//  - A file found damaged (bad magic, page number mismatch, bad node
//    structure, cycles) reports "BTree is corrupt!"; from then on nothing is
//    written into it through this object.
//
// States: closed -> open (unlocked) <-> locked read | locked write -> closed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "btree/btkey.h"
#include "btree/btpagecache.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/blockfile.h"

enum BTOpenMode { BT_READ = 0, BT_READWRITE = 1, BT_WRITEONLY = 2 };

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

class BTree {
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
  int LockMode() const { return lockMode_; }  // 0 none, 1 read, 2 write

  int Get(const StrPtr& key, StrBuf* data, Error* e);
  int Put(const StrPtr& key, const StrPtr& data, Error* e);
  int Delete(const StrPtr& key, Error* e);
  // The same through the abstract key and data kinds.
  int Get(const BTKey& key, BTData* data, Error* e);
  int Put(const BTKey& key, const BTData& data, Error* e);
  int Delete(const BTKey& key, Error* e);

  // Writes dirty pages (and fsyncs when sync and something was written).
  int Flush(bool sync, Error* e);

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
  // Normalises a path whose leaf index sits past the leaf's end.
  bool Settle(const Ctx& c, TreePath* path, Error* e);
  // Key and data of the entry at the path's leaf position (data resolved
  // through overflow chains).
  bool ReadEntry(const Ctx& c, const TreePath& path, StrBuf* key, StrBuf* data, Error* e);
  bool ReadLeafEntry(const char* page, int i, StrBuf* key, StrBuf* data, Error* e);
  bool ReadOverflow(uint32_t first, uint32_t len, StrBuf* data, Error* e);

  // Tree changes in a context.
  int Insert(const Ctx& c, const char* key, int klen, const char* data, int dlen,
             Error* e);
  int Remove(const Ctx& c, const char* key, int klen, Error* e);
  // Overwrites the data of an existing same-size inline entry.
  bool ReplaceInPlace(const Ctx& c, const TreePath& path, const char* data, int dlen, Error* e);

  // Page allocation for a context and release back to its manager.
  uint32_t Alloc(const Ctx& c, Error* e);
  bool Free(const Ctx& c, uint32_t pgno, Error* e);

  void SetHeaderWord(int w, uint32_t v) { hdr_[w] = v; hdrDirty_ = true; }
  void MarkCorrupt(Error* e);
  void Fail(const ErrorId& id, Error* e);

 private:
  bool ReadHeader(uint32_t* words, bool* empty, bool* swapped, long* got, Error* e);
  bool CheckHeader(const uint32_t* w, Error* e);
  void UpgradeHeader(uint32_t* w);
  bool WriteHeader(Error* e);
  bool FlushAll(bool sync, Error* e);
  void BumpGeneration();
  bool AdoptPageSize(int ps, Error* e);

  int PutEntry(const Ctx& c, TreePath* path, const char* key, int klen, const char* data,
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
  int lockMode_ = 0;
  bool dirty_ = false;
  bool corrupt_ = false;
  bool swapped_ = false;
  bool emptyFile_ = false;  // reader of a file with no header yet
  uint32_t hdr_[8] = {};
  uint32_t diskMagic_ = 0, diskVersion_ = 0;  // as found at open
  bool hdrDirty_ = false;
  bool flushFailed_ = false;  // an unlock could not write its changes
  uint32_t baseGeneration_ = 0;  // the file's generation before that change
  uint64_t stamp_ = 1;
  Ctx main_{1, true, nullptr};
  Ctx alt_{2, false, nullptr};
  std::vector<char> scratch_, scratch2_;
  long reordered_[2] = {0, 0};
  uint32_t seqPg_ = 0;  // leaf and index of the last main-tree insert
  int seqIdx_ = -1;

  friend class BTFreeSpace;
};
