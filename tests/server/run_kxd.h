// Runs the kxd program built in this tree and captures what it prints:
// RunKxd({"-p"}) gives its exit status, standard output and standard error.
// A fresh temporary directory (a TestDir, removed when it goes away) serves
// as a root when a test needs one.  Run as root, the tests start kxd as an
// unprivileged user (common/server_user.h).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/server_user.h"
#include "common/testdir.h"

struct KxdResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string KxdPath() { return ServerUserProgram(std::string(KX_BINARY_DIR) + "/src/server/kxd"); }

inline std::string ReadAllFd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
  return s;
}

// env entries are "NAME=value" (set) or "NAME" (unset); cwd may be empty.
inline KxdResult RunKxd(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {},
                        const std::string& cwd = "") {
  char outName[] = "/tmp/kxdoutXXXXXX";
  char errName[] = "/tmp/kxderrXXXXXX";
  int outFd = mkstemp(outName);
  int errFd = outFd < 0 ? -1 : mkstemp(errName);
  if (outFd < 0 || errFd < 0) {
    ADD_FAILURE() << "mkstemp for kxd's output: " << strerror(errno);
    if (outFd >= 0) {
      close(outFd);
      unlink(outName);
    }
    return {127, "", "no file for kxd's output"};
  }
  unlink(outName);
  unlink(errName);
  // kxd runs as the server user, owning the temporary directories it is given.
  for (const auto& a : args) GiveToServerUser(a);
  for (const auto& e : env) GiveToServerUser(e.substr(e.find('=') + 1));
  if (!cwd.empty()) GiveToServerUser(cwd);
  const std::string path = KxdPath();  // before the child drops to the user
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(outFd);
    close(errFd);
    return {127, "", "kxd not started"};
  }
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    BecomeServerUser();
    for (const char* v : {"KXPORT", "KXROOT", "KXJOURNAL", "KXLOG", "KXDEBUG", "KXAUDIT", "KXAUTH"})
      unsetenv(v);
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) < 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>("kxd")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  KxdResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  r.out = ReadAllFd(outFd);
  r.err = ReadAllFd(errFd);
  close(outFd);
  close(errFd);
  return r;
}

