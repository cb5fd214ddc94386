#include "btree/btrollback.h"

#include <zlib.h>

#include <cstring>

namespace {

uint32_t HeaderCrc(const char* h) {
  return (uint32_t)crc32(0L, reinterpret_cast<const Bytef*>(h), 40);
}

uint32_t RecordCrc(uint64_t txid, uint32_t pgno, const char* image, int pageSize) {
  unsigned char seed[12];
  std::memcpy(seed, &txid, 8);
  std::memcpy(seed + 8, &pgno, 4);
  uLong c = crc32(0L, seed, sizeof seed);
  return (uint32_t)crc32(c, reinterpret_cast<const Bytef*>(image), (uInt)pageSize);
}

void EncodeHeader(const BTRollbackInfo& in, char* h) {
  std::memset(h, 0, BTRollback::kHeaderSize);
  uint32_t w[4] = {BTRollback::kMagic, 1, in.pageSize, in.pid};
  std::memcpy(h, w, 16);
  std::memcpy(h + 16, &in.origSize, 8);
  std::memcpy(h + 24, &in.journalOffset, 8);
  std::memcpy(h + 32, &in.txid, 8);
  uint32_t c = HeaderCrc(h);
  std::memcpy(h + 40, &c, 4);
}

bool DecodeHeader(const char* h, BTRollbackInfo* out) {
  uint32_t w[4], c;
  std::memcpy(w, h, 16);
  std::memcpy(&c, h + 40, 4);
  if (w[0] != BTRollback::kMagic || w[1] != 1 || c != HeaderCrc(h)) return false;
  if (w[2] < 512 || w[2] > 65536) return false;
  out->pageSize = w[2];
  out->pid = w[3];
  std::memcpy(&out->origSize, h + 16, 8);
  std::memcpy(&out->journalOffset, h + 24, 8);
  std::memcpy(&out->txid, h + 32, 8);
  return true;
}

}  // namespace

BTRollback::BTRollback(const StrPtr& tablePath) {
  path_.Set(tablePath);
  path_.Append(".rollback");
}

bool BTRollback::Begin(const BTRollbackInfo& info, bool syncDir, Error* e) {
  if (!file_.IsOpen()) {
    bool existed = BlockFile::SizeOf(path_) >= 0;
    if (!file_.Open(path_, true, e)) return false;
    if (!existed && syncDir && !BlockFile::SyncDirOf(path_, e)) return false;
  }
  info_ = info;
  char h[kHeaderSize];
  EncodeHeader(info_, h);
  // Whatever an earlier period left beyond the header is cut off, so that
  // no old record is taken for one of this period.
  if (!file_.Truncate(0, e) || !file_.WriteAt(h, sizeof h, 0, e)) return false;
  end_ = kHeaderSize;
  active_ = true;
  return true;
}

bool BTRollback::Append(uint32_t pgno, const char* image, Error* e) {
  int ps = (int)info_.pageSize;
  rec_.resize((size_t)ps + 8);
  uint32_t c = RecordCrc(info_.txid, pgno, image, ps);
  std::memcpy(rec_.data(), &pgno, 4);
  std::memcpy(rec_.data() + 4, &c, 4);
  std::memcpy(rec_.data() + 8, image, (size_t)ps);
  if (!file_.WriteAt(rec_.data(), rec_.size(), end_, e)) return false;
  end_ += (off_t)rec_.size();
  return true;
}

bool BTRollback::Sync(Error* e) { return file_.Sync(e); }

bool BTRollback::Clear(bool sync, Error* e) {
  active_ = false;
  if (!file_.Truncate(0, e)) return false;
  return !sync || file_.Sync(e);
}

bool BTRollback::MaybeHot(const StrPtr& path) {
  return BlockFile::SizeOf(path) >= kHeaderSize;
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
  if (got < kHeaderSize || !DecodeHeader(h, info)) return false;
  int ps = (int)info->pageSize;
  std::vector<char> rec((size_t)ps + 8);
  off_t off = kHeaderSize;
  for (;;) {
    long n = f.ReadAt(rec.data(), rec.size(), off, e);
    if (n < 0) return false;
    if (n < (long)rec.size()) break;
    uint32_t pgno, c;
    std::memcpy(&pgno, rec.data(), 4);
    std::memcpy(&c, rec.data() + 4, 4);
    if (c != RecordCrc(info->txid, pgno, rec.data() + 8, ps)) break;
    pages->push_back(pgno);
    images->insert(images->end(), rec.begin() + 8, rec.end());
    off += (off_t)rec.size();
  }
  return true;
}

bool BTRollback::ReadInfo(const StrPtr& path, BTRollbackInfo* info) {
  if (!MaybeHot(path)) return false;
  BlockFile f;
  Error e;
  if (!f.Open(path, false, &e)) return false;
  char h[kHeaderSize];
  return f.ReadAt(h, sizeof h, 0, &e) == kHeaderSize && DecodeHeader(h, info);
}

bool BTRollback::Discard(const StrPtr& path, bool sync, Error* e) {
  BlockFile f;
  if (!f.Open(path, true, e)) return false;
  if (!f.Truncate(0, e)) return false;
  return !sync || f.Sync(e);
}
