#include "sys/shell.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "sys/cleanuplist.h"

int SysRunShell(const StrPtr& command, Error* e) {
  int raw = std::system(command.Text());
  if (raw == -1) {
    e->Sys("system", command);
    return 255;
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return 255;
}

int SysRunEditor(const StrPtr& editor, const StrPtr& path, Error* e) {
  StrBuf command;
  command << editor << " '" << path << "'";
  // SIGTERM and SIGHUP stay pending (blocked) and are taken while waiting,
  // so none slips in between a test and the wait.
  sigset_t stops, oldMask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  struct sigaction ignore = {}, oldInt, oldQuit, oldTtou;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigprocmask(SIG_BLOCK, &stops, &oldMask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGTTOU, &ignore, &oldTtou);
  // The editor runs in a process group of its own, so that it and all it
  // starts can be told to stop; when this process has the terminal, the
  // editor's group gets it meanwhile.
  bool hasTerminal = isatty(0) && tcgetpgrp(0) == getpgrp();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (hasTerminal) tcsetpgrp(0, getpid());
    // The editor gets the default actions, whatever this process does.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTTOU, SIG_DFL);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    execl("/bin/sh", "sh", "-c", command.Text(), (char*)nullptr);
    _exit(127);
  }
  int status = 0, stopped = 0, waited = 0;
  if (pid < 0) {
    e->Sys("fork", command);
    status = -1;
  } else {
    setpgid(pid, pid);
    if (hasTerminal) tcsetpgrp(0, pid);
  }
  while (pid > 0) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    timespec tick = {0, 100 * 1000 * 1000};
    int sig = sigtimedwait(&stops, nullptr, &tick);
    if (sig > 0 && !stopped) {
      stopped = sig;
      kill(-pid, sig);
    } else if (stopped && (waited += 100) == 5000) {
      kill(-pid, SIGKILL);  // an editor that does not stop when told
    }
  }
  if (pid > 0 && stopped) kill(-pid, SIGKILL);  // what the editor left running
  if (hasTerminal) tcsetpgrp(0, getpgrp());
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGTTOU, &oldTtou, nullptr);
  if (stopped) {
    CleanupList::RemoveTemporaries();
    signal(stopped, SIG_DFL);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, stopped);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(stopped);
    _exit(128 + stopped);
  }
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  if (status == -1 || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}
