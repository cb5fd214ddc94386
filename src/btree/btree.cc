// BTree file object: opening, the header page, locks, flushing, and the
// get/put/delete front ends.  Tree algorithms are in bttree.cc, the
// free-space managers in btfree.cc, the structural walk in btverify.cc.
#include "btree/btree.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "btree/btformat.h"
#include "btree/btnode.h"
#include "btree/msgbtree.h"
#include "support/debug.h"
#include "sys/filelock.h"
#include "sys/serverproc.h"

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
  if (!BeforeWrite(0, e)) return false;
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
  cache_->SetGuard(this);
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
  touched_ = failed_ = false;
  crashSafe_ = opt.rollback;
  sync_ = opt.sync;
  judge_ = opt.judge;
  lockMode_ = BT_LOCK_NONE;
  if (!file_.Open(path, writer_, e)) {
    e->Set(MsgBtree::OpenFailed);
    return false;
  }
  rbPath_.Set(file_.Path());
  rbPath_.Append(".rollback");
  rb_.reset();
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
    e->Set(MsgBtree::OpenFailed);
    file_.Close();
    return false;
  }
  // A dead writer's change is undone before the header is believed.
  if (!RecoverIfHot(!writer_, e)) {
    Error ue;
    UnlockWholeFile(file_.Fd(), file_.Path(), &ue);
    cache_.reset();
    file_.Close();
    return false;
  }
  checkRb_ = false;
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
      // A table just created keeps its name through a power loss at the
      // level that makes tables durable.  When that sync fails the file is
      // made empty again, so the next writer creates it anew, syncing the
      // directory then.
      if (ok && sync_ >= BT_SYNC_FULL && !BlockFile::SyncDirOf(file_.Path(), e)) {
        Error te;
        file_.Truncate(0, &te);
        ok = false;
      }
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
  cache_->SetGuard(this);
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
  if (lockMode_ != BT_LOCK_WRITE) return BT_NOLOCK;
  return FlushAll(sync, e) ? BT_OK : BT_ERROR;
}

void BTree::Close(Error* e) {
  if (!IsOpen()) return;
  // A change still held in the cache is committed on its own (under the
  // write lock, which is taken again when needed).
  if (dirty_ && writer_ && !corrupt_ && lockMode_ == BT_LOCK_NONE) Lock(true, e);
  if (lockMode_ == BT_LOCK_WRITE && Changed() && !corrupt_) {
    bool ok = !failed_ && FlushAll(sync_ != BT_SYNC_OFF, e);
    if (ok) {
      Finish(e);
    } else {
      Error re;
      Rollback(&re);
    }
  }
  dirty_ = false;
  if (lockMode_ != BT_LOCK_NONE) {
    UnlockWholeFile(file_.Fd(), file_.Path(), e);
    lockMode_ = BT_LOCK_NONE;
  }
  cache_.reset();
  rb_.reset();
  file_.Close();
}

bool BTree::Lock(bool write, Error* e) {
  if (!IsOpen() || lockMode_ != BT_LOCK_NONE || (write && !writer_)) {
    Fail(MsgBtree::NotSupported, e);
    return false;
  }
  FileLockMode lm = write ? FileLockMode::kExclusive : FileLockMode::kShared;
  if (!LockWholeFile(file_.Fd(), lm, file_.Path(), e)) return false;
  lockMode_ = write ? BT_LOCK_WRITE : BT_LOCK_READ;
  if (!Revalidate(e)) {
    Error ue;
    UnlockWholeFile(file_.Fd(), file_.Path(), &ue);
    lockMode_ = BT_LOCK_NONE;
    return false;
  }
  return true;
}

