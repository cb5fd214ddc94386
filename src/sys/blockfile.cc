/*
 * Wraps one file descriptor and its path for positional block I/O, plus static helpers for
 * directory syncing, no-replace renames and anonymous scratch files. Every system call goes
 * through the Sys() table. Interrupted calls (EINTR) are retried. Other failures are recorded in
 * the Error as an operation word plus the path, and the method returns false or -1. An object
 * holds at most one descriptor: Open and OpenScratch close any previous one first.
 */
#include "sys/blockfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <unistd.h>

#include "sys/syscalls.h"

// Closing first lets one object be reopened. path_ is set before the open so that a failure report
// names the new path.
bool BlockFile::Open(const StrPtr& path, bool write, Error* e) {
  Close();
  path_.Set(path);
  int flags = write ? (O_RDWR | O_CREAT) : O_RDONLY;
  int fd;
  do {
    fd = Sys().open(path_.Text(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    e->Sys("open", path_);
    return false;
  }
  fd_ = fd;
  return true;
}

void BlockFile::Close() {
  if (fd_ >= 0) Sys().close(fd_);
  fd_ = -1;
}

// pread is called until n bytes arrive or it returns 0 (end of file). For example, n=4096 at
// offset 8192 of a 10000-byte file gets 1808 bytes, then 0, and returns 1808.
long BlockFile::ReadAt(void* buf, size_t n, off_t off, Error* e) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = Sys().pread(fd_, (char*)buf + done, n - done, off + (off_t)done);
    if (r < 0) {
      if (errno == EINTR) continue;
      e->Sys("pread", path_);
      return -1;
    }
    if (r == 0) break;
    done += (size_t)r;
  }
  return (long)done;
}

bool BlockFile::WriteAt(const void* buf, size_t n, off_t off, Error* e) {
  size_t done = 0;
  while (done < n) {
    // Clearing errno lets a zero-byte pwrite, which sets no error, be reported as ENOSPC instead
    // of looping forever.
    errno = 0;
    ssize_t r = Sys().pwrite(fd_, (const char*)buf + done, n - done, off + (off_t)done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      e->Sys("pwrite", path_, r < 0 && errno ? errno : ENOSPC);
      return false;
    }
    done += (size_t)r;
  }
  return true;
}

bool BlockFile::Sync(Error* e) {
  if (Sys().fsync(fd_) < 0) {
    e->Sys("sync", path_);
    return false;
  }
  return true;
}

bool BlockFile::Truncate(off_t len, Error* e) {
  if (Sys().ftruncate(fd_, len) < 0) {
    e->Sys("truncate", path_);
    return false;
  }
  return true;
}

off_t BlockFile::Size(Error* e) {
  struct stat st;
  if (Sys().fstat(fd_, &st) < 0) {
    e->Sys("fstat", path_);
    return -1;
  }
  return st.st_size;
}

bool BlockFile::Unlinked() {
  struct stat st;
  // st_nlink of zero means no directory entry still names the open file. A closed object or a
  // failed fstat gives false.
  return fd_ >= 0 && Sys().fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

off_t BlockFile::SizeOf(const StrPtr& path) {
  struct stat st;
  if (Sys().stat(path.Text(), &st) < 0) return -1;
  return st.st_size;
}

bool BlockFile::SyncDirOf(const StrPtr& path, Error* e) {
  StrBuf dir;
  // "a/b/c" gives "a/b", "/c" gives an empty prefix and so "/", and "c" with no slash gives ".".
  const char* slash = strrchr(path.Text(), '/');
  if (slash) dir.Set(path.Text(), (int)(slash - path.Text()));
  if (!dir.Length()) dir.Set(slash ? "/" : ".");
  int fd;
  do {
    fd = Sys().open(dir.Text(), O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    e->Sys("open", dir);
    return false;
  }
  bool ok = Sys().fsync(fd) == 0;
  if (!ok) e->Sys("sync", dir);
  Sys().close(fd);
  return ok;
}

bool BlockFile::RenameNew(const StrPtr& from, const StrPtr& to, bool* exists, Error* e) {
  *exists = false;
  if (Sys().renameNoReplace(from.Text(), to.Text()) == 0) return true;
  int err = errno;
  // When the no-replace rename is unsupported, link fails with EEXIST on an existing target, so
  // nothing is overwritten. ENOENT on the unlink is accepted. *exists is true only when the final
  // error is EEXIST.
  if (err == EINVAL || err == ENOSYS) {
    // No such rename here: a link cannot replace either.
    if (Sys().link(from.Text(), to.Text()) != 0) {
      err = errno;
    } else {
      if (Sys().unlink(from.Text()) != 0 && errno != ENOENT) {
        e->Sys("unlink", from);
        return false;
      }
      return true;
    }
  }
  *exists = err == EEXIST;
  e->Sys("rename", to, err);
  return false;
}

// Names are built beside nearPath, e.g. "db/x.bt" in process 42 gives "db/tmp.42.1". O_EXCL skips
// a name that is taken, and a new counter value is tried, up to 100 times. The static counter is
// shared by all objects.
bool BlockFile::OpenScratch(const StrPtr& nearPath, Error* e) {
  Close();
  static int counter = 0;
  const char* slash = strrchr(nearPath.Text(), '/');
  for (int tries = 0; tries < 100; tries++) {
    path_.Clear();
    if (slash) path_.Append(nearPath.Text(), (int)(slash - nearPath.Text()) + 1);
    path_.Append("tmp.");
    path_.AppendInt((long long)getpid());
    path_.Append(".");
    path_.AppendInt(++counter);
    int fd;
    do {
      fd = Sys().open(path_.Text(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      e->Sys("open", path_);
      return false;
    }
    fd_ = fd;
    // The unlink result is ignored: the data stays reachable through fd_ either way.
    Sys().unlink(path_.Text());
    return true;
  }
  e->Sys("open", path_, EEXIST);
  return false;
}
