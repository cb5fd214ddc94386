// A fault at the system-call level for end-to-end tests, loaded into the
// real kxd with LD_PRELOAD.  While the file named by KX_FAULT_JOURNAL
// exists, the calls it names fail as a full or failing disk would make
// them fail.  The file holds up to three words:
//
//   ERROR [CALL [FILE]]
//
//   ERROR  "EIO" fails with EIO, anything else with ENOSPC
//   CALL   "pwrite" (default: pwrite), "write" (write, and copy_file_range
//          into the file), "fsync" (fsync, fdatasync) or "getrandom" (the
//          system's random source; FILE does not apply)
//   FILE   the base name of the files hit (default "journal"); a name that
//          ends in "." is a prefix: "db." hits every table and its
//          rollback file, "tmp." the temporary files a checkpoint or a
//          saved journal is written to before it takes its name
//
// Nothing else changes; tests create and remove the file to arm and disarm
// the fault while the server runs, or arm it before an offline kxd runs.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);
using CopyFn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);

enum Call { kPwrite, kWrite, kFsync, kGetrandom };

struct Rule {
  int error = 0;  // 0: not armed
  Call call = kPwrite;
  char file[64] = "journal";
};

Rule Armed() {
  Rule r;
  const char* trigger = getenv("KX_FAULT_JOURNAL");
  if (!trigger) return r;
  int fd = open(trigger, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  char text[128] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n < 0) n = 0;
  text[n] = 0;
  char err[16] = {}, call[16] = {}, file[64] = {};
  int got = sscanf(text, "%15s %15s %63s", err, call, file);
  r.error = strcmp(err, "EIO") == 0 ? EIO : ENOSPC;
  if (got >= 2)
    r.call = strcmp(call, "fsync") == 0       ? kFsync
             : strcmp(call, "write") == 0     ? kWrite
             : strcmp(call, "getrandom") == 0 ? kGetrandom
                                              : kPwrite;
  if (got >= 3) snprintf(r.file, sizeof r.file, "%s", file);
  return r;
}

bool Matches(int fd, const char* file) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  const char* slash = strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  size_t len = strlen(file);
  if (len && file[len - 1] == '.') return strncmp(base, file, len) == 0;
  return strcmp(base, file) == 0;
}

// The errno this call must fail with, or 0 to let it through.
int Fault(Call call, int fd) {
  Rule r = Armed();
  if (!r.error || r.call != call || (call != kGetrandom && !Matches(fd, r.file))) return 0;
  return r.error;
}

template <typename Fn>
Fn Real(const char* name) {
  return (Fn)dlsym(RTLD_NEXT, name);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static PwriteFn real = Real<PwriteFn>("pwrite");
  if (int err = Fault(kPwrite, fd)) {
    errno = err;
    return -1;
  }
  return real(fd, buf, n, off);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static PwriteFn real = Real<PwriteFn>("pwrite64");
  if (int err = Fault(kPwrite, fd)) {
    errno = err;
    return -1;
  }
  return real(fd, buf, n, off);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static WriteFn real = Real<WriteFn>("write");
  if (int err = Fault(kWrite, fd)) {
    errno = err;
    return -1;
  }
  return real(fd, buf, n);
}

extern "C" ssize_t copy_file_range(int in, loff_t* inOff, int out, loff_t* outOff, size_t n,
                                   unsigned flags) {
  static CopyFn real = Real<CopyFn>("copy_file_range");
  if (int err = Fault(kWrite, out)) {
    errno = err;
    return -1;
  }
  return real(in, inOff, out, outOff, n, flags);
}

extern "C" int fsync(int fd) {
  static SyncFn real = Real<SyncFn>("fsync");
  if (int err = Fault(kFsync, fd)) {
    errno = err;
    return -1;
  }
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static SyncFn real = Real<SyncFn>("fdatasync");
  if (int err = Fault(kFsync, fd)) {
    errno = err;
    return -1;
  }
  return real(fd);
}

extern "C" ssize_t getrandom(void* buf, size_t n, unsigned int flags) {
  using GetrandomFn = ssize_t (*)(void*, size_t, unsigned int);
  static GetrandomFn real = Real<GetrandomFn>("getrandom");
  if (int err = Fault(kGetrandom, -1)) {
    errno = err;
    return -1;
  }
  return real(buf, n, flags);
}