// Revalidates the cache against the header on disk.  A header that moved
// (or cannot be read) may be a dead writer's half-done change: its rollback
// file is looked at first.
bool BTree::Revalidate(Error* e) {
  uint32_t w[8];
  bool empty = false, sw = false;
  long got = 0;
  Error he;
  bool ok = ReadHeader(w, &empty, &sw, &got, &he);
  bool moved = !ok || (empty && !emptyFile_) || (!empty && w[7] != hdr_[7]);
  if (checkRb_ || moved) {
    if (!RecoverIfHot(lockMode_ == BT_LOCK_READ, e)) return false;
    checkRb_ = false;
    if (recoveredNow_) {
      recoveredNow_ = false;
      he.Clear();
      corrupt_ = false;
      if (cache_) cache_->UnblockWrites();
      ok = ReadHeader(w, &empty, &sw, &got, &he);
    }
  }
  if (!ok || (empty && !emptyFile_)) {
    if (ok && empty) MarkCorrupt(e);  // the header vanished under us
    else e->Merge(he);
    return false;
  }
  if (empty) return true;
  if (w[0] == kOldMagic) w[4] = w[5] = w[6] = w[7] = 0;
  else if (w[1] == 1 && w[5] == 32) w[5] = 0;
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
  if (lockMode_ == BT_LOCK_NONE) {
    DebugTrace("Unlocking unlocked file\n");
    return false;
  }
  bool ok = true;
  if (lockMode_ == BT_LOCK_WRITE && Changed() && !corrupt_) {
    ok = Prepare(e) && Finish(e);
    if (!ok) {
      Error re;
      Rollback(&re);
      if (re.Test()) e->Merge(re);
    }
  }
  if (corrupt_) cache_->Reset();  // never keep damaged or unwritten pages
  lockMode_ = BT_LOCK_NONE;
  if (!UnlockWholeFile(file_.Fd(), file_.Path(), e)) return false;
  return ok;
}

bool BTree::Prepare(Error* e) {
  if (lockMode_ != BT_LOCK_WRITE || corrupt_ || !Changed()) return true;
  if (failed_) {
    Fail(MsgBtree::SystemFailure, e);
    return false;
  }
  return FlushAll(sync_ >= BT_SYNC_FULL, e);
}

bool BTree::Finish(Error* e) {
  bool ok = true;
  if (rb_ && rb_->Active())
    ok = rb_->Clear(sync_ >= BT_SYNC_FULL && rb_->Info().journalOffset == ~0ull, e);
  if (ok) dirty_ = false;
  touched_ = false;
  saved_.clear();
  return ok;
}

bool BTree::Rollback(Error* e) {
  if (!IsOpen()) return true;
  bool ok = true;
  if (rb_ && rb_->Active() && !rb_->OnDisk()) {
    rb_->Clear(false, e);  // the table file was not written in this period
  } else if (rb_ && rb_->Active()) {
    BTRollbackInfo info;
    std::vector<uint32_t> pages;
    std::vector<char> images;
    ok = BTRollback::Load(rbPath_, &info, &pages, &images, e) &&
         Restore(info, pages, images, e) && rb_->Clear(sync_ >= BT_SYNC_FULL, e);
    if (!ok) {
      // The images stay in the file: whoever locks the table next (this
      // process included) restores them.
      rb_->Abandon();
      checkRb_ = true;
    }
  } else if (touched_ && !corrupt_) {
    // Written without a rollback file: nothing can bring the old pages back.
    ok = false;
    Fail(MsgBtree::SystemFailure, e);
  }
  dirty_ = hdrDirty_ = touched_ = failed_ = false;
  saved_.clear();
  cache_->Reset();
  stamp_++;
  if (lockMode_ != BT_LOCK_NONE) {
    Error he;
    uint32_t w[8];
    bool empty = false, sw = false;
    long got = 0;
    if (ReadHeader(w, &empty, &sw, &got, &he) && !empty) std::memcpy(hdr_, w, sizeof w);
  }
  return ok;
}

void BTree::AbandonPeriod() {
  if (rb_ && rb_->Active()) rb_->Abandon();
  checkRb_ = true;
  dirty_ = hdrDirty_ = touched_ = failed_ = false;
  saved_.clear();
  if (cache_) cache_->Reset();
  stamp_++;
}

// Before a table page is written: the rollback file holds the originals of
// that page and of the header page (and of whatever else is queued), synced
// at the full level; the first write of a period is the header with the
// next generation.
bool BTree::BeforeWrite(uint32_t pgno, Error* e) {
  if (!writer_ || lockMode_ != BT_LOCK_WRITE) return true;
  if (crashSafe_ &&
      (!BeginPeriod(e) || !SaveOriginal(0, e) || !SaveOriginal(pgno, e) || !WriteRollback(e)))
    return false;
  return FirstTouch(pgno != 0, e);
}

