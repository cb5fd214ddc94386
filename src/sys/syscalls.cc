/*
 * Fills the process-wide SysCalls table with the real system calls; Sys() returns that mutable
 * table for overrides to change, while RealSysCalls() keeps an untouched copy.
 */
#include "sys/syscalls.h"

#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// These wrappers fit calls to the table's signatures: open and fcntl are variadic, and
// copy_file_range and renameat2 take extra arguments fixed here.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealLock(int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); }
ssize_t RealCopyRange(int in, int out, size_t n) {
  return ::copy_file_range(in, nullptr, out, nullptr, n, 0);
}
int RealRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Entries follow the struct's declaration order, because aggregate initialisation is positional.
constexpr SysCalls kReal = {
    RealOpen,   ::close,  ::read,     ::write,   ::pread,   ::pwrite,   ::lseek,
    ::fsync,    ::ftruncate, ::truncate, ::stat,  ::lstat,   ::fstat,    ::rename,
    ::unlink,   ::chmod,  ::utime,    ::mkdir,   ::rmdir,   ::opendir,  ::readdir,
    ::closedir, ::readlink, ::symlink, RealLock, RealCopyRange, ::umask,
    ::mmap,     ::munmap, ::syncfs, ::getrandom, ::link, RealRenameNoReplace,
};

// Constant-initialised, so it is ready before any static constructor runs.
constinit SysCalls current = kReal;

}  // namespace

SysCalls& Sys() { return current; }
const SysCalls& RealSysCalls() { return kReal; }
