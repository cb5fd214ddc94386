// A recorder of everything kxd does to the files under its root, loaded
// into kxd (the server, its children, and offline runs such as -jj) with
// LD_PRELOAD, for the power-loss simulator (powerloss.h): from the trace
// and the state of the root before the run, the simulator builds the
// images a disk may hold after a power loss at any point of the trace.
//
//   KX_POWERLOSS_ROOT   the root whose files are recorded (absolute)
//   KX_POWERLOSS_TRACE  the trace file, appended to by every process
//
// Every call that changes a file or a directory under the root is
// recorded after it succeeded, as one record appended to the trace with a
// single write to a descriptor opened with O_APPEND, so the records of all
// processes form one order in which each call follows the calls it could
// depend on (two processes write one file only under a lock, which they
// take and give up through calls that come after their records).  A sync
// is recorded twice: before the call (what it can cover) and after it
// returns (from then on that is durable).  Records (little-endian):
//
//   u32 length of the whole record   u32 kind   i32 pid   u32 0
//   u64 inode   u64 a   u64 b        then the kind's bytes
//
//   kind          inode              a, b           bytes
//   kPlCreate     the new inode      1 file, 2 dir, path [NUL target]
//                                    3 symlink
//   kPlWrite      the file           offset         the bytes written
//   kPlTruncate   the file           new length     -
//   kPlSyncBegin  the file or dir    token          -
//                 (0: syncfs, sync)
//   kPlSyncEnd    as the begin       token          -
//   kPlRename     the inode moved    -              from NUL to
//   kPlLink       the inode          -              from NUL to
//   kPlUnlink     the inode          1 rmdir        path
//   kPlUnknown    the file           -              -
//
// kPlUnknown stands for a change the library saw but could not record (a
// copy whose bytes it could not read back): the simulator refuses a trace
// that holds one rather than build images that lack it.
//
// Paths are relative to the root.  A create is recorded for every open
// with O_CREAT (the simulator tells a new inode from an existing name).
// Calls that change nothing a power loss can take back (chmod, utime) and
// calls the server never makes on files (writev, mmap for writing,
// fallocate) are not recorded.  Nothing else changes: each call does what
// it would do without the library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "powerloss_trace.h"