// A flush about to write many pages saves all their originals in one write
// (and one sync) of the rollback file.
bool BTree::BeforeWriteAll(const std::vector<uint32_t>& pgnos, Error* e) {
  if (!writer_ || lockMode_ != BT_LOCK_WRITE) return true;
  if (crashSafe_) {
    if (!BeginPeriod(e) || !SaveOriginal(0, e)) return false;
    for (uint32_t pg : pgnos)
      if (!SaveOriginal(pg, e)) return false;
    if (!WriteRollback(e)) return false;
  }
  return FirstTouch(true, e);
}

// Transaction ids: 64 bits from the kernel's random source for every
// write period.  Rollback records are told from those of earlier periods
// by the id alone, so an id must never come back: a sequence kept in the
// process could, in a child that inherits it under a reused process id.
static uint64_t NextTxid(Error* e) {
  uint64_t id = 0;
  while (id == 0)
    if (!SysRandomSecure(reinterpret_cast<unsigned char*>(&id), sizeof id, e)) return 0;
  return id;
}

bool BTree::BeginPeriod(Error* e) {
  if (!rb_) rb_ = std::make_unique<BTRollback>(file_.Path());
  if (rb_->Active()) return true;
  off_t size = file_.Size(e);
  if (size < 0) return false;
  BTRollbackInfo in;
  // Records that must survive a power loss are checked over their whole
  // image; where the table is not synced, a killed process is all there
  // is to guard against, and a closing tag proves a record whole.
  in.version = sync_ >= BT_SYNC_FULL ? BTRollback::kVersionHashed : BTRollback::kVersionTagged;
  in.pageSize = (uint32_t)pageSize_;
  in.pid = (uint32_t)SysGetPid();
  in.origSize = (uint64_t)size;
  in.txid = NextTxid(e);
  if (!in.txid) return false;
  if (judge_) judge_->Stamp(&in);
  rb_->Begin(in);
  origSize_ = (uint64_t)size;
  saved_.assign((size_t)((origSize_ + pageSize_ - 1) / pageSize_), false);
  return true;
}

bool BTree::SaveOriginal(uint32_t pgno, Error* e) {
  if ((size_t)pgno >= saved_.size() || saved_[pgno]) return true;
  if (!rb_->AppendFrom(pgno, &file_, e)) return false;
  saved_[pgno] = true;
  return true;
}

bool BTree::WriteRollback(Error* e) {
  if (!rb_->HasQueued()) return true;
  return rb_->Write(sync_ >= BT_SYNC_FULL, sync_ >= BT_SYNC_FULL, e);
}

bool BTree::FirstTouch(bool writeHeader, Error* e) {
  if (touched_) return true;
  touched_ = true;
  BumpGeneration();
  return !writeHeader || WriteHeader(e);
}

bool BTree::Restore(const BTRollbackInfo& info, const std::vector<uint32_t>& pages,
                    const std::vector<char>& images, Error* e) {
  size_t ps = info.pageSize;
  for (size_t i = 0; i < pages.size(); i++)
    if (!file_.WriteAt(images.data() + i * ps, ps, (off_t)pages[i] * (off_t)ps, e)) return false;
  if (!file_.Truncate((off_t)info.origSize, e)) return false;
  return file_.Sync(e);
}

