// How the server process runs each accepted connection.
//
//   Threader       mode 0: runs the thread inline, then destroys it.
//   MultiThreader  modes 1 and 2: forks one child per connection; the
//                  child serves it and exits 0, the parent closes its copy.
//
// Exactly one threader is current per process; the SIGTERM handler calls
// its Cancel().  A Process supplies what a fork and a cancel must do to the
// service (close the listening descriptor).
//
// States of a threader: running -> cancelled (Cancel, from the signal
// handler or an administrator's stop) -> quit (shutdown: every child is
// signalled and reaped).
#pragma once

class Thread {
 public:
  virtual ~Thread() = default;
  virtual void Run() = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // In a freshly forked child.
  virtual void OnChild() = 0;
  // The server is asked to stop.
  virtual void Cancel() = 0;
};

class Threader {
 public:
  explicit Threader(Process* p) : process_(p) {}
  virtual ~Threader();

  // Runs the thread and destroys it (the threader takes ownership).
  virtual void Launch(Thread* t);
  virtual void Cancel();
  virtual void Quit() {}
  bool Cancelled() const { return cancelled_; }

  // The threader the SIGTERM handler cancels.
  static Threader* Current() { return current_; }
  // Installs the SIGTERM handler that cancels the current threader.
  void InstallCancelHandler();

 protected:
  volatile bool cancelled_ = false;
  Process* process_;

 private:
  static inline Threader* current_ = nullptr;
};

class MultiThreader : public Threader {
 public:
  explicit MultiThreader(Process* p) : Threader(p) {}

  void Launch(Thread* t) override { LaunchFor(t, ""); }
  // Launches t for a connection from peer (its address without the port):
  // the child is counted against that address until it is reaped.
  void LaunchFor(Thread* t, const char* peer);
  // The most children serving at once in all (0: no bound) and for one
  // peer address (0: no bound).  Children are counted when forked and
  // uncounted by the child reaper when they end.
  void SetMaxChildren(int total, int perAddress) {
    maxChildren_ = total;
    maxPerAddress_ = perAddress;
  }
  // Whether a new connection from peer may be served now: 0 when it may,
  // else 1 when the total bound is reached, 2 when peer's own is; *count
  // is then the children counted against that bound.
  int Admits(const char* peer, int* count) const;
  static int Children();
  // In the process-group leader: cancel as Threader does.  In any other
  // process: pass SIGTERM to the whole group.
  void Cancel() override;
  // Signals the process group and waits for every child.
  void Quit() override;

 private:
  int maxChildren_ = 0;
  int maxPerAddress_ = 0;
};

// The SIGCHLD handler: reaps finished children (each one ends a serving
// child of MultiThreader's count) and logs those that died of a signal ("Process %pid% exited on a signal %signal%!").
void InstallChildReaper();
