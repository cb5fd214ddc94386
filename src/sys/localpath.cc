/*
 * Thin wrappers that turn path-level system calls into bool results with StrBuf output, reporting
 * failures through Error with the call's name and path.
 */
#include "sys/localpath.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "sys/fileio.h"
#include "sys/syscalls.h"

int SysPathFlags(const StrPtr& path) { return FileIO::StatPath(path.Text()); }

bool SysRealPath(const StrPtr& path, StrBuf* out) {
  out->Clear();
  char buf[PATH_MAX];
  if (!::realpath(path.Text(), buf)) return false;
  out->Set(buf);
  return true;
}

bool SysGetCwd(StrBuf* out, Error* e) {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) {
    e->Sys("getcwd", StrRef("."));
    return false;
  }
  out->Set(buf);
  return true;
}

bool SysMakeDir(const StrPtr& dir, Error* e) {
  if (Sys().mkdir(dir.Text(), 0777) == 0) return true;
  // errno is saved before stat can change it; an existing directory counts as made, while an
  // existing entry of another kind reports the original EEXIST.
  int err = errno;
  struct stat st;
  if (err == EEXIST && Sys().stat(dir.Text(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  e->Sys("mkdir", dir, err);
  return false;
}

bool SysRemoveDir(const StrPtr& dir) { return Sys().rmdir(dir.Text()) == 0; }

bool SysReadLink(const StrPtr& path, StrBuf* out, Error* e) {
  char buf[PATH_MAX];
  ssize_t n = Sys().readlink(path.Text(), buf, sizeof buf);
  if (n < 0) {
    e->Sys("readlink", path);
    return false;
  }
  // readlink adds no terminating zero, so the returned count gives the length.
  out->Set(buf, (int)n);
  return true;
}

bool SysSetEcho(int fd, bool on) {
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return false;
  if (on)
    t.c_lflag |= (tcflag_t)ECHO;
  else
    t.c_lflag &= ~(tcflag_t)ECHO;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}
