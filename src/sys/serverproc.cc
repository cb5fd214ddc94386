/*
 * Wraps the Unix process, signal, time, random-number and /proc calls the server uses, and removes
 * per-process temporary files. SysNoteTempDir stores the temporary directory in a fixed buffer,
 * which SysRenameListPath, SysRemoveTempFilesOf and SysSweepRenameLists then read. Those files are
 * named "tmp.<pid>.*" in that directory, and "tmp.<pid>.renames" lists further paths to remove
 * when that process is gone. SysProcessOf reads /proc to tell whether a process id belongs to a
 * live process, when it started, and whether it runs the same executable as this one.
 */
#include "sys/serverproc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys/filelock.h"
#include "sys/syscalls.h"

void SysChdir(const StrPtr& dir, Error* e) {
  if (::chdir(dir.Text()) < 0) e->Sys("chdir", dir);
}

int SysGetPid() { return (int)::getpid(); }
int SysFork() { return (int)::fork(); }
void SysExit(int status) { ::_exit(status); }
// Makes this process the leader of a new group, so SysSignalGroup reaches it and every child still
// in that group.
void SysBecomeGroupLeader() { ::setpgid(0, ::getpid()); }
bool SysIsGroupLeader() { return ::getpgrp() == ::getpid(); }
// A negative pid sends the signal to every process in the caller's group, the caller included.
void SysSignalGroup(int sig) { ::kill(-::getpgrp(), sig); }
void SysSignal(int sig, SysSignalHandler h) {
  struct sigaction sa = {};
  sa.sa_handler = h;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal must interrupt a blocked accept
  ::sigaction(sig, &sa, nullptr);
}
// Unlike SysSignal, slow calls interrupted by this signal are restarted after the handler runs.
void SysSignalRestart(int sig, SysSignalHandler h) {
  struct sigaction sa = {};
  sa.sa_handler = h;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

void SysSignalDefault(int sig) { ::signal(sig, SIG_DFL); }
void SysSignalIgnore(int sig) { ::signal(sig, SIG_IGN); }
void SysHoldSignal(int sig, bool block) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Reaps at most one ended child without blocking. It returns the child's pid, 0 when children
// remain but none has ended, or -1, for instance when there are no children. *signalled is the
// killing signal's number, or 0.
int SysReapOne(int* signalled) {
  int status = 0;
  *signalled = 0;
  pid_t pid;
  do {
    pid = ::waitpid(-1, &status, WNOHANG);
  } while (pid < 0 && errno == EINTR);
  if (pid > 0 && WIFSIGNALED(status)) *signalled = WTERMSIG(status);
  return (int)pid;
}

namespace {
char g_tempDir[1024];
}  // namespace

void SysNoteTempDir() {
  const char* dir = getenv("TEMP");
  if (!dir || !*dir) dir = getenv("TMP");
  if (!dir || !*dir) dir = "/tmp";
  size_t n = strlen(dir);
  // A path too long for the buffer leaves the directory empty, which turns every temporary-file
  // function below into a no-op.
  if (n >= sizeof g_tempDir) n = 0;
  memcpy(g_tempDir, dir, n);
  g_tempDir[n] = 0;
}

namespace {

// "tmp.<pid>." without printf (digits from the least significant end);
// returns its length.
int TempPrefix(int pid, char prefix[32]) {
  memcpy(prefix, "tmp.", 4);
  char digits[16];
  int nd = 0;
  // For example, pid 4021 yields the digits "1204", which are copied back reversed to give
  // "tmp.4021.".
  for (unsigned v = (unsigned)pid; v && nd < 15; v /= 10) digits[nd++] = (char)('0' + v % 10);
  int p = 4;
  while (nd) prefix[p++] = digits[--nd];
  prefix[p++] = '.';
  prefix[p] = 0;
  return p;
}

// Removes the files a rename list names (async-signal-safe calls only).
void RemoveListed(int pid) {
  char path[1200];
  SysRenameListPath(pid, path, sizeof path);
  if (!path[0]) return;
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Only a regular file owned by this effective user is read, and O_NOFOLLOW makes the open fail
  // on a symbolic link.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  char prefix[32];
  int plen = TempPrefix(pid, prefix);
  char buf[4096];
  char line[4096];
  size_t used = 0;
  bool skipping = false;  // a line longer than any path: ignored
  for (;;) {
    long n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long i = 0; i < n; i++) {
      if (buf[i] != '\n') {
        // A line longer than 4095 bytes is marked as skipped, and its remaining bytes are dropped.
        if (used + 1 < sizeof line) line[used++] = buf[i];
        else skipping = true;
        continue;
      }
      line[used] = 0;
      const char* base = strrchr(line, '/');
      base = base ? base + 1 : line;
      // Only a listed path whose last component begins with "tmp.<pid>." for this pid is unlinked.
      // A final line without '\n' is never acted on.
      if (!skipping && used && strncmp(base, prefix, (size_t)plen) == 0) ::unlink(line);
      used = 0;
      skipping = false;
    }
  }
  ::close(fd);
}

}  // namespace

