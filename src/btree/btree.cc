// BTree file object: opening, the header page, locks, flushing, and the
// get/put/delete front ends.  Tree algorithms are in bttree.cc, the
// free-space managers in btfree.cc, the structural walk in btverify.cc.
#include "btree/btree.h"

#include <cstdio>
#include <cstring>

#include "btree/btformat.h"
#include "btree/btnode.h"
#include "btree/msgbtree.h"
#include "sys/filelock.h"

using namespace btfmt;

BTree::BTree() = default;

BTree::~BTree() {
  if (IsOpen()) {
    Error e;
    Close(&e);
  }
}

void BTree::Fail(const ErrorId& id, Error* e) {
  if (!e->Test()) e->Set(id);
}

void BTree::MarkCorrupt(Error* e) {
  corrupt_ = true;
  if (cache_) cache_->BlockWrites();
  Fail(MsgBtree::Corrupt, e);
}

int BTree::MaxKeySize() const { return MaxKey(pageSize_); }

bool BTree::NeedsUpgrade() const {
  return diskMagic_ == kOldMagic || (diskMagic_ == kMagic && diskVersion_ < kVersion);
}

uint32_t BTree::SetSpare(uint32_t v) {
  uint32_t old = hdr_[6];
  SetHeaderWord(6, v);
  dirty_ = true;
  return old;
}

BTCacheStats BTree::CacheStats() const {
  BTCacheStats s;
  if (cache_) {
    s.pagesIn = cache_->PagesIn();
    s.pagesOut = cache_->PagesOut();
    s.pagesCached = cache_->PagesCached();
  }
  s.reorderedInternal = reordered_[0];
  s.reorderedLeaf = reordered_[1];
  return s;
}

// Reads the first eight words of page 0.  *empty: the file is new (shorter
// than the eight words, or its first two words are zero).  Words come back
// in native order with *swapped telling the file's order.
bool BTree::ReadHeader(uint32_t* w, bool* empty, bool* swapped, long* got, Error* e) {
  char buf[4 * kHdrWords];
  std::memset(buf, 0, sizeof buf);
  *got = file_.ReadAt(buf, sizeof buf, 0, e);
  if (*got < 0) return false;
  *swapped = false;
  *empty = false;
  for (int i = 0; i < kHdrWords; i++) w[i] = Get32(buf + 4 * i);
  if (*got == 0 || (w[0] == 0 && w[1] == 0)) {
    *empty = true;
    return true;
  }
  if (*got < (long)sizeof buf) {
    MarkCorrupt(e);  // a header cut short
    return false;
  }
  if (w[0] == kMagicSwapped || w[0] == kOldMagicSwapped) {
    *swapped = true;
    for (int i = 0; i < kHdrWords; i++) w[i] = Swap32(w[i]);
  }
  return CheckHeader(w, e);
}

bool BTree::CheckHeader(const uint32_t* w, Error* e) {
  if (w[0] != kMagic && w[0] != kOldMagic) {
    MarkCorrupt(e);
    return false;
  }
  if (w[2] > (uint32_t)kMaxPageSize) {
    Fail(MsgBtree::Variation, e);
    return false;
  }
  if (w[1] == 0 || w[1] > kVersion || (w[0] == kOldMagic && w[1] != kVersion) ||
      w[2] < (uint32_t)kMinPageSize || w[2] % 4) {
    MarkCorrupt(e);
    return false;
  }
  return true;
}

// Older headers become current ones: an older-format header keeps its page
// size and free list and starts afresh for the rest; versions 1 and 2 get a
// generation (and version 1 loses a stray 32 in the free tree word).
void BTree::UpgradeHeader(uint32_t* w) {
  if (w[0] == kOldMagic) {
    w[0] = kMagic;
    w[4] = w[5] = w[6] = 0;
    w[7] = 1;
  } else if (w[1] < kVersion) {
    if (w[1] == 1 && w[5] == 32) w[5] = 0;
    w[7] = 1;
  }
  w[1] = kVersion;
}

