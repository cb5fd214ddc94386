/*
 * Fills a struct flock that covers the whole file and passes it to Sys().lock, to take a lock and
 * wait, to release one, or to test for a conflicting one.
 */
#include "sys/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "sys/syscalls.h"

namespace {

void WholeFile(struct flock* fl, short type) {
  fl->l_type = type;
  fl->l_whence = SEEK_SET;
  fl->l_start = 0;
  // A length of 0 runs to the end of the file, including any later growth.
  fl->l_len = 0;
  fl->l_pid = 0;
}

}  // namespace

bool LockWholeFile(int fd, FileLockMode mode, const StrPtr& path, Error* e) {
  struct flock fl;
  WholeFile(&fl, mode == FileLockMode::kExclusive ? F_WRLCK : F_RDLCK);
  while (Sys().lock(fd, F_SETLKW, &fl) < 0) {
    // Waiting can be interrupted by a signal; only other errors are reported.
    if (errno == EINTR) continue;
    e->Sys("lock", path);
    return false;
  }
  return true;
}

bool UnlockWholeFile(int fd, const StrPtr& path, Error* e) {
  struct flock fl;
  WholeFile(&fl, F_UNLCK);
  while (Sys().lock(fd, F_SETLK, &fl) < 0) {
    if (errno == EINTR) continue;
    e->Sys("unlock", path);
    return false;
  }
  return true;
}

bool WholeFileLockConflicts(int fd, FileLockMode mode) {
  struct flock fl;
  WholeFile(&fl, mode == FileLockMode::kExclusive ? F_WRLCK : F_RDLCK);
  // A failed probe counts as no conflict; F_GETLK leaves l_type as F_UNLCK when the lock could be
  // placed.
  if (Sys().lock(fd, F_GETLK, &fl) < 0) return false;
  return fl.l_type != F_UNLCK;
}