bool BTree::RecoverIfHot(bool shared, Error* e) {
  if (!BTRollback::IsHot(rbPath_)) return true;
  if (rb_ && rb_->Active()) return true;  // our own period
  if (shared) {
    // Restoring writes the file: only under the exclusive lock, which a
    // reader holds just for this (a read-only descriptor is reopened).
    Error ue;
    UnlockWholeFile(file_.Fd(), file_.Path(), &ue);
    if (!writer_) {
      StrBuf path(file_.Path());
      Error oe;
      if (!file_.Open(path, true, &oe)) {
        file_.Open(path, false, e);
        if (file_.IsOpen()) LockWholeFile(file_.Fd(), FileLockMode::kShared, file_.Path(), e);
        e->Set(MsgBtree::RollbackNeeded) << path;
        return false;
      }
    }
    if (!LockWholeFile(file_.Fd(), FileLockMode::kExclusive, file_.Path(), e)) return false;
  }
  bool ok = true;
  if (BTRollback::IsHot(rbPath_)) {
    BTRollbackInfo info;
    std::vector<uint32_t> pages;
    std::vector<char> images;
    Error le;
    bool valid = BTRollback::Load(rbPath_, &info, &pages, &images, &le);
    if (le.Test()) {
      e->Merge(le);
      ok = false;
    } else {
      if (valid && !(judge_ && judge_->Committed(info))) {
        ok = Restore(info, pages, images, e);
        if (ok) recoveries_++;
      }
      if (ok) ok = BTRollback::Discard(rbPath_, sync_ >= BT_SYNC_FULL, e);
      if (ok) {
        if (cache_) cache_->Reset();
        stamp_++;
        recoveredNow_ = true;
      }
    }
  }
  if (shared) {
    // Back to the shared lock (fcntl converts it in place).
    if (!LockWholeFile(file_.Fd(), FileLockMode::kShared, file_.Path(), e)) return false;
  }
  return ok;
}

// Memory running out inside an operation (a process limit) is reported as
// "Allocation failure in db!" instead of ending the process.  The tree may
// be half changed, so nothing more is written into the file from here.
template <typename Fn>
BTResult BTree::Guarded(Fn fn, Error* e) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    corrupt_ = true;
    failed_ = true;
    if (cache_) cache_->BlockWrites();
    e->Set(MsgBtree::AllocFailed);
    return BT_ERROR;
  }
}

BTResult BTree::Get(const StrPtr& key, StrBuf* data, Error* e) {
  return Guarded([&] { return GetUnguarded(key, data, e); }, e);
}

BTResult BTree::GetUnguarded(const StrPtr& key, StrBuf* data, Error* e) {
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

BTResult BTree::Put(const StrPtr& key, const StrPtr& data, Error* e) {
  if (!IsOpen() || !writer_) {
    Fail(MsgBtree::NotSupported, e);
    return BT_ERROR;
  }
  if (lockMode_ != BT_LOCK_WRITE) return BT_NOLOCK;
  if (corrupt_) {
    Fail(MsgBtree::Corrupt, e);
    return BT_ERROR;
  }
  if (key.Length() > MaxKeySize()) return BT_KEYTOOBIG;
  dirty_ = true;
  BTResult r = Guarded([&] { return Insert(main_, key.Text(), key.Length(), data.Text(), data.Length(), e); }, e);
  if (r == BT_ERROR) {
    failed_ = true;
    if (!e->Test()) Fail(MsgBtree::SystemFailure, e);
  }
  return r;
}

BTResult BTree::Delete(const StrPtr& key, Error* e) {
  if (!IsOpen() || !writer_) {
    Fail(MsgBtree::NotSupported, e);
    return BT_ERROR;
  }
  if (lockMode_ != BT_LOCK_WRITE) return BT_NOLOCK;
  if (corrupt_) {
    Fail(MsgBtree::Corrupt, e);
    return BT_ERROR;
  }
  dirty_ = true;
  BTResult r = Guarded([&] { return Remove(main_, key.Text(), key.Length(), e); }, e);
  if (r == BT_ERROR) failed_ = true;
  return r;
}

BTResult BTree::Get(const BTKey& key, BTData* data, Error* e) {
  StrBuf k, d;
  key.CopyOut(k.Extend(key.Size()));
  k.Terminate();
  BTResult r = Get(k, &d, e);
  if (r == BT_OK) data->Load(d.Text(), d.Length());
  return r;
}

BTResult BTree::Put(const BTKey& key, const BTData& data, Error* e) {
  StrBuf k, d;
  key.CopyOut(k.Extend(key.Size()));
  k.Terminate();
  data.CopyOut(d.Extend(data.Size()));
  d.Terminate();
  return Put(k, d, e);
}

BTResult BTree::Delete(const BTKey& key, Error* e) {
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
