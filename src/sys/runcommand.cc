#include "sys/runcommand.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// How often a program that closed its output is looked at while the time
// limit runs.
constexpr int kReapPollMs = 20;

// Kills the program and everything in its process group; true.
bool KillRun(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  return true;
}

void CloseIf(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

int SysRunCommand(const std::vector<StrBuf>& argv, const StrPtr& input, StrBuf* output,
                  const SysRunOptions& opts, bool* timedOut, Error* e) {
  if (timedOut) *timedOut = false;
  output->Clear();
  if (argv.empty()) return 255;

  // Every argument pointer is prepared before fork: the child only execs.
  std::vector<char*> args;
  for (const StrBuf& a : argv) args.push_back(const_cast<char*>(a.Text()));
  args.push_back(nullptr);

  int in[2], out[2];
  if (pipe(in) != 0) {
    e->Sys("pipe", "");
    return -1;
  }
  if (pipe(out) != 0) {
    e->Sys("pipe", "");
    close(in[0]);
    close(in[1]);
    return -1;
  }
  fcntl(in[1], F_SETFD, FD_CLOEXEC);
  fcntl(out[0], F_SETFD, FD_CLOEXEC);

  // The child must be reaped here, not by a SIGCHLD handler elsewhere in
  // the process; writing to a program that stopped reading must not kill
  // the server.
  sigset_t hold, saved;
  sigemptyset(&hold);
  sigaddset(&hold, SIGCHLD);
  sigprocmask(SIG_BLOCK, &hold, &saved);
  struct sigaction ign {}, oldPipe {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &oldPipe);

  pid_t pid = fork();
  if (pid < 0) {
    e->Sys("fork", "");
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (in[0] > 1) close(in[0]);
    if (out[1] > 1) close(out[1]);
    execvp(args[0], args.data());
    _exit(255);
  }
  setpgid(pid, pid);  // also from this side, so the kill below cannot miss
  close(in[0]);
  close(out[1]);
  int wfd = in[1], rfd = out[0];
  fcntl(wfd, F_SETFL, fcntl(wfd, F_GETFL) | O_NONBLOCK);
  if (input.Length() == 0) CloseIf(&wfd);

  long long deadline = opts.timeoutSec > 0 ? NowMs() + opts.timeoutSec * 1000LL : 0;
  long long written = 0;
  bool failed = false, killed = false;
  char buf[1024];
  while (rfd >= 0) {
    pollfd p[2];
    int n = 0;
    p[n++] = {rfd, POLLIN, 0};
    if (wfd >= 0) p[n++] = {wfd, POLLOUT, 0};
    int wait = -1;
    if (deadline) {
      long long left = deadline - NowMs();
      if (left <= 0) {
        killed = KillRun(pid);
        break;
      }
      wait = left > 1000000 ? 1000000 : (int)left;
    }
    int r = poll(p, n, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      e->Sys("poll", "");
      failed = true;
      break;
    }
    if (n > 1 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(wfd, input.Text() + written, input.Length() - written);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        e->Sys("write", "");
        failed = true;
        CloseIf(&wfd);
      } else if (w > 0) {
        written += w;
        if (written >= input.Length()) CloseIf(&wfd);
      }
    }
    if (p[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      ssize_t got = read(rfd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        CloseIf(&rfd);
        break;
      }
      long long room = opts.maxOutput - output->Length();
      if (room > 0) output->Append(buf, (int)(got < room ? got : room));
      if (got > room && opts.outputCut) *opts.outputCut = true;
    }
  }
  CloseIf(&wfd);
  CloseIf(&rfd);
  if (failed && !killed) {
    // The run is over: do not wait on a program that may never end.
    KillRun(pid);
  }
  int status = 0;
  bool reaped = false;
  // The output ended, but the program may still run (it closed its output
  // or handed it away): the limit bounds the wait for it as well.
  while (deadline && !killed && !failed) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      if (w < 0) status = -1;
      reaped = true;
      break;
    }
    long long left = deadline - NowMs();
    if (left <= 0) {
      killed = KillRun(pid);
      break;
    }
    poll(nullptr, 0, left < kReapPollMs ? (int)left : kReapPollMs);
  }
  while (!reaped && waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  // Whatever the program left behind in its group goes with it when the
  // run was cut short; and a run cut short failed, even when the program
  // itself had ended well (what it started held the output open): its
  // status is that of a program killed by SIGKILL.
  if (killed) {
    kill(-pid, SIGKILL);
    if (status == 0) status = SIGKILL;
  }
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (timedOut) *timedOut = killed;
  if (failed) return -1;
  return status;
}
