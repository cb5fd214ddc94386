#include "sys/bytelock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "sys/syscalls.h"

bool SysByteLock::TryLock(const StrPtr& path, long long item, bool* busy, Error* e) {
  *busy = false;
  Release();
  int fd = Sys().open(path.Text(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    e->Sys("open", path);
    return false;
  }
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = (off_t)item;
  fl.l_len = 1;
  while (Sys().lock(fd, F_SETLK, &fl) < 0) {
    if (errno == EINTR) continue;
    int err = errno;
    Sys().close(fd);
    if (err == EACCES || err == EAGAIN) {
      *busy = true;
    } else {
      e->Sys("lock", path, err);
    }
    return false;
  }
  fd_ = fd;
  return true;
}

void SysByteLock::Release() {
  if (fd_ < 0) return;
  Sys().close(fd_);  // drops the record lock
  fd_ = -1;
}
