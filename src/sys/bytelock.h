// SysByteLock: "only one process at a time works on item N", as an
// exclusive POSIX record lock on byte N of one shared file.  A byte
// another process holds is waited for a moment (a holder finishing its
// work lets go soon), then counts as busy.  The process holds it until
// Release, destruction or its own death (the system drops a dead
// process's locks, so a killed holder never leaves an item busy).  Within
// one process an item is held once: a second TryLock of it is busy.  One
// file serves any number of items, and nothing is ever written to it.
//
// POSIX record locks belong to the process, and closing any descriptor of
// the file drops them all: the process keeps one descriptor of it while
// any byte is held, and only this class may open that file (one such file
// per process).  Not for use from several threads at once.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

class SysByteLock {
 public:
  SysByteLock() = default;
  ~SysByteLock() { Release(); }
  SysByteLock(const SysByteLock&) = delete;
  SysByteLock& operator=(const SysByteLock&) = delete;

  // Takes byte `item` (>= 0) of `path` (created if missing, mode 0600).
  // False with *busy set when another process holds it past the wait, or
  // this process holds it already; false with e set when the file cannot
  // be opened or locked.
  bool TryLock(const StrPtr& path, long long item, bool* busy, Error* e);
  void Release();
  bool Held() const { return item_ >= 0; }

 private:
  long long item_ = -1;
};
