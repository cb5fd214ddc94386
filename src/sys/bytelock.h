// SysByteLock: "only one process at a time works on item N", as an
// exclusive POSIX record lock on byte N of one shared file, taken without
// waiting.  The process holds it until Release, destruction or its own
// death (the system drops a dead process's locks, so a killed holder
// never leaves an item busy).  One file serves any number of items, and
// nothing is ever written to it.
//
// POSIX record locks belong to the process, and closing any descriptor of
// the file drops them all: only this class may open that file.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

class SysByteLock {
 public:
  SysByteLock() = default;
  ~SysByteLock() { Release(); }
  SysByteLock(const SysByteLock&) = delete;
  SysByteLock& operator=(const SysByteLock&) = delete;

  // Takes byte `item` of `path` (created if missing, mode 0600).  False
  // with *busy set when another process holds it; false with e set when
  // the file cannot be opened or locked.
  bool TryLock(const StrPtr& path, long long item, bool* busy, Error* e);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
