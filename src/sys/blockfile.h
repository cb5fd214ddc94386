// BlockFile: a file read and written in fixed-position blocks, the one place
// where the B-tree layer reaches the operating system for data.  Every call
// goes through the process-wide SysCalls table (sys/syscalls.h), which is the
// fault-injection seam: a test that replaces `pwrite`, `fsync` or `pread`
// there sees short writes, a full disk (ENOSPC) or a "crash" (writes that
// silently never reach the file) exactly as the B-tree would.
//
// Ownership: the object owns its descriptor and closes it on Close() or
// destruction.  Failures are added to the Error as the system error for the
// operation word ("open", "pread", "pwrite", "sync", "truncate", "fstat")
// with the file's path.
#pragma once

#include <sys/types.h>
#include "support/error.h"
#include "support/strbuf.h"

class BlockFile {
 public:
  BlockFile() = default;
  ~BlockFile() { Close(); }
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Opens for reading, or for reading and writing (created with mode 0666
  // less the umask when absent).
  bool Open(const StrPtr& path, bool write, Error* e);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const StrBuf& Path() const { return path_; }

  // Reads up to n bytes at off; returns the count read (less than n only at
  // the end of the file) or -1 after reporting "pread".
  long ReadAt(void* buf, size_t n, off_t off, Error* e);
  // Writes all n bytes at off.  A short write is a failure ("pwrite" with
  // ENOSPC when the system reported none).
  bool WriteAt(const void* buf, size_t n, off_t off, Error* e);
  bool Sync(Error* e);
  bool Truncate(off_t len, Error* e);
  // Current size in bytes, or -1 after reporting "fstat".
  off_t Size(Error* e);
  // True when the open file no longer has a name (removed since opened).
  bool Unlinked();

  // Opens a new scratch file in the directory of nearPath ("tmp.PID.N"),
  // read-write, and removes its name at once: the data lives as long as the
  // descriptor and nothing is left behind by a crash.
  bool OpenScratch(const StrPtr& nearPath, Error* e);

  // Size of the file at path, or -1 when it cannot be examined (absent).
  static off_t SizeOf(const StrPtr& path);
  // Syncs the directory holding path, so that a file created there is
  // found after a power loss ("sync" with the directory on failure).
  static bool SyncDirOf(const StrPtr& path, Error* e);
  // Gives the file `from` the name `to`, which must not exist: an existing
  // file there is never replaced (*exists set, "rename" with EEXIST).
  // Where the file system cannot rename so, a hard link and the removal of
  // `from` do it.
  static bool RenameNew(const StrPtr& from, const StrPtr& to, bool* exists, Error* e);

 private:
  int fd_ = -1;
  StrBuf path_;
};
