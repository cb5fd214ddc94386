// A recorder for end-to-end tests, loaded into the real kxd with
// LD_PRELOAD: while the file named by KX_CALL_TRACE exists, every call
// that decides what survives a power loss appends one line to it, in the
// order the process made them (lines of several processes interleave whole;
// each carries its process id):
//
//   PID fsync PATH            fsync, fdatasync (PATH ends in "/" for a
//                             directory)
//   PID syncfs PATH
//   PID rename FROM TO        rename, renameat, renameat2 ("rename-noreplace"
//                             with RENAME_NOREPLACE)
//   PID link FROM TO
//   PID unlink PATH
//   PID truncate PATH         truncate, ftruncate (the length is left out)
//
// Paths are absolute, their directories resolved (relative ones are taken
// from the working directory; descriptors are named through /proc/self/fd).  The calls themselves are
// passed on unchanged, failures included.  The file is only appended to,
// never created: a test makes it (writable by the server's user) to start
// recording.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

template <typename Fn>
Fn Real(const char* name) {
  return (Fn)dlsym(RTLD_NEXT, name);
}

// The path with its directory resolved (as /proc/self/fd names files), the
// last component as given.
std::string Absolute(const char* path) {
  if (!path) return "?";
  std::string p = path;
  if (p[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return p;
    p = std::string(cwd) + "/" + p;
  }
  size_t slash = p.rfind('/');
  std::string dir = slash ? p.substr(0, slash) : "/";
  char real[4096];
  if (!realpath(dir.c_str(), real)) return p;
  std::string r = real;
  return (r == "/" ? "" : r) + p.substr(slash);
}

std::string OfFd(int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "?";
  target[n] = 0;
  std::string p = target;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) p += "/";
  return p;
}

void Record(const std::string& what) {
  const char* trace = getenv("KX_CALL_TRACE");
  if (!trace) return;
  int saved = errno;
  int fd = open(trace, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    std::string line = std::to_string(getpid()) + " " + what + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }
  errno = saved;
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  Record("fsync " + OfFd(fd));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  Record("fsync " + OfFd(fd));
  return real(fd);
}

extern "C" int syncfs(int fd) noexcept {
  static auto real = Real<int (*)(int)>("syncfs");
  Record("syncfs " + OfFd(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  Record("rename " + Absolute(from) + " " + Absolute(to));
  return real(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (fromDir == AT_FDCWD && toDir == AT_FDCWD)
    Record("rename " + Absolute(from) + " " + Absolute(to));
  return real(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) noexcept {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (fromDir == AT_FDCWD && toDir == AT_FDCWD)
    Record(std::string(flags & RENAME_NOREPLACE ? "rename-noreplace " : "rename ") +
           Absolute(from) + " " + Absolute(to));
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
  static auto real = Real<int (*)(const char*, const char*)>("link");
  Record("link " + Absolute(from) + " " + Absolute(to));
  return real(from, to);
}

extern "C" int unlink(const char* path) noexcept {
  static auto real = Real<int (*)(const char*)>("unlink");
  Record("unlink " + Absolute(path));
  return real(path);
}

extern "C" int truncate(const char* path, off_t len) noexcept {
  static auto real = Real<int (*)(const char*, off_t)>("truncate");
  Record("truncate " + Absolute(path));
  return real(path, len);
}

extern "C" int ftruncate(int fd, off_t len) noexcept {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  Record("truncate " + OfFd(fd));
  return real(fd, len);
}
