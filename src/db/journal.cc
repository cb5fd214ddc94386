#include "db/journal.h"

#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "db/msgdb.h"
#include "sys/filelock.h"
#include "sys/filesys.h"
#include "sys/logsink.h"
#include "sys/serverproc.h"

namespace {

constexpr off_t kScanBlock = 65536;
constexpr off_t kOverlap = 128;

// A complete boundary line starts at line[0]: "@ex@ " or "@vv@ ".
bool IsBoundary(std::string_view line) {
  return line.substr(0, 5) == "@ex@ " || line.substr(0, 5) == "@vv@ ";
}

}  // namespace

DbJournal::DbJournal(const StrPtr& path, int syncLevel) : path_(path), sync_(syncLevel) {}

DbJournal::~DbJournal() {
  Error e;
  Close(&e);
}

void DbJournal::Record(const DbTableSchema& t, DbJournalOp op, const DbRecord& r, Error* e) {
  if (t.noJournal) return;
  DbJournalFmt::AppendRecord(&buf_, op, StrRef(t.name.c_str()), r);
  if (buf_.Length() > kFlushBytes) {
    DbJournalFmt::AppendMarker(&buf_, JOP_MID, SysGetPid(), (long long)time(nullptr));
    midFlushed_ = true;
    if (IsStdout()) {
      WriteRaw(buf_, e);
      buf_.Clear();
    } else if (!Spill(e)) {
      e->Set(MsgDb::JournalWrite);
      failed_ = true;  // the transaction can no longer be written whole
    }
  }
}

// Moves the buffer to the transaction's scratch file.
bool DbJournal::Spill(Error* e) {
  if (!spool_.IsOpen() && !spool_.OpenScratch(path_, e)) return false;
  if (!spool_.WriteAt(buf_.Text(), (size_t)buf_.Length(), spooled_, e)) return false;
  spooled_ += buf_.Length();
  buf_.Clear();
  return true;
}

bool DbJournal::EndTransaction(Error* e) {
  if (failed_) {
    Discard();
    e->Set(MsgDb::JournalWrite);
    return false;
  }
  if (!InTransaction()) return true;
  DbJournalFmt::AppendMarker(&buf_, JOP_END, SysGetPid(), (long long)time(nullptr));
  bool ok = WriteRaw(buf_, e);
  Discard();
  return ok;
}

void DbJournal::Discard() {
  failed_ = false;
  buf_.Clear();
  midFlushed_ = false;
  spooled_ = 0;  // the scratch file is overwritten from its start
}

bool DbJournal::OpenFile(Error* e) {
  if (IsStdout()) {
    if (!out_) {
      out_ = CreateFile(LFT_APPEND_TEXT);
      out_->Set(path_);
      out_->Open(FOM_WRITE, e);
      if (e->Test()) {
        delete out_;
        out_ = nullptr;
        return false;
      }
    }
    return true;
  }
  // The server keeps appending to this file after every close (a rotation,
  // an offline run): created writable, mode from the umask.
  if (file_.IsOpen()) return true;
  bool existed = BlockFile::SizeOf(path_) >= 0;
  if (!file_.Open(path_, true, e)) return false;
  // A journal just created must keep its name through a power loss at the
  // levels that promise the journal survives one; a directory sync that
  // failed is tried again at the next open, until it holds.
  if (!existed) nameUnsynced_ = true;
  if (nameUnsynced_ && sync_ >= BT_SYNC_JOURNAL) {
    if (!BlockFile::SyncDirOf(path_, e)) {
      file_.Close();
      return false;
    }
    nameUnsynced_ = false;
  }
  return true;
}

bool DbJournal::WriteRaw(const StrPtr& text, Error* e) {
  Error we;
  bool ok = OpenFile(&we);
  if (ok && out_) {
    out_->Write(text.Text(), text.Length(), &we);
    ok = !we.Test();
  } else if (ok) {
    ok = Append(text, &we);
  }
  if (!ok) {
    e->Merge(we);
    e->Set(MsgDb::JournalWrite);
  }
  return ok;
}

// One locked append: the scratch file's chunks, then text; synced at the
// journal level and above; cut back on failure.
bool DbJournal::Append(const StrPtr& text, Error* e) {
  if (!LockWholeFile(file_.Fd(), FileLockMode::kExclusive, path_, e)) return false;
  off_t start = file_.Size(e);
  bool ok = start >= 0 && RepairLocked(&start, e);
  off_t at = start;
  if (ok && spooled_) {
    std::vector<char> block(256 * 1024);
    for (off_t done = 0; ok && done < spooled_;) {
      size_t n = (size_t)std::min<off_t>((off_t)block.size(), spooled_ - done);
      long got = spool_.ReadAt(block.data(), n, done, e);
      ok = got == (long)n && file_.WriteAt(block.data(), n, at, e);
      done += (off_t)n;
      at += (off_t)n;
    }
  }
  if (ok) ok = file_.WriteAt(text.Text(), (size_t)text.Length(), at, e);
  if (ok && sync_ >= BT_SYNC_JOURNAL) ok = file_.Sync(e);
  if (!ok && start >= 0) {
    Error te;
    file_.Truncate(start, &te);
  }
  Error ue;
  UnlockWholeFile(file_.Fd(), path_, &ue);
  return ok;
}

bool DbJournal::RepairTail(Error* e) {
  if (IsStdout()) return true;
  if (BlockFile::SizeOf(path_) <= 0) return true;
  if (!OpenFile(e)) return false;
  if (!LockWholeFile(file_.Fd(), FileLockMode::kExclusive, path_, e)) return false;
  off_t size = file_.Size(e);
  bool ok = size >= 0 && RepairLocked(&size, e);
  Error ue;
  UnlockWholeFile(file_.Fd(), path_, &ue);
  return ok;
}

