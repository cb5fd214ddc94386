#include "btree/btrollback.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "btree/msgbtree.h"
#include "sys/syscalls.h"

namespace {

uint32_t HeaderCrc(const char* h) {
  return (uint32_t)crc32(0L, reinterpret_cast<const Bytef*>(h), 40);
}

// Version 1 records: CRC-32 of the transaction id, the page number and the
// image.
uint32_t RecordCrc(uint64_t txid, uint32_t pgno, const char* image, int pageSize) {
  unsigned char seed[12];
  std::memcpy(seed, &txid, 8);
  std::memcpy(seed + 8, &pgno, 4);
  uLong c = crc32(0L, seed, sizeof seed);
  return (uint32_t)crc32(c, reinterpret_cast<const Bytef*>(image), (uInt)pageSize);
}

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full,
                   kP3 = 0x165667B19E3779F9ull, kP4 = 0x85EBCA77C2B2AE63ull;

inline uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t Round(uint64_t acc, uint64_t w) { return Rotl(acc + w * kP2, 31) * kP1; }

// Mixes every bit of h into the low 32 (the last step of both record
// checks).
uint32_t Fold(uint64_t h) {
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return (uint32_t)h;
}

// Version 2 records: a 64-bit hash in four independent lanes (the data
// moves through at memory speed), seeded with the transaction id and the
// page number, folded to 32 bits.  It tells a whole record of this period
// from a torn one or one left by another period.
uint32_t RecordCheck(uint64_t txid, uint32_t pgno, const char* image, int pageSize) {
  uint64_t v[4] = {txid + kP1 + kP2, txid + kP2, txid ^ pgno, txid - kP1};
  int i = 0;
  for (; i + 32 <= pageSize; i += 32) {
    uint64_t w[4];
    std::memcpy(w, image + i, 32);
    for (int l = 0; l < 4; l++) v[l] = Round(v[l], w[l]);
  }
  uint64_t h = Rotl(v[0], 1) + Rotl(v[1], 7) + Rotl(v[2], 12) + Rotl(v[3], 18);
  for (; i + 4 <= pageSize; i += 4) {
    uint32_t w;
    std::memcpy(&w, image + i, 4);
    h = Rotl(h ^ (w * kP1), 23) * kP2 + kP3;
  }
  h ^= (uint64_t)pgno * kP4;
  return Fold(h);
}

uint32_t Check(const BTRollbackInfo& in, uint32_t pgno, const char* image) {
  return in.version == 1 ? RecordCrc(in.txid, pgno, image, (int)in.pageSize)
                         : RecordCheck(in.txid, pgno, image, (int)in.pageSize);
}

// Version 3 records end with a tag drawn from the transaction id and the
// page number alone.  A write cut short by the death of its process keeps
// a prefix of what it was given (the system copies a write in order and
// stops between chunks), so a record whose closing tag is of this period
// is whole; a record left from another period carries another period's
// tag.  Power loss gives no such order: levels that sync the table use
// version 2.
uint32_t RecordTag(uint64_t txid, uint32_t pgno) {
  return Fold(txid ^ ((uint64_t)pgno * kP4 + kP3));
}

void EncodeHeader(const BTRollbackInfo& in, char* h) {
  std::memset(h, 0, BTRollback::kHeaderSize);
  uint32_t w[4] = {BTRollback::kMagic, in.version, in.pageSize, in.pid};
  std::memcpy(h, w, 16);
  std::memcpy(h + 16, &in.origSize, 8);
  std::memcpy(h + 24, &in.journalOffset, 8);
  std::memcpy(h + 32, &in.txid, 8);
  uint32_t c = HeaderCrc(h);
  std::memcpy(h + 40, &c, 4);
}

// What a header says: no change in progress (zeros, or not a header at
// all), a change this program can roll back, or a change it cannot read
// (a version or page size it does not know, under a valid check): such a
// file is hot all the same, and is neither used nor removed.
enum class HeaderState { kNone, kValid, kUnreadable };

HeaderState DecodeHeader(const char* h, BTRollbackInfo* out) {
  uint32_t w[4], c;
  std::memcpy(w, h, 16);
  std::memcpy(&c, h + 40, 4);
  if (w[0] != BTRollback::kMagic || c != HeaderCrc(h)) return HeaderState::kNone;
  out->version = w[1];
  if (w[1] < 1 || w[1] > BTRollback::kVersionTagged || w[2] < 512 || w[2] > 65536)
    return HeaderState::kUnreadable;
  out->pageSize = w[2];
  out->pid = w[3];
  std::memcpy(&out->origSize, h + 16, 8);
  std::memcpy(&out->journalOffset, h + 24, 8);
  std::memcpy(&out->txid, h + 32, 8);
  return HeaderState::kValid;
}

HeaderState ReadHeader(const StrPtr& path, BTRollbackInfo* info) {
  if (BlockFile::SizeOf(path) < BTRollback::kHeaderSize) return HeaderState::kNone;
  BlockFile f;
  Error e;
  if (!f.Open(path, false, &e)) return HeaderState::kNone;
  char h[BTRollback::kHeaderSize];
  if (f.ReadAt(h, sizeof h, 0, &e) != BTRollback::kHeaderSize) return HeaderState::kNone;
  return DecodeHeader(h, info);
}

}  // namespace

BTRollback::BTRollback(const StrPtr& tablePath) {
  path_.Set(tablePath);
  path_.Append(".rollback");
}

void BTRollback::Begin(const BTRollbackInfo& info) {
  info_ = info;
  queue_.resize(kHeaderSize);
  EncodeHeader(info_, queue_.data());
  end_ = 0;
  active_ = true;
  onDisk_ = false;
}