namespace {

template <typename Fn>
Fn Real(const char* name) {
  return (Fn)dlsym(RTLD_NEXT, name);
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using TruncFn = int (*)(int, off_t);
using PathTruncFn = int (*)(const char*, off_t);
using SyncFn = int (*)(int);
using VoidFn = void (*)();
using RenameFn = int (*)(const char*, const char*);
using RenameatFn = int (*)(int, const char*, int, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using PathFn = int (*)(const char*);
using PathatFn = int (*)(int, const char*, int);
using MkdirFn = int (*)(const char*, mode_t);
using MkdiratFn = int (*)(int, const char*, mode_t);
using SymlinkatFn = int (*)(const char*, int, const char*);
using CopyFn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);

struct Setup {
  std::string root;   // with no trailing slash
  std::string trace;  // empty: not recording
};

const Setup& Config() {
  static const Setup s = [] {
    Setup c;
    const char* root = getenv("KX_POWERLOSS_ROOT");
    const char* trace = getenv("KX_POWERLOSS_TRACE");
    if (!root || !trace || !*root || !*trace) return c;
    char real[PATH_MAX];
    c.root = realpath(root, real) ? real : root;
    while (c.root.size() > 1 && c.root.back() == '/') c.root.pop_back();
    c.trace = trace;
    return c;
  }();
  return s;
}

// The trace's descriptor, opened once per process and checked before each
// use: a process that closes descriptors it does not know must not make
// the records land in a file it opens next under the same number.
int TraceFd() {
  static std::atomic<int> fd{-1};
  static std::atomic<dev_t> dev{0};
  static std::atomic<ino_t> ino{0};
  int f = fd.load();
  struct stat st;
  if (f >= 0 && fstat(f, &st) == 0 && st.st_dev == dev.load() && st.st_ino == ino.load()) return f;
  static OpenFn realOpen = Real<OpenFn>("open");
  int nf = realOpen(Config().trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (nf < 0) return -1;
  // Out of the way of the numbers the server hands out.
  int high = fcntl(nf, F_DUPFD_CLOEXEC, 700);
  if (high >= 0) {
    syscall(SYS_close, nf);
    nf = high;
  }
  if (fstat(nf, &st) != 0) return -1;
  dev = st.st_dev;
  ino = st.st_ino;
  fd = nf;
  return nf;
}

void Emit(uint32_t kind, uint64_t ino, uint64_t a, uint64_t b, const std::string& bytes) {
  PlRecordHeader h{};
  h.length = (uint32_t)(sizeof h + bytes.size());
  h.kind = kind;
  h.pid = (int32_t)getpid();
  h.inode = ino;
  h.a = a;
  h.b = b;
  std::string rec((const char*)&h, sizeof h);
  rec += bytes;
  int fd = TraceFd();
  if (fd < 0) return;
  static WriteFn realWrite = Real<WriteFn>("write");
  int saved = errno;
  size_t done = 0;
  while (done < rec.size()) {
    ssize_t n = realWrite(fd, rec.data() + done, rec.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  errno = saved;
}

// `path` made absolute (against dirfd, or the working directory) with
// "." and ".." and doubled slashes taken out.
std::string Absolute(int dirfd, const char* path) {
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return "";
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return "";
      base[n] = 0;
    }
    full = std::string(base) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string p = full.substr(i, j - i);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The path relative to the root, or false when it lies outside.
bool UnderRoot(const std::string& abs, std::string* rel) {
  const std::string& root = Config().root;
  if (abs == root) {
    *rel = "";
    return true;
  }
  if (abs.size() <= root.size() || abs.compare(0, root.size(), root) != 0 ||
      abs[root.size()] != '/')
    return false;
  *rel = abs.substr(root.size() + 1);
  return true;
}

bool Recording() { return !Config().trace.empty(); }

// The inode behind fd when it is a file or directory under the root.
bool FdUnderRoot(int fd, uint64_t* ino, bool* isDir = nullptr) {
  if (!Recording() || fd < 0) return false;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return false;
  target[n] = 0;
  std::string rel;
  // An unlinked file still counts: its writes are recorded against its inode.
  std::string t = target;
  const std::string deleted = " (deleted)";
  if (t.size() > deleted.size() &&
      t.compare(t.size() - deleted.size(), deleted.size(), deleted) == 0)
    t.resize(t.size() - deleted.size());
  if (!UnderRoot(t, &rel)) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *ino = st.st_ino;
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

// The inode a path names now (not following a final symbolic link).
bool InodeOf(const std::string& abs, uint64_t* ino) {
  struct stat st;
  if (lstat(abs.c_str(), &st) != 0) return false;
  *ino = st.st_ino;
  return true;
}

void AfterOpen(int dirfd, const char* path, int flags, int fd) {
  if (fd < 0 || !Recording() || !(flags & (O_CREAT | O_TRUNC))) return;
  std::string rel;
  if (!UnderRoot(Absolute(dirfd, path), &rel)) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if (flags & O_CREAT) Emit(kPlCreate, st.st_ino, S_ISDIR(st.st_mode) ? 2 : 1, 0, rel);
  if ((flags & O_TRUNC) && S_ISREG(st.st_mode)) Emit(kPlTruncate, st.st_ino, 0, 0, "");
}

void AfterWrite(int fd, ssize_t n, off_t offset, const void* buf) {
  uint64_t ino;
  if (n <= 0 || !FdUnderRoot(fd, &ino)) return;
  Emit(kPlWrite, ino, (uint64_t)offset, 0, std::string((const char*)buf, (size_t)n));
}

std::atomic<uint64_t> tokens{0};

uint64_t NewToken() { return ((uint64_t)getpid() << 32) | (++tokens & 0xffffffffu); }

// Records what one name change did, given the inode it moved (ino) and the
// two paths; `kind` kRename or kLink.
void AfterNameChange(uint32_t kind, uint64_t ino, const std::string& from, const std::string& to) {
  std::string rf, rt;
  bool inFrom = UnderRoot(from, &rf), inTo = UnderRoot(to, &rt);
  if (!inFrom && !inTo) return;
  // A move across the root's edge is a new file or a removal.
  if (!inFrom) {
    Emit(kPlCreate, ino, 1, 0, rt);
    return;
  }
  if (!inTo) {
    if (kind == kPlRename) Emit(kPlUnlink, ino, 0, 0, rf);
    return;
  }
  Emit(kind, ino, 0, 0, rf + std::string(1, '\0') + rt);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static OpenFn real = Real<OpenFn>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  int fd = real(path, flags, mode);
  int saved = errno;
  AfterOpen(AT_FDCWD, path, flags, fd);
  errno = saved;
  return fd;
}

int open64(const char* path, int flags, ...) {
  static OpenFn real = Real<OpenFn>("open64");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  int fd = real(path, flags, mode);
  int saved = errno;
  AfterOpen(AT_FDCWD, path, flags, fd);
  errno = saved;
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  static OpenatFn real = Real<OpenatFn>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  int fd = real(dirfd, path, flags, mode);
  int saved = errno;
  AfterOpen(dirfd, path, flags, fd);
  errno = saved;
  return fd;
}

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

ssize_t write(int fd, const void* buf, size_t n) {
  static WriteFn real = Real<WriteFn>("write");
  ssize_t r = real(fd, buf, n);
  uint64_t ino;
  if (r > 0 && FdUnderRoot(fd, &ino)) {
    int saved = errno;
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= r)
      Emit(kPlWrite, ino, (uint64_t)(end - r), 0, std::string((const char*)buf, (size_t)r));
    errno = saved;
  }
  return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static PwriteFn real = Real<PwriteFn>("pwrite");
  ssize_t r = real(fd, buf, n, off);
  int saved = errno;
  AfterWrite(fd, r, off, buf);
  errno = saved;
  return r;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static PwriteFn real = Real<PwriteFn>("pwrite64");
  ssize_t r = real(fd, buf, n, off);
  int saved = errno;
  AfterWrite(fd, r, off, buf);
  errno = saved;
  return r;
}

ssize_t copy_file_range(int in, loff_t* inOff, int out, loff_t* outOff, size_t n, unsigned flags) {
  static CopyFn real = Real<CopyFn>("copy_file_range");
  ssize_t r = real(in, inOff, out, outOff, n, flags);
  uint64_t ino;
  if (r > 0 && FdUnderRoot(out, &ino)) {
    // The bytes copied are read back from the source (the target may be
    // open for writing only); both offsets have moved past them.
    int saved = errno;
    off_t end = outOff ? (off_t)*outOff : lseek(out, 0, SEEK_CUR);
    off_t from = inOff ? (off_t)*inOff : lseek(in, 0, SEEK_CUR);
    std::string bytes((size_t)r, '\0');
    static PreadFn realPread = Real<PreadFn>("pread");
    if (end >= r && from >= r && realPread(in, bytes.data(), (size_t)r, from - r) == r)
      Emit(kPlWrite, ino, (uint64_t)(end - r), 0, bytes);
    else Emit(kPlUnknown, ino, 0, 0, "");  // the simulator refuses the trace
    errno = saved;
  }
  return r;
}

int ftruncate(int fd, off_t len) {
  static TruncFn real = Real<TruncFn>("ftruncate");
  int r = real(fd, len);
  uint64_t ino;
  int saved = errno;
  if (r == 0 && FdUnderRoot(fd, &ino)) Emit(kPlTruncate, ino, (uint64_t)len, 0, "");
  errno = saved;
  return r;
}

int ftruncate64(int fd, off_t len) { return ftruncate(fd, len); }

int truncate(const char* path, off_t len) {
  static PathTruncFn real = Real<PathTruncFn>("truncate");
  int r = real(path, len);
  int saved = errno;
  std::string rel, abs;
  if (r == 0 && Recording() && UnderRoot(abs = Absolute(AT_FDCWD, path), &rel)) {
    struct stat st;
    if (stat(abs.c_str(), &st) == 0) Emit(kPlTruncate, st.st_ino, (uint64_t)len, 0, "");
  }
  errno = saved;
  return r;
}

int truncate64(const char* path, off_t len) { return truncate(path, len); }

static int SyncCall(SyncFn real, int fd) {
  uint64_t ino;
  bool dir = false;
  bool rec = FdUnderRoot(fd, &ino, &dir);
  uint64_t token = NewToken();
  if (rec) Emit(kPlSyncBegin, ino, token, 0, "");
  int r = real(fd);
  int saved = errno;
  if (rec && r == 0) Emit(kPlSyncEnd, ino, token, 0, "");
  errno = saved;
  return r;
}

int fsync(int fd) {
  static SyncFn real = Real<SyncFn>("fsync");
  return SyncCall(real, fd);
}

int fdatasync(int fd) {
  static SyncFn real = Real<SyncFn>("fdatasync");
  return SyncCall(real, fd);
}

int syncfs(int fd) {
  static SyncFn real = Real<SyncFn>("syncfs");
  uint64_t ino;
  bool rec = FdUnderRoot(fd, &ino);
  uint64_t token = NewToken();
  if (rec) Emit(kPlSyncBegin, 0, token, 0, "");
  int r = real(fd);
  int saved = errno;
  if (rec && r == 0) Emit(kPlSyncEnd, 0, token, 0, "");
  errno = saved;
  return r;
}

void sync() {
  static VoidFn real = Real<VoidFn>("sync");
  uint64_t token = NewToken();
  if (Recording()) Emit(kPlSyncBegin, 0, token, 0, "");
  real();
  if (Recording()) Emit(kPlSyncEnd, 0, token, 0, "");
}

static int Renamed(int r, uint64_t ino, bool known, const std::string& from,
                   const std::string& to) {
  int saved = errno;
  if (r == 0 && known) AfterNameChange(kPlRename, ino, from, to);
  errno = saved;
  return r;
}

int rename(const char* from, const char* to) {
  static RenameFn real = Real<RenameFn>("rename");
  if (!Recording()) return real(from, to);
  std::string f = Absolute(AT_FDCWD, from), t = Absolute(AT_FDCWD, to);
  uint64_t ino = 0;
  bool known = InodeOf(f, &ino);
  return Renamed(real(from, to), ino, known, f, t);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static RenameatFn real = Real<RenameatFn>("renameat");
  if (!Recording()) return real(fromDir, from, toDir, to);
  std::string f = Absolute(fromDir, from), t = Absolute(toDir, to);
  uint64_t ino = 0;
  bool known = InodeOf(f, &ino);
  return Renamed(real(fromDir, from, toDir, to), ino, known, f, t);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static Renameat2Fn real = Real<Renameat2Fn>("renameat2");
  if (!Recording()) return real(fromDir, from, toDir, to, flags);
  std::string f = Absolute(fromDir, from), t = Absolute(toDir, to);
  uint64_t ino = 0;
  bool known = InodeOf(f, &ino);
  int r = real(fromDir, from, toDir, to, flags);
  // An exchange is two moves.
  if (r == 0 && (flags & RENAME_EXCHANGE)) {
    int saved = errno;
    uint64_t other = 0;
    if (known && InodeOf(f, &other)) {
      AfterNameChange(kPlLink, ino, f, t);
      AfterNameChange(kPlLink, other, t, f);
    }
    errno = saved;
    return r;
  }
  return Renamed(r, ino, known, f, t);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static LinkatFn real = Real<LinkatFn>("linkat");
  int r = real(fromDir, from, toDir, to, flags);
  if (r == 0 && Recording()) {
    int saved = errno;
    std::string f = Absolute(fromDir, from), t = Absolute(toDir, to);
    uint64_t ino;
    if (InodeOf(t, &ino)) AfterNameChange(kPlLink, ino, f, t);
    errno = saved;
  }
  return r;
}

int link(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }

static int Removed(int r, bool known, uint64_t ino, bool dir, const std::string& abs) {
  int saved = errno;
  std::string rel;
  if (r == 0 && known && UnderRoot(abs, &rel)) Emit(kPlUnlink, ino, dir ? 1 : 0, 0, rel);
  errno = saved;
  return r;
}

int unlink(const char* path) {
  static PathFn real = Real<PathFn>("unlink");
  if (!Recording()) return real(path);
  std::string abs = Absolute(AT_FDCWD, path);
  uint64_t ino = 0;
  bool known = InodeOf(abs, &ino);
  return Removed(real(path), known, ino, false, abs);
}

int rmdir(const char* path) {
  static PathFn real = Real<PathFn>("rmdir");
  if (!Recording()) return real(path);
  std::string abs = Absolute(AT_FDCWD, path);
  uint64_t ino = 0;
  bool known = InodeOf(abs, &ino);
  return Removed(real(path), known, ino, true, abs);
}

int unlinkat(int dirfd, const char* path, int flags) {
  static PathatFn real = Real<PathatFn>("unlinkat");
  if (!Recording()) return real(dirfd, path, flags);
  std::string abs = Absolute(dirfd, path);
  uint64_t ino = 0;
  bool known = InodeOf(abs, &ino);
  return Removed(real(dirfd, path, flags), known, ino, (flags & AT_REMOVEDIR) != 0, abs);
}

static int Made(int r, const std::string& abs, uint64_t kind, const std::string& target) {
  int saved = errno;
  std::string rel;
  uint64_t ino;
  if (r == 0 && UnderRoot(abs, &rel) && InodeOf(abs, &ino))
    Emit(kPlCreate, ino, kind, 0, kind == 3 ? rel + std::string(1, '\0') + target : rel);
  errno = saved;
  return r;
}

int mkdir(const char* path, mode_t mode) {
  static MkdirFn real = Real<MkdirFn>("mkdir");
  int r = real(path, mode);
  if (!Recording()) return r;
  return Made(r, Absolute(AT_FDCWD, path), 2, "");
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  static MkdiratFn real = Real<MkdiratFn>("mkdirat");
  int r = real(dirfd, path, mode);
  if (!Recording()) return r;
  return Made(r, Absolute(dirfd, path), 2, "");
}

int symlinkat(const char* target, int dirfd, const char* path) {
  static SymlinkatFn real = Real<SymlinkatFn>("symlinkat");
  int r = real(target, dirfd, path);
  if (!Recording()) return r;
  return Made(r, Absolute(dirfd, path), 3, target);
}

int symlink(const char* target, const char* path) { return symlinkat(target, AT_FDCWD, path); }

}  // extern "C"