bool BTree::WriteHeader(Error* e) {
  if (corrupt_) return true;
  char buf[4 * kHdrWords];
  for (int i = 0; i < kHdrWords; i++) Put32(buf + 4 * i, swapped_ ? Swap32(hdr_[i]) : hdr_[i]);
  if (!file_.WriteAt(buf, sizeof buf, 0, e)) return false;
  hdrDirty_ = false;
  return true;
}

bool BTree::AdoptPageSize(int ps, Error* e) {
  if (ps == pageSize_ && cache_) return true;
  pageSize_ = ps;
  cache_ = std::make_unique<BTPageCache>(&file_, ps, budget_);
  if (!cache_) {
    Fail(MsgBtree::OpenFailed, e);
    return false;
  }
  cache_->SetSwapped(swapped_);
  scratch_.assign((size_t)ps, 0);
  scratch2_.assign((size_t)ps, 0);
  return true;
}

bool BTree::Open(const StrPtr& path, BTOpenMode mode, const BTOptions& opt, Error* e) {
  if (mode == BT_WRITEONLY) {
    Fail(MsgBtree::NotSupported, e);
    return false;
  }
  if (IsOpen()) {
    Fail(MsgBtree::NotSupported, e);
    return false;
  }
  if (opt.pageSize > kMaxPageSize) {
    Fail(MsgBtree::Variation, e);
    return false;
  }
  if (opt.pageSize < kMinPageSize || opt.pageSize % 4) {
    Fail(MsgBtree::NotSupported, e);
    return false;
  }
  writer_ = mode == BT_READWRITE;
  budget_ = opt.cacheBudget;
  reserve_ = opt.reservePercent;
  main_.order = opt.order ? opt.order : BTByteOrder::Get();
  alt_.order = BTFreeOrder::Get();
  corrupt_ = swapped_ = dirty_ = hdrDirty_ = emptyFile_ = false;
  lockMode_ = 0;
  if (!file_.Open(path, writer_, e)) {
    Fail(MsgBtree::OpenFailed, e);
    return false;
  }
  pageSize_ = opt.pageSize;
  cache_.reset();
  if (!AdoptPageSize(opt.pageSize, e)) {
    file_.Close();
    return false;
  }

  // The header is read, created or upgraded under the file lock so that two
  // processes creating the same file agree on it.
  FileLockMode lm = writer_ ? FileLockMode::kExclusive : FileLockMode::kShared;
  if (!LockWholeFile(file_.Fd(), lm, file_.Path(), e)) {
    Fail(MsgBtree::OpenFailed, e);
    file_.Close();
    return false;
  }
  bool ok = true, empty = false;
  long got = 0;
  uint32_t w[8];
  ok = ReadHeader(w, &empty, &swapped_, &got, e);
  if (ok && empty) {
    if (writer_) {
      std::memset(w, 0, sizeof w);
      w[0] = kMagic;
      w[1] = kVersion;
      w[2] = (uint32_t)pageSize_;
      w[7] = 1;
      std::memcpy(hdr_, w, sizeof w);
      diskMagic_ = kMagic;
      diskVersion_ = kVersion;
      std::vector<char> page((size_t)pageSize_, 0);
      for (int i = 0; i < kHdrWords; i++) Put32(page.data() + 4 * i, w[i]);
      ok = file_.WriteAt(page.data(), page.size(), 0, e);
    } else {
      emptyFile_ = true;
      std::memset(hdr_, 0, sizeof hdr_);
      hdr_[2] = (uint32_t)pageSize_;
    }
  } else if (ok) {
    diskMagic_ = w[0];
    diskVersion_ = w[1];
    if (w[0] == kOldMagic) w[4] = w[5] = w[6] = w[7] = 0;
    else if (w[1] == 1 && w[5] == 32) w[5] = 0;
    if (cache_) cache_->SetSwapped(swapped_);
    ok = AdoptPageSize((int)w[2], e);
    if (ok && writer_ && NeedsUpgrade()) {
      UpgradeHeader(w);
      std::memcpy(hdr_, w, sizeof w);
      ok = WriteHeader(e);
      diskMagic_ = kMagic;
      diskVersion_ = kVersion;
    } else {
      std::memcpy(hdr_, w, sizeof w);
    }
  }
  Error ue;
  UnlockWholeFile(file_.Fd(), file_.Path(), &ue);
  if (!ok) {
    if (!e->Test()) Fail(MsgBtree::OpenFailed, e);
    cache_.reset();
    file_.Close();
    return false;
  }
  cache_->SetSwapped(swapped_);
  return true;
}

