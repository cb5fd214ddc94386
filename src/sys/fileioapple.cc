/*
 * Presents a data file plus a header file named "%name" in the same directory as one byte stream.
 * When reading, AppleForkCombine builds a prefix from the header and the data size, and Read
 * returns that prefix before the data bytes. When writing, every byte is buffered in stream_.
 * Close splits the buffer with AppleForkSplit and writes the header, then the data, each as a
 * whole file. Path operations apply to the data file, and to the header only when it exists.
 */
#include "sys/fileioapple.h"

#include <errno.h>

#include <cstring>

#include "support/error.h"
#include "sys/applefork.h"
#include "sys/msgsys.h"
#include "sys/syscalls.h"

FileIOApple::FileIOApple() : data_(CreateFile(LFT_BINARY)), header_(CreateFile(LFT_BINARY)) {}

FileIOApple::~FileIOApple() { Cleanup(); }

// "dir/file" gives "dir/%file" and "file" gives "%file".
StrBuf FileIOApple::HeaderPathOf(const StrPtr& path) {
  int dirLen = path.Length();
  while (dirLen > 0 && path[dirLen - 1] != '/') dirLen--;
  StrBuf h;
  h.Set(path.Text(), dirLen);
  h.Append("%");
  h.Append(path.Text() + dirLen, path.Length() - dirLen);
  return h;
}

void FileIOApple::Set(const StrPtr& path) {
  FileSys::Set(path);
  data_->Set(path);
  header_->Set(HeaderPathOf(path));
}

void FileIOApple::Open(FileOpenMode mode, Error* e) {
  mode_ = mode;
  prefix_.Clear();
  prefixPos_ = 0;
  stream_.Clear();
  // Only sync, exclusive and exec pass to the inner files, and the header never gets exec.
  LocalFileType extra = type_ & (LFT_SYNC | LFT_EXCLUSIVE | LFT_EXEC);
  data_->SetType(LFT_BINARY | extra);
  header_->SetType(LFT_BINARY | (extra & ~LFT_EXEC));
  if (mode == FOM_WRITE) {
    // Nothing is opened until Close, so the exclusive check happens here. Stat combines both
    // files, so an existing header alone also fails it.
    if ((type_ & LFT_EXCLUSIVE) && (Stat() & FSF_EXISTS)) {
      // Same failure as an exclusive open of the data fork.
      errno = EEXIST;
      e->Sys("open for write", path_);
      ClearDeleteOnClose();
      return;
    }
    state_ = kWriting;
    return;
  }
  StrBuf header;
  // With no header file, an empty header is passed to Combine.
  if (header_->Stat() & FSF_EXISTS) {
    Error he;
    header_->ReadWhole(&header, &he);
    if (he.Test()) {
      e->Merge(he);
      e->Set(MsgSys::AppleReadHeader);
      ClearDeleteOnClose();
      return;
    }
  }
  data_->Open(FOM_READ, e);
  if (e->Test()) {
    e->Set(MsgSys::AppleReadData);
    ClearDeleteOnClose();
    return;
  }
  AppleForkCombine combine;
  combine.Combine(header, data_->Size(), e);
  if (e->Test()) {
    Error ignore;
    data_->Close(&ignore);
    return;
  }
  prefix_.Set(combine.Prefix());
  state_ = kReading;
}

void FileIOApple::Write(const char* buf, int len, Error*) {
  // Writes only grow the memory buffer. Errors appear at Close.
  if (state_ == kWriting) stream_.Append(buf, len);
}

int FileIOApple::Read(char* buf, int len, Error* e) {
  if (state_ != kReading) return 0;
  int got = 0;
  // The prefix is served before the data. For a 10-byte prefix and len 4, three calls return 4, 4,
  // then 2 prefix bytes plus data read into the rest of the buffer.
  if (prefixPos_ < prefix_.Length()) {
    got = prefix_.Length() - prefixPos_;
    if (got > len) got = len;
    std::memcpy(buf, prefix_.Text() + prefixPos_, got);
    prefixPos_ += got;
    if (got == len) return got;
  }
  int n = data_->Read(buf + got, len - got, e);
  if (n < 0 || e->Test()) {
    e->Set(MsgSys::AppleReadData);
    return -1;
  }
  return got + n;
}

void FileIOApple::Close(Error* e) {
  if (state_ == kReading) {
    state_ = kClosed;
    data_->Close(e);
    return;
  }
  if (state_ != kWriting) return;
  // The state is marked closed before the work, so a second Close does nothing.
  state_ = kClosed;
  AppleForkSplit split;
  split.Split(stream_, e);
  stream_.Clear();
  if (e->Test()) return;
  header_->SetPerms(perms_);
  header_->SetCloseModTime(modTime_);
  // If the header write fails, the data file is not written.
  header_->WriteFile(split.Header(), e);
  if (e->Test()) {
    e->Set(MsgSys::AppleWriteHeader);
    return;
  }
  data_->SetPerms(perms_);
  data_->SetCloseModTime(modTime_);
  data_->WriteFile(split.Data(), e);
}

// Flags are ORed, so the pair exists if either file does.
int FileIOApple::Stat() { return data_->Stat() | header_->Stat(); }

long long FileIOApple::ModificationTime() {
  // Takes the later of the two times.
  long long a = data_->ModificationTime(), b = header_->ModificationTime();
  return a > b ? a : b;
}

void FileIOApple::Truncate(Error* e) {
  data_->Truncate(e);
  if (header_->Stat() & FSF_EXISTS) header_->Truncate(e);
}

void FileIOApple::Unlink(Error* e) {
  if (path_.IsEmpty()) return;
  data_->Unlink(e);
  // A dangling header symlink is removed as well.
  if (header_->Stat() & (FSF_EXISTS | FSF_SYMLINK)) header_->Unlink(e);
}

void FileIOApple::Rename(FileSys* target, Error* e) {
  if (Sys().rename(path_.Text(), target->Path().Text()) != 0) {
    e->Sys("rename", target->Path());
    return;
  }
  if (header_->Stat() & FSF_EXISTS) {
    StrBuf to = HeaderPathOf(target->Path());
    if (Sys().rename(header_->Path().Text(), to.Text()) != 0) {
      e->Sys("rename", to);
      return;
    }
  }
  ClearDeleteOnClose();
}

void FileIOApple::Chmod(FilePerms perms, Error* e) {
  ChmodPath(path_, perms, e);
  if (header_->Stat() & FSF_EXISTS) ChmodPath(header_->Path(), perms, e);
}

void FileIOApple::SetModTime(long long t, Error* e) {
  data_->SetModTime(t, e);
  if (header_->Stat() & FSF_EXISTS) header_->SetModTime(t, e);
}

// Only unlink is called, and results are ignored. The header name is removed even if it was never
// created.
void FileIOApple::RemoveOnSignal() {
  if (path_.IsEmpty()) return;
  Sys().unlink(path_.Text());
  Sys().unlink(header_->Path().Text());
}
