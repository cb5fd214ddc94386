// Cursors over a BTree's main tree.
//
// BTCursor: visits entries in key order.  States: unpositioned ->
// positioned (Seek/SeekStart; the next entry is the first at or after the
// key) -> scanning (Next returned an entry) -> ended.  The cursor keeps only
// page numbers and the last key returned; when the tree changes under it
// (a put or delete through the same BTree, or a cache reset because another
// process wrote the file) it finds its place again after the last key, so
// scanning while changing the table is safe.  The BTree must outlive it and
// be locked (read or write) while it is used.
//
// BTSeqCursor: visits the file's pages in ascending page order from page 1
// and returns the entries of every main-tree leaf in entry order: key order
// within a leaf, not across leaves.  It cannot be positioned; Seek fails
// with "Internal BTree system failure!".
#pragma once

#include "btree/btree.h"

class BTCursor {
 public:
  explicit BTCursor(BTree* tree) : tree_(tree) {}

  bool SeekStart(Error* e);
  // Positions before the first entry whose key is >= key.
  bool Seek(const StrPtr& key, Error* e);
  // The next entry in key order: true with key and data filled; false at
  // the end (or on failure, with e set).
  bool Next(StrBuf* key, StrBuf* data, Error* e);

 private:
  enum State { kUnpositioned, kPositioned, kScanning, kEnded };
  bool Refind(Error* e);

  BTree* tree_;
  BTree::TreePath path_;
  State state_ = kUnpositioned;
  StrBuf last_;      // last key returned (or sought key when positioned)
  bool fromStart_ = false;
  uint64_t stamp_ = 0;
  // The current leaf while neither the tree nor the cache has changed:
  // stepping within it needs no lookups.
  BTPage* leaf_ = nullptr;
  uint64_t epoch_ = 0;
};

class BTSeqCursor {
 public:
  explicit BTSeqCursor(BTree* tree) : tree_(tree) {}
  bool Seek(const StrPtr& key, Error* e);
  bool Next(StrBuf* key, StrBuf* data, Error* e);

 private:
  BTree* tree_;
  uint32_t page_ = 0;   // current page, 0 before the first
  int idx_ = 0;
  uint32_t end_ = 0;
  bool done_ = false;
};