void BTree::BumpGeneration() {
  uint32_t g = hdr_[7] + 1;
  if (g == 0) g = 1;
  SetHeaderWord(7, g);
}

bool BTree::FlushAll(bool sync, Error* e) {
  if (corrupt_) return true;
  int n = cache_->Flush(e);
  if (n < 0) return false;
  if (hdrDirty_) {
    if (!WriteHeader(e)) return false;
    n++;
  }
  if (sync && n > 0) return file_.Sync(e);
  return true;
}

int BTree::Flush(bool sync, Error* e) {
  if (lockMode_ != 2) return BT_NOLOCK;
  return FlushAll(sync, e) ? BT_OK : BT_ERROR;
}

void BTree::Close(Error* e) {
  if (!IsOpen()) return;
  // Changes are only written under the write lock: a file closed with
  // changes left over from a failed unlock takes it again first (and drops
  // them when another process has written since).
  if (dirty_ && writer_ && !corrupt_ && lockMode_ == 0) Lock(true, e);
  if (dirty_ && writer_ && !corrupt_ && lockMode_ == 2) {
    if (!flushFailed_) BumpGeneration();
    FlushAll(true, e);
  }
  dirty_ = false;
  if (lockMode_) {
    UnlockWholeFile(file_.Fd(), file_.Path(), e);
    lockMode_ = 0;
  }
  cache_.reset();
  file_.Close();
}

bool BTree::Lock(bool write, Error* e) {
  if (!IsOpen() || lockMode_ || (write && !writer_)) {
    Fail(MsgBtree::NotSupported, e);
    return false;
  }
  FileLockMode lm = write ? FileLockMode::kExclusive : FileLockMode::kShared;
  if (!LockWholeFile(file_.Fd(), lm, file_.Path(), e)) return false;
  lockMode_ = write ? 2 : 1;

  // Revalidate the cache against the header on disk.
  uint32_t w[8];
  bool empty = false, sw = false;
  long got = 0;
  if (!ReadHeader(w, &empty, &sw, &got, e) || (empty && !emptyFile_)) {
    if (empty) MarkCorrupt(e);  // the header vanished under us
    Error ue;
    UnlockWholeFile(file_.Fd(), file_.Path(), &ue);
    lockMode_ = 0;
    return false;
  }
  if (empty) return true;
  if (w[0] == kOldMagic) w[4] = w[5] = w[6] = w[7] = 0;
  else if (w[1] == 1 && w[5] == 32) w[5] = 0;
  if (flushFailed_) {
    // Our last unlock could not write everything.  When nobody has written
    // since, the pages still held are the newest state: keep them and write
    // them with this lock; otherwise they are lost (the failure was
    // reported then) and the other process's file is taken as it is.
    flushFailed_ = false;
    if (w[7] == baseGeneration_ && sw == swapped_ && (int)w[2] == pageSize_) return true;
    dirty_ = false;
    hdrDirty_ = false;
  }
  if (emptyFile_ || w[7] != hdr_[7] || sw != swapped_ || (int)w[2] != pageSize_) {
    emptyFile_ = false;
    swapped_ = sw;
    cache_->Reset();
    if ((int)w[2] != pageSize_) AdoptPageSize((int)w[2], e);
    cache_->SetSwapped(swapped_);
    std::memcpy(hdr_, w, sizeof w);
    diskMagic_ = w[0];
    diskVersion_ = w[1];
    stamp_++;
  }
  return true;
}