void SysRenameListPath(int pid, char* out, size_t size) {
  out[0] = 0;
  char prefix[32];
  int plen = TempPrefix(pid, prefix);
  size_t dlen = strlen(g_tempDir);
  // The 8 bytes are "renames" with its NUL, so "/tmp" and pid 42 give "/tmp/tmp.42.renames". The
  // output stays empty when the directory is unset, the pid is not positive, or the path would not
  // fit.
  if (!dlen || pid <= 0 || dlen + 1 + (size_t)plen + 8 > size) return;
  memcpy(out, g_tempDir, dlen);
  out[dlen] = '/';
  memcpy(out + dlen + 1, prefix, (size_t)plen);
  memcpy(out + dlen + 1 + plen, "renames", 8);
}

void SysSweepRenameLists() {
  if (!g_tempDir[0]) return;
  DIR* d = ::opendir(g_tempDir);
  if (!d) return;
  std::vector<int> dead;
  while (dirent* ent = ::readdir(d)) {
    // "tmp.<pid>.renames"
    const char* name = ent->d_name;
    if (strncmp(name, "tmp.", 4) != 0) continue;
    char* end = nullptr;
    long pid = strtol(name + 4, &end, 10);
    // Only names whose number parses as a positive int and is followed by exactly ".renames" are
    // taken.
    if (pid <= 0 || pid > 0x7fffffff || !end || strcmp(end, ".renames") != 0) continue;
    // Signal 0 only probes. ESRCH means no such process, while EPERM, from a live process of
    // another user, counts as alive.
    if (::kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    dead.push_back((int)pid);
  }
  ::closedir(d);
  for (int pid : dead) SysRemoveTempFilesOf(pid);
}

void SysRemoveTempFilesOf(int pid) {
  if (!g_tempDir[0] || pid <= 0) return;
  // The list is read first; the prefix scan below then removes the listed files and also
  // "tmp.<pid>.renames" itself, since it shares the prefix.
  RemoveListed(pid);
  char prefix[32];
  int p = TempPrefix(pid, prefix);
  int dfd = ::open(g_tempDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // getdents64 entries: inode (8), offset (8), record length (2), type
  // (1), NUL-terminated name.
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dfd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      unsigned short reclen;
      memcpy(&reclen, buf + off + 16, sizeof reclen);
      const char* name = buf + off + 19;
      // Entries are matched by name only. unlinkat with flag 0 fails on a directory, so only
      // non-directories go.
      if (strncmp(name, prefix, (size_t)p) == 0) ::unlinkat(dfd, name, 0);
      off += reclen;
    }
  }
  ::close(dfd);
}

void SysSleepMillis(int ms) {
  // This overload sleeps once, and a signal cuts the sleep short.
  timespec ts{ms / 1000, (long)(ms % 1000) * 1000000L};
  ::nanosleep(&ts, nullptr);
}

void SysWaitAll() {
  for (;;) {
    pid_t pid = ::waitpid(-1, nullptr, 0);
    // Blocks until every child is reaped, returning once waitpid fails for any reason other than
    // EINTR, such as ECHILD when none remain.
    if (pid < 0 && errno != EINTR) return;
  }
}

StrBuf SysDateText() {
  time_t t = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&t, &tm);
  char buf[64];
  // Local time as "YYYY/MM/DD hh:mm:ss".
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return StrBuf(buf);
}

long long SysNowSeconds() { return (long long)::time(nullptr); }

// Wall-clock time, so it jumps when the system clock is set, unlike the CLOCK_MONOTONIC readings
// in progress.cc.
long long SysNowMillis() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

