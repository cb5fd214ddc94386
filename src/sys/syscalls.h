// SysCalls: the one seam through which this layer reaches the operating
// system for files and directories.  Every system call made by FileSys and
// its kin goes through the process-wide table returned by Sys(); tests
// replace single entries (with SysCallsOverride) to inject faults such as a
// short write, a full disk or a failing rename, and restore the table after.
//
// Each entry has the signature and errno behaviour of the POSIX call it is
// named after.  fcntl is variadic, so its locking use is the entry `lock`
// (F_SETLK / F_SETLKW / F_GETLK with a struct flock).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t len);
  int (*truncate)(const char* path, off_t len);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*chmod)(const char* path, mode_t mode);
  int (*utime)(const char* path, const struct utimbuf* times);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  ssize_t (*readlink)(const char* path, char* buf, size_t n);
  int (*symlink)(const char* target, const char* path);
  int (*lock)(int fd, int cmd, struct flock* fl);
  // copy_file_range(in, NULL, out, NULL, n, 0): an in-kernel copy from the
  // current offset of `in` to that of `out`, advancing both.
  ssize_t (*copyRange)(int in, int out, size_t n);
  mode_t (*umask)(mode_t mask);
  void* (*mmap)(void* addr, size_t len, int prot, int flags, int fd, off_t off);
  int (*munmap)(void* addr, size_t len);
  // syncfs(fd): writes back the whole file system holding fd.
  int (*syncfs)(int fd);
  // getrandom(buf, n, 0): bytes from the kernel's random source.
  ssize_t (*getrandom)(void* buf, size_t n, unsigned int flags);
  int (*link)(const char* from, const char* to);
  // renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE): a rename
  // that fails with EEXIST instead of replacing `to`; EINVAL or ENOSYS
  // where the file system or kernel cannot promise that.
  int (*renameNoReplace)(const char* from, const char* to);
};

// The table in use.  Starts as the real system calls.
SysCalls& Sys();
// The real system calls (for a fake to fall through to).
const SysCalls& RealSysCalls();

// Replaces the table for the lifetime of the object, then restores it.
class SysCallsOverride {
 public:
  SysCallsOverride() : saved_(Sys()) {}
  ~SysCallsOverride() { Sys() = saved_; }
  SysCallsOverride(const SysCallsOverride&) = delete;
  SysCallsOverride& operator=(const SysCallsOverride&) = delete;
  SysCalls& calls() { return Sys(); }

 private:
  SysCalls saved_;
};
