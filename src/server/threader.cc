#include "server/threader.h"

#include <signal.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "server/msgserver.h"
#include "sys/logsink.h"
#include "sys/serverproc.h"

namespace {

// Children forked to serve and not yet reaped.  Changed by the accept loop
// and by the SIGCHLD handler, hence lock-free atomic (signal safe).
std::atomic<int> children{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The serving children with the address each serves (what the
// per-address bound counts by).  Only the accept loop changes the table
// (adds, grows), always with SIGCHLD held; the SIGCHLD handler only frees
// the entry of a reaped child (pid 0), so it never sees a table midway
// through a change.  A child's entry is made before SIGCHLD is let
// through again after its fork, so its end always finds it.
struct ChildSlot {
  int pid = 0;  // 0: a free entry
  char peer[48] = {};
};
ChildSlot* slots = nullptr;
int slotCount = 0;

void FreeSlotOf(int pid) {
  for (int i = 0; i < slotCount; i++)
    if (slots[i].pid == pid) {
      slots[i].pid = 0;
      return;
    }
}

// Enters a child (SIGCHLD held by the caller).
void TakeSlot(int pid, const char* peer) {
  int i = 0;
  while (i < slotCount && slots[i].pid != 0) i++;
  if (i == slotCount) {
    int n = slotCount ? slotCount * 2 : 64;
    ChildSlot* grown = new ChildSlot[n];
    for (int k = 0; k < slotCount; k++) grown[k] = slots[k];
    delete[] slots;
    slots = grown;
    slotCount = n;
  }
  slots[i].pid = pid;
  std::strncpy(slots[i].peer, peer, sizeof slots[i].peer - 1);
  slots[i].peer[sizeof slots[i].peer - 1] = 0;
}

// Live children serving peer (SIGCHLD held by the caller).
int ChildrenFrom(const char* peer) {
  int n = 0;
  for (int i = 0; i < slotCount; i++)
    if (slots[i].pid != 0 && std::strncmp(slots[i].peer, peer, sizeof slots[i].peer - 1) == 0) n++;
  return n;
}

void OnSigterm(int) {
  if (Threader* t = Threader::Current()) t->Cancel();
}

// Appends the decimal digits of v to p (no allocation: runs in a signal
// handler).
char* PutInt(char* p, char* end, long v) {
  char tmp[24];
  int n = 0;
  bool neg = v < 0;
  unsigned long u = neg ? (unsigned long)(-v) : (unsigned long)v;
  do {
    tmp[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u && n < (int)sizeof tmp);
  if (neg && p < end) *p++ = '-';
  while (n && p < end) *p++ = tmp[--n];
  return p;
}

// Expands "Process %pid% exited on a signal %signal%!" into buf without
// allocating; returns the length.
int FormatExit(char* buf, int size, int pid, int sig) {
  char* p = buf;
  char* end = buf + size - 1;
  for (const char* f = MsgServer::ExitedOnSignal.fmt; *f && p < end;) {
    if (f[0] == '%' && f[1] == 'p') {
      p = PutInt(p, end, pid);
      f += 5;  // "%pid%"
    } else if (f[0] == '%' && f[1] == 's') {
      p = PutInt(p, end, sig);
      f += 8;  // "%signal%"
    } else {
      *p++ = *f++;
    }
  }
  *p = 0;
  return (int)(p - buf);
}

void OnSigchld(int) {
  int saved = errno;
  for (;;) {
    int sig = 0;
    int pid = SysReapOne(&sig);
    if (pid <= 0) break;
    children.fetch_sub(1);
    FreeSlotOf(pid);
    if (sig) {
      // It could not remove its temporary files itself.
      SysRemoveTempFilesOf(pid);
      char text[128];
      int n = FormatExit(text, sizeof text, pid, sig);
      LogSink::Global()->WriteSignalSafe(text, n, E_FATAL);
    }
  }
  SysSignalRestart(SIGCHLD, OnSigchld);
  errno = saved;
}

}  // namespace

// Reaping needs no interrupted call: SA_RESTART lets the accept and the
// transport carry on.
void InstallChildReaper() {
  SysNoteTempDir();
  SysSweepRenameLists();  // of children of a server killed whole
  SysSignalRestart(SIGCHLD, OnSigchld);
}

Threader::~Threader() {
  if (current_ == this) current_ = nullptr;
}

void Threader::InstallCancelHandler() {
  current_ = this;
  SysSignal(SIGTERM, OnSigterm);
  // An interrupt stops the server as a SIGTERM does: the writers finish.
  SysSignal(SIGINT, OnSigterm);
}

void Threader::Launch(Thread* t) {
  assert(!cancelled_);  // running -> (launch) -> running only
  t->Run();
  delete t;
}

void Threader::Cancel() {
  cancelled_ = true;
  if (process_) process_->Cancel();
}

void MultiThreader::LaunchFor(Thread* t, const char* peer) {
  // A SIGTERM may land between the accept loop's check and here: the
  // connection is then dropped unserved, as the shutdown is under way.
  if (cancelled_) {
    delete t;
    return;
  }
  InstallChildReaper();
  // SIGTERM and SIGINT are held back across the fork: a child must never
  // run the parent's cancel handler (it would ignore the shutdown and keep
  // serving while the parent waits for it).  A signal sent to the group
  // meanwhile is delivered once each process has its own disposition.
  // SIGCHLD too, until the child is entered in the table.
  SysHoldSignal(SIGTERM, true);
  SysHoldSignal(SIGINT, true);
  SysHoldSignal(SIGCHLD, true);
  int pid = SysFork();
  if (pid < 0) {
    // Serving inline would let this one client hold up every other: the
    // connection is refused (closed unserved) instead.
    SysHoldSignal(SIGCHLD, false);
    SysHoldSignal(SIGTERM, false);
    SysHoldSignal(SIGINT, false);
    Error e;
    e.Sys("fork", "connection");
    e.Set(MsgServer::ForkFailed);
    LogSink::Global()->Log(e);
    delete t;
    return;
  }
  if (pid == 0) {
    if (process_) process_->OnChild();
    SysSignalDefault(SIGTERM);
    SysSignalDefault(SIGINT);
    SysSignalDefault(SIGCHLD);
    SysHoldSignal(SIGCHLD, false);
    SysHoldSignal(SIGTERM, false);
    SysHoldSignal(SIGINT, false);
    t->Run();
    delete t;
    SysExit(0);
  }
  children.fetch_add(1);
  TakeSlot(pid, peer);
  SysHoldSignal(SIGCHLD, false);
  SysHoldSignal(SIGTERM, false);
  SysHoldSignal(SIGINT, false);
  delete t;
}

int MultiThreader::Children() { return children.load(); }

int MultiThreader::Admits(const char* peer, int* count) const {
  *count = children.load();
  if (maxChildren_ > 0 && *count >= maxChildren_) return 1;
  if (maxPerAddress_ <= 0) return 0;
  SysHoldSignal(SIGCHLD, true);
  *count = ChildrenFrom(peer);
  SysHoldSignal(SIGCHLD, false);
  return *count >= maxPerAddress_ ? 2 : 0;
}

void MultiThreader::Cancel() {
  if (SysIsGroupLeader()) {
    Threader::Cancel();
    return;
  }
  SysSignalIgnore(SIGTERM);
  SysSignalGroup(SIGTERM);
}

void MultiThreader::Quit() {
  assert(cancelled_);  // cancelled -> quit
  // Children ended here are expected: no reaper messages for them.
  SysSignalDefault(SIGCHLD);
  SysSignalIgnore(SIGTERM);
  SysSignalGroup(SIGTERM);
  SysWaitAll();
}
