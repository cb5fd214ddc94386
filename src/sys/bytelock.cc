#include "sys/bytelock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>

#include "sys/serverproc.h"
#include "sys/syscalls.h"

namespace {

// How long a byte another process holds is waited for before it counts as
// busy: a holder that just ended its work (its connection closing) lets go
// within moments.
constexpr int kWaitMs = 1000;
constexpr int kPollMs = 10;

// The process's one descriptor of the file and the bytes it holds.  POSIX
// record locks belong to the process and closing any descriptor of the
// file drops them all, so the file is opened once and closed only when no
// byte is held.  Started afresh in a forked child (the locks are not
// inherited).
struct ProcessLocks {
  int owner = 0;
  int fd = -1;
  std::string path;
  std::set<long long> items;
};

ProcessLocks& Current() {
  static ProcessLocks held;
  int pid = SysGetPid();
  if (held.owner != pid) {
    if (held.fd >= 0) Sys().close(held.fd);
    held = ProcessLocks();
    held.owner = pid;
  }
  return held;
}

bool SetByte(int fd, long long item, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = (off_t)item;
  fl.l_len = 1;
  while (Sys().lock(fd, F_SETLK, &fl) < 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

bool SysByteLock::TryLock(const StrPtr& path, long long item, bool* busy, Error* e) {
  *busy = false;
  Release();
  ProcessLocks& held = Current();
  std::string name(path.Text(), path.Length());
  if (held.fd >= 0 && held.path != name) {
    e->Sys("lock", path, EINVAL);  // one file per process
    return false;
  }
  if (held.items.count(item)) {  // this process works on it already
    *busy = true;
    return false;
  }
  if (held.fd < 0) {
    held.fd = Sys().open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (held.fd < 0) {
      e->Sys("open", path);
      return false;
    }
    held.path = name;
  }
  for (int waited = 0;; waited += kPollMs) {
    if (SetByte(held.fd, item, F_WRLCK)) break;
    int err = errno;
    if (err != EACCES && err != EAGAIN) {
      e->Sys("lock", path, err);
    } else if (waited < kWaitMs) {
      SysSleepMillis(kPollMs);
      continue;
    } else {
      *busy = true;
    }
    if (held.items.empty()) {
      Sys().close(held.fd);
      held.fd = -1;
    }
    return false;
  }
  held.items.insert(item);
  item_ = item;
  return true;
}

void SysByteLock::Release() {
  if (item_ < 0) return;
  ProcessLocks& held = Current();
  if (held.items.erase(item_)) {
    SetByte(held.fd, item_, F_UNLCK);
    if (held.items.empty()) {
      Sys().close(held.fd);
      held.fd = -1;
    }
  }
  item_ = -1;
}
