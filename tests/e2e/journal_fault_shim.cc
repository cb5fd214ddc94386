// A fault at the system-call level for end-to-end tests, loaded into the
// real kxd with LD_PRELOAD: while the file named by KX_FAULT_JOURNAL exists,
// every pwrite to a file called "journal" fails with the error that file
// names ("EIO", else ENOSPC), as a full or failing disk would make it.
// Nothing else changes; tests create and remove the file to arm and disarm
// the fault while the server runs.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

// The error to fail with, or 0 when the fault is not armed.
int ArmedError() {
  const char* trigger = getenv("KX_FAULT_JOURNAL");
  if (!trigger) return 0;
  int fd = open(trigger, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char word[8] = {};
  ssize_t n = read(fd, word, sizeof word - 1);
  close(fd);
  return n >= 3 && strncmp(word, "EIO", 3) == 0 ? EIO : ENOSPC;
}

bool IsJournal(int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 8) return false;
  target[n] = 0;
  return strcmp(target + n - 8, "/journal") == 0;
}

ssize_t Faulty(PwriteFn real, int fd, const void* buf, size_t n, off_t off) {
  if (IsJournal(fd)) {
    if (int err = ArmedError()) {
      errno = err;
      return -1;
    }
  }
  return real(fd, buf, n, off);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static PwriteFn real = (PwriteFn)dlsym(RTLD_NEXT, "pwrite");
  return Faulty(real, fd, buf, n, off);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static PwriteFn real = (PwriteFn)dlsym(RTLD_NEXT, "pwrite64");
  return Faulty(real, fd, buf, n, off);
}
