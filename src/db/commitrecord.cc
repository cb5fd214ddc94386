/*
 * Writes, reads and removes the per-process commit record file laid out in the header. A writing
 * instance opens its own file through OpenOwn, reopening after a fork or after the file was
 * unlinked. Write builds the whole record in buf_ and writes it at offset 0; Clear zeroes only the
 * magic word; RemoveOwn deletes the file unless needed_ says it may still vouch for a hot
 * rollback. The static Read, Lists, List and Remove let any process judge or remove another
 * process's record by its pid.
 */
#include "db/commitrecord.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sys/filesys.h"
#include "sys/serverproc.h"
#include "sys/syscalls.h"

namespace {

constexpr const char kPrefix[] = "rollback.commit.";

// The CRC covers bytes 0-15 (magic, version, pid, count), skips the check field itself and the
// zero padding, then covers the n entries from offset 32; for n = 2 that is 16 bytes, then 32
// bytes.
uint32_t Check(const char* rec, uint32_t n) {
  uLong c = crc32(0L, reinterpret_cast<const Bytef*>(rec), 16);
  return (uint32_t)crc32(c, reinterpret_cast<const Bytef*>(rec + DbCommitRecord::kHeaderSize),
                         (uInt)(n * DbCommitRecord::kEntrySize));
}

// memcpy keeps native byte order and needs no alignment of p.
void Put32(char* p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t Get32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

void DbCommitRecord::PathFor(const StrPtr& root, int pid, StrBuf* out) {
  out->Clear();
  if (root.Length() && !(root == ".")) {
    out->Append(root);
    out->Append("/");
  }
  out->Append(kPrefix);
  out->AppendInt(pid);
}

bool DbCommitRecord::OpenOwn(bool sync, Error* e) {
  int pid = SysGetPid();
  // A descriptor inherited from a parent process would write the parent's file, so it is reused
  // only by the process that opened it.
  if (file_.IsOpen() && filePid_ == pid && !file_.Unlinked()) return true;
  file_.Close();  // a parent's descriptor, or a file removed meanwhile
  StrBuf path;
  PathFor(root_, pid, &path);
  // Tested before Open creates the file: only a new name needs its directory synced to survive a
  // crash.
  bool existed = BlockFile::SizeOf(path) >= 0;
  if (!file_.Open(path, true, e)) return false;
  filePid_ = pid;
  needed_ = false;
  if (!existed && sync && !BlockFile::SyncDirOf(path, e)) {
    file_.Close();
    return false;
  }
  return true;
}

bool DbCommitRecord::Write(const std::vector<Entry>& entries, bool sync, Error* e) {
  if (!OpenOwn(sync, e)) return false;
  uint32_t n = (uint32_t)entries.size();
  // assign zero-fills the buffer, so the padding, each entry's trailing u32 and the check field
  // start as zero.
  buf_.assign((size_t)kHeaderSize + (size_t)n * kEntrySize, 0);
  char* p = buf_.data();
  Put32(p, kMagic);
  Put32(p + 4, kVersion);
  Put32(p + 8, (uint32_t)filePid_);
  Put32(p + 12, n);
  for (uint32_t i = 0; i < n; i++) {
    char* q = p + kHeaderSize + (size_t)i * kEntrySize;
    memcpy(q, &entries[i].txid, 8);
    Put32(q + 8, entries[i].table);
  }
  // The check is computed last, over fields that are all set by now.
  Put32(p + 16, Check(p, n));
  needed_ = true;  // from here on the file may hold it, whatever happens
  // A write cut short by a crash leaves a check that fails, so Read rejects it.
  if (!file_.WriteAt(p, buf_.size(), 0, e)) return false;
  return !sync || file_.Sync(e);
}

bool DbCommitRecord::Clear(bool sync, Error* e) {
  // Without an open file of this process there is no record of its own to clear.
  if (!file_.IsOpen() || filePid_ != SysGetPid()) return true;
  // Zeroing the magic alone makes Read reject the record.
  char zero[4] = {0, 0, 0, 0};
  if (!file_.WriteAt(zero, sizeof zero, 0, e) || (sync && !file_.Sync(e))) return false;
  needed_ = false;
  return true;
}

void DbCommitRecord::RemoveOwn(Error* e) {
  if (!file_.IsOpen() || filePid_ != SysGetPid()) {
    file_.Close();
    return;
  }
  file_.Close();
  if (!needed_) Remove(root_, filePid_, e);
}

bool DbCommitRecord::Read(const StrPtr& path, uint32_t* pid, std::vector<Entry>* entries) {
  BlockFile f;
  Error e;
  if (!f.Open(path, false, &e)) return false;
  char h[kHeaderSize];
  if (f.ReadAt(h, sizeof h, 0, &e) != (long)sizeof h) return false;
  uint32_t n = Get32(h + 12);
  // n is bounded before allocating, which caps the read at kMaxEntries * 16 bytes.
  if (Get32(h) != kMagic || Get32(h + 4) != kVersion || n > kMaxEntries) return false;
  std::vector<char> rec((size_t)kHeaderSize + (size_t)n * kEntrySize);
  memcpy(rec.data(), h, sizeof h);
  long want = (long)n * kEntrySize;
  if (n && f.ReadAt(rec.data() + kHeaderSize, (size_t)want, kHeaderSize, &e) != want) return false;
  if (Check(rec.data(), n) != Get32(h + 16)) return false;
  *pid = Get32(h + 8);
  entries->clear();
  for (uint32_t i = 0; i < n; i++) {
    const char* q = rec.data() + kHeaderSize + (size_t)i * kEntrySize;
    Entry en;
    memcpy(&en.txid, q, 8);
    en.table = Get32(q + 8);
    entries->push_back(en);
  }
  return true;
}

bool DbCommitRecord::Lists(const StrPtr& root, uint32_t pid, uint64_t txid) {
  StrBuf path;
  PathFor(root, (int)pid, &path);
  uint32_t writer = 0;
  std::vector<Entry> entries;
  // The record must name pid as its writer; a record whose writer field differs is ignored.
  if (!Read(path, &writer, &entries) || writer != pid) return false;
  for (const Entry& en : entries)
    if (en.txid == txid) return true;
  return false;
}

void DbCommitRecord::List(const StrPtr& root, std::vector<int>* pids, Error* e) {
  pids->clear();
  std::unique_ptr<FileSys> dir(CreateFile(LFT_BINARY));
  if (root.Length()) dir->Set(root);
  else dir->Set(StrRef("."));
  std::vector<StrBuf> names;
  dir->ListDirectory(&names, e);
  if (e->Test()) return;
  size_t plen = sizeof kPrefix - 1;
  for (const StrBuf& n : names) {
    // Only names longer than the prefix are parsed, and strtol must consume the whole rest, so a
    // name with trailing characters after the digits is skipped.
    if ((size_t)n.Length() <= plen || strncmp(n.Text(), kPrefix, plen) != 0) continue;
    char* end = nullptr;
    long pid = strtol(n.Text() + plen, &end, 10);
    if (end && !*end && pid > 0 && pid < (1L << 31)) pids->push_back((int)pid);
  }
}

bool DbCommitRecord::Remove(const StrPtr& root, int pid, Error* e) {
  StrBuf path;
  PathFor(root, pid, &path);
  // ENOENT counts as success: a file already gone is removed.
  if (Sys().unlink(path.Text()) < 0 && errno != ENOENT) {
    e->Sys("unlink", path);
    return false;
  }
  return true;
}