long long SysCpuMillis() {
  struct rusage ru;
  if (::getrusage(RUSAGE_SELF, &ru) < 0) return 0;
  // User and system time are added, with the microsecond parts summed before dividing, so two
  // parts of 600000 give 1200 ms. The result is 0 when getrusage fails.
  return (long long)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

bool SysRandomSecure(unsigned char* buf, int n, Error* e) {
  int got = 0;
  // getrandom may return fewer bytes than asked, so each pass continues at got. A zero return
  // counts as a failure, like a negative one.
  while (got < n) {
    ssize_t r = Sys().getrandom(buf + got, (size_t)(n - got), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      e->Sys("getrandom", "");
      return false;
    }
    got += (int)r;
  }
  return true;
}

void SysRandomBytes(unsigned char* buf, int n) {
  Error e;
  if (SysRandomSecure(buf, n, &e)) return;
  StrBuf t = e.Text();
  std::fprintf(stderr, "The system's random source failed; stopping.\n%s\n", t.Text());
  // There is no fallback source: the error text is printed and the process ends.
  std::abort();
}

void SysSleepMillis(long long ms) {
  if (ms <= 0) return;
  struct timespec t;
  t.tv_sec = (time_t)(ms / 1000);
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  // nanosleep writes the time left into t, so each restart after a signal sleeps only the
  // remainder.
  while (::nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

bool SysUpdateLockedFile(const StrPtr& path, int maxBytes,
                         const std::function<void(StrBuf* text)>& update, Error* e) {
  // A missing file is created with mode 0600. The exclusive lock is held from here until close,
  // across the read, the update and the rewrite.
  int fd = Sys().open(path.Text(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    e->Sys("open", path.Text());
    return false;
  }
  bool ok = LockWholeFile(fd, FileLockMode::kExclusive, path, e);
  StrBuf text;
  if (ok) {
    struct stat st;
    // Content is read only when it is non-empty and at most maxBytes. A larger or unreadable file
    // gives update an empty text, and whatever update leaves then replaces the whole file.
    if (Sys().fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= maxBytes) {
      char* p = text.Extend((int)st.st_size);
      ssize_t r = Sys().pread(fd, p, (size_t)st.st_size, 0);
      // A short pread keeps only the bytes read, and a failed one keeps none.
      text.SetLength(r > 0 ? (int)r : 0);
    }
    update(&text);
    ssize_t w = Sys().pwrite(fd, text.Text(), (size_t)text.Length(), 0);
    // Writing at offset 0 and then truncating to the new length drops the tail of longer old
    // content.
    if (w != text.Length() || Sys().ftruncate(fd, text.Length()) != 0) {
      e->Sys("write", path.Text());
      ok = false;
    }
  }
  Sys().close(fd);  // drops the lock
  return ok;
}

void SysUnbufferStdout() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

namespace {

// Reads at most size-1 bytes of a small file (a /proc entry); -1 on failure.
int ReadSmallFile(const char* path, char* buf, int size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int n = 0;
  // Stops at size-1 bytes, so a longer file is cut short. Whenever the result is non-negative, buf
  // ends in a NUL; an empty file gives 0.
  while (n < size - 1) {
    ssize_t r = read(fd, buf + n, (size_t)(size - 1 - n));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += (int)r;
  }
  close(fd);
  buf[n] = 0;
  return n;
}

// The target of an executable link without the " (deleted)" a replaced
// file gets; empty when it cannot be read.
std::string ExeOf(const char* link) {
  char buf[4096];
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string s(buf, (size_t)n);
  const std::string del = " (deleted)";
  // For example, "/usr/bin/srv (deleted)" becomes "/usr/bin/srv", so a process whose binary was
  // replaced still compares equal by path.
  if (s.size() > del.size() && s.compare(s.size() - del.size(), del.size(), del) == 0)
    s.resize(s.size() - del.size());
  return s;
}

// The boot time in seconds since the epoch (the "btime" line), 0 unknown.
long long BootSeconds() {
  static char buf[16384];
  if (ReadSmallFile("/proc/stat", buf, (int)sizeof buf) <= 0) return 0;
  // Searching for "\nbtime " skips a match that is not at the start of a line. The result is 0
  // when the line is missing.
  const char* p = strstr(buf, "\nbtime ");
  return p ? strtoll(p + 7, nullptr, 10) : 0;
}

}  // namespace

SysProcessInfo SysProcessOf(int pid) {
  SysProcessInfo info;
  if (pid <= 0) return info;
  // ESRCH means there is no such process. Any other kill failure, such as EPERM, still goes on to
  // /proc.
  if (kill(pid, 0) < 0 && errno == ESRCH) return info;
  char path[64];
  char stat[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int n = ReadSmallFile(path, stat, (int)sizeof stat);
  if (n > 0) {
    // "pid (comm) state ppid ..." -- comm may hold blanks and parentheses,
    // so the fields are counted from the last ')'.  Field 3 is the state,
    // field 22 the start time in clock ticks after boot.
    const char* p = strrchr(stat, ')');
    if (!p) return info;
    p++;
    int field = 2;
    char state = 0;
    long long ticks = -1;
    // For example, with "12 (a) b) S 1 ...", strrchr finds the ')' after b, p starts at " S", and
    // field 3 is 'S'.
    while (*p && field < 22) {
      while (*p == ' ') p++;
      field++;
      if (field == 3) state = *p;
      if (field == 22) ticks = strtoll(p, nullptr, 10);
      while (*p && *p != ' ') p++;
    }
    if (state == 'Z' || state == 'X') return info;  // only its exit status is left
    long hz = sysconf(_SC_CLK_TCK);
    long long boot = BootSeconds();
    // ticks / hz truncates to whole seconds. startSeconds keeps its default when any part is
    // unknown.
    if (ticks >= 0 && hz > 0 && boot > 0) info.startSeconds = boot + ticks / hz;
  } else if (n < 0 && errno == ENOENT) {
    return info;  // gone between the two looks
  }
  info.exists = true;
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  std::string theirs = ExeOf(path);
  std::string ours = ExeOf("/proc/self/exe");
  // sameProgram is set only when both links can be read; otherwise it keeps its default.
  if (!theirs.empty() && !ours.empty()) info.sameProgram = theirs == ours ? 1 : 0;
  return info;
}
