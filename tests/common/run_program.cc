/*
 * Starts test programs with fork and execvpe, optionally as the server user, and reaps them with a
 * polling wait under a monotonic deadline. StartProgram builds the environment, hands temporary
 * directories to the server user and redirects the child's standard files; WaitProgram and
 * StopProgram turn its end into one status. RunProgram runs a program against files in its own
 * temporary directory. KxdProcess retries kxd on fresh loopback ports until one accepts
 * connections.
 */
#include "common/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "common/server_user.h"
#include "common/server_wire.h"
#include "common/testdir.h"
#include "common/testfile.h"

extern char** environ;

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Entries lacking '=' are dropped. Because the result comes from a std::map, it is sorted by name
// and holds each name once.
std::vector<std::string> EnvironmentWith(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; e++) {
    const char* eq = strchr(*e, '=');
    if (eq) vars[std::string(*e, eq - *e)] = eq + 1;
  }
  for (auto& [k, v] : changes) {
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

pid_t StartProgram(const std::vector<std::string>& argv, const EnvChanges& env,
                   const std::string& cwd, bool asServerUser, const std::string& inPath,
                   const std::string& outPath, const std::string& errPath) {
  if (argv.empty()) {
    ADD_FAILURE() << "StartProgram: no program";
    return -1;
  }
  std::vector<std::string> envv = EnvironmentWith(env);
  if (asServerUser) {
    // Each temporary directory named by an argument, a setting or the
    // working directory goes to the server user, once (the standard files
    // are opened before the user changes).
    std::set<std::string> tops;
    // argv[0] is skipped. Paths outside /tmp/kx... give an empty top, which GiveToServerUser
    // ignores.
    for (size_t i = 1; i < argv.size(); i++) tops.insert(ServerUserTempTop(argv[i]));
    for (auto& [k, v] : env) tops.insert(ServerUserTempTop(v));
    tops.insert(ServerUserTempTop(cwd));
    for (const std::string& top : tops) GiveToServerUser(top);
  }
  // The pointer arrays are built before fork, so the child only opens files, duplicates
  // descriptors and calls exec. The pointers stay valid because argv and envv outlive the exec.
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : envv) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork for " << argv[0] << ": " << strerror(errno);
    return -1;
  }
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Exit 126 means the child could not set up, and 127 means execvpe failed. A caller sees both
    // as ordinary exit statuses.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    if (asServerUser) BecomeServerUser();
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

int WaitProgram(pid_t pid, int timeoutSeconds) {
  if (pid <= 0) return -1;
  // A 60-second timeout gives a deadline 60000 ms ahead, checked every 2 ms.
  long long deadline = MonotonicMs() + timeoutSeconds * 1000LL;
  int status = 0;
  pid_t w;
  while ((w = waitpid(pid, &status, WNOHANG)) == 0 && MonotonicMs() < deadline) usleep(2000);
  // Still running at the deadline: the process is killed and reaped so no zombie remains, and the
  // result is -1.
  if (w == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  if (w < 0) {
    // A process the caller reaped itself is gone already.
    if (errno != ECHILD) ADD_FAILURE() << "waiting for process " << pid << ": " << strerror(errno);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A process killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int StopProgram(pid_t pid, int sig, int timeoutSeconds) {
  if (pid <= 0) return -1;
  kill(pid, sig);
  return WaitProgram(pid, timeoutSeconds);
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const EnvChanges& env, const std::string& cwd, int timeoutSeconds,
                         bool asServerUser) {
  ProgramResult r;
  // The input, output and error files live in a per-run temporary directory. Output is read only
  // after the wait, so it is complete.
  TestDir tmp("kxrun");
  std::string inPath = tmp / "in", outPath = tmp / "out", errPath = tmp / "err";
  WriteFile(inPath, input);
  pid_t pid = StartProgram(argv, env, cwd, asServerUser, inPath, outPath, errPath);
  // If the program could not be started, status stays -1 and out and err stay empty.
  if (pid < 0) return r;
  r.status = WaitProgram(pid, timeoutSeconds);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

const std::string& KxdProgram() {
  // Being static, the server-user path, and any copy it needs, is worked out once per process.
  static const std::string path = ServerUserProgram(std::string(KX_BINARY_DIR) + "/src/server/kxd");
  return path;
}

std::string KxProgram() { return std::string(KX_BINARY_DIR) + "/client/kx"; }

bool KxdProcess::Start(const std::vector<std::string>& args, const EnvChanges& env,
                       const std::string& errPath) {
  Stop();
  error_.clear();
  // A fresh port is taken on every attempt, because a port from FreeLoopbackPort is free only
  // momentarily.
  for (int attempt = 0; attempt < 5; attempt++) {
    port_ = FreeLoopbackPort();
    if (!port_) {
      error_ = "no free port";
      return false;
    }
    std::vector<std::string> argv = {KxdProgram(), "-p", PortText()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = StartProgram(argv, env, "", true, "/dev/null", errPath, errPath);
    if (pid_ < 0) {
      error_ = "kxd could not be started";
      return false;
    }
    long long deadline = MonotonicMs() + 10000;
    while (MonotonicMs() < deadline) {
      int status;
      // Reaping the child here means it exited during start-up. With pid_ at -1, the break leads
      // to another attempt.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "kxd exited at start-up: " + ReadFile(errPath);
        break;
      }
      if (WireClient::Answers(port_)) return true;
      usleep(20000);
    }
    // pid_ still positive here means the deadline passed without kxd accepting a connection.
    if (pid_ > 0) {
      error_ = "kxd did not accept within 10 seconds";
      Stop();
      return false;
    }
  }
  // After five start-up exits, the last attempt's error remains in error_.
  return false;
}

void KxdProcess::Stop() {
  if (pid_ <= 0) return;
  StopProgram(pid_, SIGTERM, 10);
  pid_ = -1;
}

ProgramResult RunKxd(const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& cwd, int timeoutSeconds) {
  EnvChanges all;
  for (const char* v : {"KXPORT", "KXROOT", "KXJOURNAL", "KXLOG", "KXDEBUG", "KXAUDIT", "KXAUTH"})
    all[v] = "";
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> argv = {KxdProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, "", all, cwd, timeoutSeconds, true);
}

std::string ShellOutput(const std::string& command, int* status) {
  ProgramResult r = RunProgram({"/bin/sh", "-c", command}, "", {}, "", 600);
  if (status) *status = r.status;
  if (!r.err.empty()) fprintf(stderr, "%s", r.err.c_str());  // the command's complaints stay visible
  return r.out;
}

int ShellStatus(const std::string& command) {
  int status = -1;
  ShellOutput(command, &status);
  return status;
}
