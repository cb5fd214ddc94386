/*
 * Answers who and where this process runs, from the password database, the host name and the
 * terminal check; each failure yields an empty name or false rather than an error.
 */
#include "sys/identity.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

StrBuf SysLoginName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1), so a fixed 16384-byte buffer is used then.
  std::vector<char> buf(size > 0 ? (size_t)size : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_name)
    return StrBuf();
  return StrBuf(found->pw_name);
}

StrBuf SysHostName() {
  char host[256] = "";
  if (gethostname(host, sizeof(host) - 1) != 0) return StrBuf();
  host[sizeof(host) - 1] = 0;
  return StrBuf(host);
}

bool SysIsTerminal(int fd) { return isatty(fd) == 1; }

bool SysOwnFile(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