bool BTree::Unlock(Error* e) {
  if (!lockMode_) {
    std::fprintf(stderr, "Unlocking unlocked file\n");
    return false;
  }
  bool ok = true;
  if (lockMode_ == 2 && dirty_ && !corrupt_) {
    if (!flushFailed_) {
      baseGeneration_ = hdr_[7];
      BumpGeneration();
    }
    ok = FlushAll(false, e);
    flushFailed_ = !ok;
  }
  if (ok) dirty_ = false;
  if (corrupt_) cache_->Reset();  // never keep damaged or unwritten pages
  lockMode_ = 0;
  if (!UnlockWholeFile(file_.Fd(), file_.Path(), e)) return false;
  return ok;
}

int BTree::Get(const StrPtr& key, StrBuf* data, Error* e) {
  if (!IsOpen()) {
    Fail(MsgBtree::NotSupported, e);
    return BT_ERROR;
  }
  if (corrupt_) {
    Fail(MsgBtree::Corrupt, e);
    return BT_ERROR;
  }
  if (emptyFile_) return BT_NOTFOUND;
  TreePath path;
  int r = Search(main_, key.Text(), key.Length(), &path, e);
  if (r < 0) return BT_ERROR;
  if (r == 0) return BT_NOTFOUND;
  StrBuf k;
  if (!ReadEntry(main_, path, &k, data, e)) return BT_ERROR;
  return BT_OK;
}

int BTree::Put(const StrPtr& key, const StrPtr& data, Error* e) {
  if (!IsOpen() || !writer_) {
    Fail(MsgBtree::NotSupported, e);
    return BT_ERROR;
  }
  if (lockMode_ != 2) return BT_NOLOCK;
  if (corrupt_) {
    Fail(MsgBtree::Corrupt, e);
    return BT_ERROR;
  }
  if (key.Length() > MaxKeySize()) return BT_KEYTOOBIG;
  dirty_ = true;
  int r = Insert(main_, key.Text(), key.Length(), data.Text(), data.Length(), e);
  if (r == BT_ERROR && !e->Test()) Fail(MsgBtree::SystemFailure, e);
  return r;
}

int BTree::Delete(const StrPtr& key, Error* e) {
  if (!IsOpen() || !writer_) {
    Fail(MsgBtree::NotSupported, e);
    return BT_ERROR;
  }
  if (lockMode_ != 2) return BT_NOLOCK;
  if (corrupt_) {
    Fail(MsgBtree::Corrupt, e);
    return BT_ERROR;
  }
  dirty_ = true;
  return Remove(main_, key.Text(), key.Length(), e);
}

int BTree::Get(const BTKey& key, BTData* data, Error* e) {
  StrBuf k, d;
  key.CopyOut(k.Extend(key.Size()));
  k.Terminate();
  int r = Get(k, &d, e);
  if (r == BT_OK) data->Load(d.Text(), d.Length());
  return r;
}

int BTree::Put(const BTKey& key, const BTData& data, Error* e) {
  StrBuf k, d;
  key.CopyOut(k.Extend(key.Size()));
  k.Terminate();
  data.CopyOut(d.Extend(data.Size()));
  d.Terminate();
  return Put(k, d, e);
}

int BTree::Delete(const BTKey& key, Error* e) {
  StrBuf k;
  key.CopyOut(k.Extend(key.Size()));
  k.Terminate();
  return Delete(k, e);
}

uint32_t BTree::EffectiveEndPage(Error* e) {
  if (hdr_[4]) return hdr_[4];
  off_t size = file_.Size(e);
  if (size < 0) return 0;
  long end = (long)(size / pageSize_) - 1;
  return end < 1 ? 1 : (uint32_t)end;
}

uint32_t BTree::PageLimit(Error* e) {
  uint32_t end = EffectiveEndPage(e);
  off_t size = file_.Size(e);
  if (size < 0) return 0;
  uint64_t limit = (uint64_t)(size / pageSize_) + (uint64_t)cache_->PagesCached() + 1;
  return end < limit ? end : (uint32_t)limit;
}