// With the lock held: when the journal does not end with a complete
// boundary line, everything after the last one moves aside.  *size becomes
// the journal's (new) length.
bool DbJournal::RepairLocked(off_t* size, Error* e) {
  if (*size == 0) return true;
  char tail[512];
  off_t n = std::min<off_t>(*size, (off_t)sizeof tail);
  if (file_.ReadAt(tail, (size_t)n, *size - n, e) != n) return false;
  if (tail[n - 1] == '\n') {
    std::string_view v(tail, (size_t)n - 1);
    size_t nl = v.rfind('\n');
    if (nl != std::string_view::npos) {
      if (IsBoundary(v.substr(nl + 1))) return true;
    } else if (n == *size && IsBoundary(v)) {
      return true;
    }
  }
  // Find the end of the last complete boundary line.
  off_t cut = 0;
  std::vector<char> buf;
  for (off_t hi = *size; hi > 0;) {
    off_t lo = hi > kScanBlock ? hi - kScanBlock : 0;
    off_t end = std::min(*size, hi + kOverlap);
    buf.resize((size_t)(end - lo));
    if (file_.ReadAt(buf.data(), buf.size(), lo, e) != (long)buf.size()) return false;
    std::string_view v(buf.data(), buf.size());
    bool found = false;
    for (size_t i = (size_t)(hi - lo); i-- > 0;) {
      if (v[i] != '@' || (i == 0 ? lo != 0 : v[i - 1] != '\n')) continue;
      if (!IsBoundary(v.substr(i))) continue;
      size_t le = v.find('\n', i);
      if (le == std::string_view::npos) continue;
      cut = lo + (off_t)le + 1;
      found = true;
      break;
    }
    if (found) break;
    hi = lo;
  }
  StrBuf saved(path_);
  saved.Append(".incomplete.");
  saved.AppendInt((long long)time(nullptr));
  saved.Append(".");
  saved.AppendInt(SysGetPid());
  BlockFile aside;
  if (!aside.Open(saved, true, e) || !aside.Truncate(0, e)) return false;
  std::vector<char> block(256 * 1024);
  for (off_t at = cut; at < *size;) {
    size_t len = (size_t)std::min<off_t>((off_t)block.size(), *size - at);
    if (file_.ReadAt(block.data(), len, at, e) != (long)len) return false;
    if (!aside.WriteAt(block.data(), len, at - cut, e)) return false;
    at += (off_t)len;
  }
  if (!aside.Sync(e)) return false;
  // The tail's new name must be durable before the journal loses it.
  if (sync_ >= BT_SYNC_JOURNAL && !BlockFile::SyncDirOf(saved, e)) return false;
  if (!file_.Truncate(cut, e)) return false;
  if (sync_ >= BT_SYNC_JOURNAL && !file_.Sync(e)) return false;
  Error msg;
  msg.Set(MsgDb::JournalTail) << path_ << (long long)(*size - cut) << saved;
  LogSink::Global()->Log(msg);
  *size = cut;
  return true;
}

uint64_t DbJournal::StampOffset() {
  if (IsStdout()) return ~0ull;
  if (BlockFile::SizeOf(path_) > 0) {
    Error e;
    if (OpenFile(&e) && LockWholeFile(file_.Fd(), FileLockMode::kExclusive, path_, &e)) {
      off_t size = file_.Size(&e);
      bool ok = size >= 0 && RepairLocked(&size, &e);
      Error ue;
      UnlockWholeFile(file_.Fd(), path_, &ue);
      if (ok) return (uint64_t)size;
    }
  }
  // No journal yet, or one that cannot be repaired now: its size as it
  // stands (a later append then repairs it).
  return Offset();
}

uint64_t DbJournal::Offset() const {
  if (IsStdout()) return ~0ull;
  off_t s = BlockFile::SizeOf(path_);
  return s < 0 ? 0 : (uint64_t)s;
}

bool DbJournal::HasEndMarker(const StrPtr& path, uint64_t from, uint32_t pid) {
  BlockFile f;
  Error e;
  if (!f.Open(path, false, &e)) return false;
  off_t size = f.Size(&e);
  if (size < 0 || (off_t)from > size) return false;
  std::string needle = "\n@ex@ " + std::to_string(pid) + " ";
  // The byte before `from` tells whether a line starts there.
  off_t pos = from > 0 ? (off_t)from - 1 : 0;
  std::string carry = from == 0 ? "\n" : "";
  std::vector<char> buf((size_t)kScanBlock);
  while (pos < size) {
    long got = f.ReadAt(buf.data(), buf.size(), pos, &e);
    if (got <= 0) return false;
    std::string hay = carry + std::string(buf.data(), (size_t)got);
    size_t at = 0;
    while ((at = hay.find(needle, at)) != std::string::npos) {
      if (hay.find('\n', at + 1) != std::string::npos) return true;
      break;  // the line goes on in the next block
    }
    pos += got;
    size_t keep = std::min(hay.size(), needle.size() + 64);
    carry = hay.substr(hay.size() - keep);
  }
  return false;
}

void DbJournal::Sync(Error* e) {
  if (file_.IsOpen()) file_.Sync(e);
}

void DbJournal::Close(Error* e) {
  if (out_) {
    out_->Close(e);
    delete out_;
    out_ = nullptr;
  }
  file_.Close();
  spool_.Close();
}
