// A fault at the system-call level for end-to-end tests, loaded into the
// real kxd with LD_PRELOAD.  While the file named by KX_FAULT_JOURNAL
// exists, the calls it names fail as a full or failing disk would make
// them fail.  The file holds up to three words:
//
//   ERROR [CALL [FILE]]
//
//   ERROR  "EIO" fails with EIO, "KILL" kills the process with SIGKILL
//          instead (a crash at that call), anything else with ENOSPC
//   CALL   "pwrite" (default: pwrite), "write" (write, and copy_file_range
//          into the file), "fsync" (fsync, fdatasync), "truncate"
//          (ftruncate, truncate) or "getrandom" (the system's random
//          source; FILE does not apply)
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
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);
using CopyFn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);

enum Call { kPwrite, kWrite, kFsync, kTruncate, kGetrandom };

constexpr int kKill = -1;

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
  r.error = strcmp(err, "EIO") == 0 ? EIO : strcmp(err, "KILL") == 0 ? kKill : ENOSPC;
  if (got >= 2)
    r.call = strcmp(call, "fsync") == 0       ? kFsync
             : strcmp(call, "write") == 0     ? kWrite
             : strcmp(call, "truncate") == 0  ? kTruncate
             : strcmp(call, "getrandom") == 0 ? kGetrandom
                                              : kPwrite;
  if (got >= 3) snprintf(r.file, sizeof r.file, "%s", file);
  return r;
}

bool MatchesPath(const char* target, const char* file) {
  const char* slash = strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  size_t len = strlen(file);
  if (len && file[len - 1] == '.') return strncmp(base, file, len) == 0;
  return strcmp(base, file) == 0;
}

bool Matches(int fd, const char* file) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  return MatchesPath(target, file);
}

// Kills the process when the rule says so; else the rule's errno.
int Apply(const Rule& r) {
  if (r.error == kKill) raise(SIGKILL);
  return r.error;
}

// The errno this call must fail with, or 0 to let it through.
int Fault(Call call, int fd) {
  Rule r = Armed();
  if (!r.error || r.call != call || (call != kGetrandom && !Matches(fd, r.file))) return 0;
  return Apply(r);
}

int PathFault(const char* path) {
  Rule r = Armed();
  if (!r.error || r.call != kTruncate || !MatchesPath(path, r.file)) return 0;
  return Apply(r);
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

using FtruncateFn = int (*)(int, off_t);
using TruncateFn = int (*)(const char*, off_t);

extern "C" int ftruncate(int fd, off_t len) {
  static FtruncateFn real = Real<FtruncateFn>("ftruncate");
  if (int err = Fault(kTruncate, fd)) {
    errno = err;
    return -1;
  }
  return real(fd, len);
}

extern "C" int ftruncate64(int fd, off_t len) {
  static FtruncateFn real = Real<FtruncateFn>("ftruncate64");
  if (int err = Fault(kTruncate, fd)) {
    errno = err;
    return -1;
  }
  return real(fd, len);
}

extern "C" int truncate(const char* path, off_t len) {
  static TruncateFn real = Real<TruncateFn>("truncate");
  if (int err = PathFault(path)) {
    errno = err;
    return -1;
  }
  return real(path, len);
}

extern "C" int truncate64(const char* path, off_t len) {
  static TruncateFn real = Real<TruncateFn>("truncate64");
  if (int err = PathFault(path)) {
    errno = err;
    return -1;
  }
  return real(path, len);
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
