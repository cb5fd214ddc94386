// Free space of a B-tree file: three managers, each with Allocate(count)
// returning the first page of a run (0 when it has none) and Free(first,
// count).
//
//   BTTreeFreeMgr    main-tree pages and overflow chains.  Runs of free
//                    pages live in the free-page tree (header word 5),
//                    keyed by the run's last page (BTFreeData) with its
//                    length as data.  Allocation takes from the low end of
//                    the first run long enough; freeing merges with the runs
//                    just before and just after.
//   BTListFreeMgr    pages of the free-page tree itself: a singly linked
//                    list through nextpg, head in header word 3.
//   BTAppendFreeMgr  fallback: extends the file past the end page (word 4).
//
// The main tree allocates tree, then list, then append; the free-page tree
// allocates list, then append, so managing free space never recurses into
// the free-page tree from itself.  Released pages keep their node header
// with flag 0x40.
#pragma once

#include <cstdint>

#include "btree/btree.h"

class BTTreeFreeMgr {
 public:
  explicit BTTreeFreeMgr(BTree* t) : t_(t) {}
  uint32_t Allocate(int count, Error* e);
  bool Free(uint32_t first, int count, Error* e);

 private:
  BTree* t_;
};

class BTListFreeMgr {
 public:
  explicit BTListFreeMgr(BTree* t) : t_(t) {}
  uint32_t Allocate(int count, Error* e);
  bool Free(uint32_t first, int count, Error* e);

 private:
  BTree* t_;
};

class BTAppendFreeMgr {
 public:
  explicit BTAppendFreeMgr(BTree* t) : t_(t) {}
  uint32_t Allocate(int count, Error* e);
  bool Free(uint32_t, int, Error*) { return true; }

 private:
  BTree* t_;
};

// Marks a released page: its header stays, with flag 0x40 (and the given
// next page for the free list).
bool BTMarkFreed(BTree* t, uint32_t pgno, uint32_t nextpg, Error* e);
