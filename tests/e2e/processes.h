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

#include "common/testfile.h"

// The processes whose parent is pid, zombies left out.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t p = (pid_t)atoi(e->d_name);
    if (p <= 0) continue;
    std::string line = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos &&
        sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid &&
        state != 'Z')
      out.push_back(p);
  }
  closedir(d);
  return out;
}

// Whether process pid has died (gone, or a zombie waiting to be reaped).
inline bool ProcessDead(pid_t pid) {
  std::string line = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = line.rfind(')');
  char state = 0;
  return close == std::string::npos || sscanf(line.c_str() + close + 1, " %c", &state) != 1 ||
         state == 'Z' || state == 'X';
}

// Waits up to 10 seconds for cond(); whether it came.
template <typename F>
bool WaitFor(F cond) {
  for (int i = 0; i < 1000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
