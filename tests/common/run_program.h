// Running a program from a test and capturing what it prints: the one way
// tests start kx, kxd or a peer tool and wait for it.
//
//   ProgramResult r = RunProgram({"/bin/echo", "hi"});
//   ProgramResult k = RunKxd({"-V", "-r", root});
//   pid_t pid = StartProgram({...}, env, cwd);  // in the background
//   StopProgram(pid, SIGKILL);                   // killed and reaped
//   KxdProcess kxd;                              // kxd serving a port
//   ASSERT_TRUE(kxd.Start({"-r", root})) << kxd.Error();
//
// Standard input comes from `input`, standard output and error are kept
// whole.  env holds changes to this process's environment: a value
// overrides, an empty value unsets the variable.  A program still running
// after timeoutSeconds is killed (status -1).  When the tests run as root,
// kxd runs as the unprivileged user of server_user.h, owning the temporary
// directories it is given.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;   // exit status; 128+N for signal N; -1 if it timed out
  std::string out;   // standard output
  std::string err;   // standard error
};

using EnvChanges = std::map<std::string, std::string>;

// Milliseconds on a clock that only goes forward (for deadlines).
long long MonotonicMs();

// This process's environment with the changes applied, as NAME=value.
std::vector<std::string> EnvironmentWith(const EnvChanges& changes);

// Runs argv (an absolute path, or a name looked up in PATH) in cwd (this
// process's when empty); asServerUser: as the user kxd runs as.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                         const EnvChanges& env = {}, const std::string& cwd = "",
                         int timeoutSeconds = 60, bool asServerUser = false);

// Starts argv in the background, as RunProgram would, and returns at once:
// standard input from inPath, output and errors appended to outPath and
// errPath (created when missing; /dev/null by default).  Its process id,
// or -1 (and a test failure) when it could not be started.
pid_t StartProgram(const std::vector<std::string>& argv, const EnvChanges& env = {},
                   const std::string& cwd = "", bool asServerUser = false,
                   const std::string& inPath = "/dev/null",
                   const std::string& outPath = "/dev/null",
                   const std::string& errPath = "/dev/null");
// Waits for a program StartProgram started to end, up to timeoutSeconds;
// one still running then is killed.  Its status as ProgramResult's.
int WaitProgram(pid_t pid, int timeoutSeconds = 60);
// Sends signal `sig` to a program StartProgram started and waits for it
// as WaitProgram does (killing it when it outlives timeoutSeconds).
int StopProgram(pid_t pid, int sig, int timeoutSeconds = 10);

// The kxd built in this tree, at a path the server user can execute.
const std::string& KxdProgram();
// The kx built in this tree.
std::string KxProgram();

// A kxd serving on a free loopback port, as the server user.  Start adds
// "-p 127.0.0.1:<port>" to args and waits up to 10 seconds for the server
// to accept; when it exits at start-up (another took the port meanwhile)
// it is tried again on another port.  Stop, also run when the object goes
// away, sends SIGTERM and kills the server after 10 seconds.
class KxdProcess {
 public:
  KxdProcess() = default;
  ~KxdProcess() { Stop(); }
  KxdProcess(const KxdProcess&) = delete;
  KxdProcess& operator=(const KxdProcess&) = delete;

  // errPath: where the server's standard output and error go (appended).
  // False, with the reason in Error(), when it did not come up.
  bool Start(const std::vector<std::string>& args, const EnvChanges& env = {},
             const std::string& errPath = "/dev/null");
  void Stop();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  std::string PortText() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// Runs kxd with args as the server user.  The server's settings from this
// process's environment (KXPORT, KXROOT, KXJOURNAL, ...) are unset first so
// that only what the test gives counts.
ProgramResult RunKxd(const std::vector<std::string>& args, const EnvChanges& env = {},
                     const std::string& cwd = "", int timeoutSeconds = 300);

// Runs a shell command line (sh -c); its standard output (what it says on
// standard error is passed on to this process's).  *status, when given,
// gets the exit status.
std::string ShellOutput(const std::string& command, int* status = nullptr);
// The same for a command whose output goes elsewhere: its exit status.
int ShellStatus(const std::string& command);
