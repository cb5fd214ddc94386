// Watching the server's processes from an end-to-end test: its live
// children, and waiting for a condition with a bound.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/server_wire.h"
#include "common/testfile.h"

// The state letter and the parent of process `pid` (given as its /proc
// entry's name), from /proc; state 0 when there is no such process.
struct ProcStatus {
  char state = 0;
  pid_t ppid = 0;
};
inline ProcStatus StatusOf(const std::string& pid) {
  ProcStatus st;
  std::string line = ReadFile("/proc/" + pid + "/stat");
  size_t close = line.rfind(')');
  int ppid = 0;
  if (close == std::string::npos || sscanf(line.c_str() + close + 1, " %c %d", &st.state, &ppid) != 2)
    return ProcStatus();
  st.ppid = (pid_t)ppid;
  return st;
}

// The processes whose parent is pid: the live ones, or with zombies set
// only those that have ended and were not reaped.
inline std::vector<pid_t> ChildrenOf(pid_t pid, bool zombies = false) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t p = (pid_t)atoi(e->d_name);
    if (p <= 0) continue;
    ProcStatus st = StatusOf(e->d_name);
    if (st.state != 0 && st.ppid == pid && (st.state == 'Z') == zombies) out.push_back(p);
  }
  closedir(d);
  return out;
}

// Whether process pid has died (gone, or a zombie waiting to be reaped).
inline bool ProcessDead(pid_t pid) {
  char state = StatusOf(std::to_string(pid)).state;
  return state == 0 || state == 'Z' || state == 'X';
}

// Whether process pid still has an entry (running, or a zombie).
inline bool ProcessExists(pid_t pid) { return StatusOf(std::to_string(pid)).state != 0; }

// Waits up to 10 seconds for cond(); whether it came.
template <typename F>
bool WaitFor(F cond) {
  for (int i = 0; i < 1000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits up to 5 minutes for cond(): for what must come, however loaded the
// machine (a test that waited 10 seconds failed now and then on one); the
// bound only ends a test that would otherwise hang.
template <typename F>
bool WaitLong(F cond) {
  for (int i = 0; i < 30000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Connects c to the server `server` (listening on `port`) and reads the
// greeting; the pid of the child serving it, which must be the server's
// only child (the harness's Start returns once its own check connection
// is gone), or -1 (with a test failure) when that does not come about.
inline pid_t ConnectToOwnChild(pid_t server, int port, WireClient* c) {
  WireMsg m;
  if (!c->ConnectTcp(port) || !c->ReadProtocol(&m)) {
    ADD_FAILURE() << "no greeting from the server on port " << port;
    return -1;
  }
  std::vector<pid_t> kids;
  if (!WaitFor([&] { return (kids = ChildrenOf(server)).size() == 1; })) {
    ADD_FAILURE() << "the server has " << kids.size() << " children, not the one serving us";
    return -1;
  }
  return kids[0];
}
