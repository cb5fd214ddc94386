// Whole-file advisory locks: one fcntl record lock from offset 0 to the end
// of the file (length 0), owned by the process, taken with the blocking
// set-lock-and-wait command.  Shared for readers, exclusive for writers.
//
// These are POSIX process locks: every descriptor of the same file in one
// process shares them, and closing any such descriptor drops them.  Calls go
// through SysCalls::lock so tests can inject failures.  Failures report the
// system error for "lock" or "unlock" with the given path.
#pragma once

#include "support/error.h"

enum class FileLockMode { kShared, kExclusive };

// Waits until the lock is granted (retrying after signals).
bool LockWholeFile(int fd, FileLockMode mode, const StrPtr& path, Error* e);
bool UnlockWholeFile(int fd, const StrPtr& path, Error* e);
// Non-blocking probe used by tests: true when another process holds a lock
// that conflicts with `mode`.
bool WholeFileLockConflicts(int fd, FileLockMode mode);