bool BTRollback::AppendFrom(uint32_t pgno, BlockFile* table, Error* e) {
  size_t ps = info_.pageSize;
  size_t at = queue_.size();
  queue_.resize(at + 8 + ps);
  char* rec = queue_.data() + at;
  // The image is read into its place in the queue (no copy on the way).
  char* image = rec + (info_.version == kVersionTagged ? 4 : 8);
  long got = table->ReadAt(image, ps, (off_t)pgno * (off_t)ps, e);
  if (got < 0) {
    queue_.resize(at);
    return false;
  }
  std::memset(image + got, 0, ps - (size_t)got);  // a table that ends mid-page
  std::memcpy(rec, &pgno, 4);
  if (info_.version == kVersionTagged) {
    uint32_t tag = RecordTag(info_.txid, pgno);
    std::memcpy(rec + 4 + ps, &tag, 4);
  } else {
    uint32_t c = Check(info_, pgno, image);
    std::memcpy(rec + 4, &c, 4);
  }
  return true;
}

bool BTRollback::Write(bool sync, bool syncDir, Error* e) {
  if (queue_.empty()) return !sync || !onDisk_ || file_.Sync(e);
  // The file may have been removed by another process while idle (see
  // Remove); records written to a nameless file would protect nothing.
  if (file_.IsOpen() && !onDisk_ && file_.Unlinked()) file_.Close();
  if (!file_.IsOpen()) {
    bool existed = BlockFile::SizeOf(path_) >= 0;
    if (!file_.Open(path_, true, e)) return false;
    if (!existed) nameUnsynced_ = true;
    off_t size = file_.Size(e);
    if (size < 0) return false;
    high_ = size;
  }
  // A new name is synced in its directory before the file is relied on;
  // a sync that failed is tried again by the next write, until it holds.
  if (nameUnsynced_ && syncDir) {
    if (!BlockFile::SyncDirOf(path_, e)) return false;
    nameUnsynced_ = false;
  }
  if (!file_.WriteAt(queue_.data(), queue_.size(), end_, e)) return false;
  end_ += (off_t)queue_.size();
  if (end_ > high_) high_ = end_;
  queue_.clear();
  onDisk_ = true;
  return !sync || file_.Sync(e);
}

bool BTRollback::Clear(bool sync, Error* e) {
  active_ = false;
  queue_.clear();
  if (!onDisk_) return true;
  onDisk_ = false;
  if (high_ > kKeepBytes) {
    if (!file_.Truncate(0, e)) return false;
    high_ = 0;
  } else {
    char zero[kHeaderSize] = {};
    if (!file_.WriteAt(zero, sizeof zero, 0, e)) return false;
  }
  return !sync || file_.Sync(e);
}

void BTRollback::Abandon() {
  active_ = onDisk_ = false;
  queue_.clear();
}

bool BTRollback::IsHot(const StrPtr& path) {
  BTRollbackInfo info;
  return ReadHeader(path, &info) != HeaderState::kNone;
}

bool BTRollback::Load(const StrPtr& path, BTRollbackInfo* info, std::vector<uint32_t>* pages,
                      std::vector<char>* images, Error* e) {
  pages->clear();
  images->clear();
  BlockFile f;
  if (!f.Open(path, false, e)) return false;
  char h[kHeaderSize];
  long got = f.ReadAt(h, sizeof h, 0, e);
  if (got < 0) return false;
  if (got < kHeaderSize) return false;
  switch (DecodeHeader(h, info)) {
    case HeaderState::kNone:
      return false;
    case HeaderState::kUnreadable: {
      // The message names the table the file belongs to.
      StrBuf table(path);
      static const int kSuffix = (int)sizeof(".rollback") - 1;
      if (table.Length() > kSuffix) table.SetLength(table.Length() - kSuffix);
      e->Set(MsgBtree::RollbackUnreadable) << table << (long long)info->version;
      return false;
    }
    case HeaderState::kValid:
      break;
  }
  int ps = (int)info->pageSize;
  std::vector<char> rec((size_t)ps + 8);
  off_t off = kHeaderSize;
  for (;;) {
    long n = f.ReadAt(rec.data(), rec.size(), off, e);
    if (n < 0) return false;
    if (n < (long)rec.size()) break;
    uint32_t pgno, c;
    std::memcpy(&pgno, rec.data(), 4);
    const char* image;
    if (info->version == kVersionTagged) {
      std::memcpy(&c, rec.data() + 4 + ps, 4);
      if (c != RecordTag(info->txid, pgno)) break;
      image = rec.data() + 4;
    } else {
      std::memcpy(&c, rec.data() + 4, 4);
      if (c != Check(*info, pgno, rec.data() + 8)) break;
      image = rec.data() + 8;
    }
    pages->push_back(pgno);
    images->insert(images->end(), image, image + ps);
    off += (off_t)rec.size();
  }
  return true;
}

bool BTRollback::ReadInfo(const StrPtr& path, BTRollbackInfo* info) {
  return ReadHeader(path, info) == HeaderState::kValid;
}

bool BTRollback::Discard(const StrPtr& path, bool sync, Error* e) {
  BlockFile f;
  if (!f.Open(path, true, e)) return false;
  char zero[kHeaderSize] = {};
  if (!f.WriteAt(zero, sizeof zero, 0, e)) return false;
  return !sync || f.Sync(e);
}

bool BTRollback::Remove(const StrPtr& path, Error* e) {
  if (BlockFile::SizeOf(path) < 0) return true;
  if (IsHot(path)) return false;
  if (Sys().unlink(path.Text()) < 0 && errno != ENOENT) {
    e->Sys("unlink", path);
    return false;
  }
  return true;
}
