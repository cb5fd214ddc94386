// Path-level questions and directory changes outside any open file, for
// code above this layer that works on paths (the kx client's workspace):
// what a path is, where it resolves to, the working directory, making and
// removing one directory, the text of a symbolic link, and a terminal's
// echo.  Each goes through the system-call seam (syscalls.h) where the
// table has the call, so tests can make it fail; a failure that matters to
// the caller is reported through its Error with the call's operation word.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

// FileSys StatFlags of path (0 when it does not exist); a symbolic link
// has FSF_SYMLINK and, when its target exists, the target's flags.
int SysPathFlags(const StrPtr& path);
// The absolute path with every symbolic link, "." and ".." resolved;
// false (out cleared) when the path or a component does not exist.
bool SysRealPath(const StrPtr& path, StrBuf* out);
// The current working directory; the "getcwd" error otherwise.
bool SysGetCwd(StrBuf* out, Error* e);
// mkdir(dir, 0777 less the umask); an existing directory is no failure.
bool SysMakeDir(const StrPtr& dir, Error* e);
// rmdir(dir): false when it was not removed (not empty, missing, ...);
// callers that prune directories stop there.
bool SysRemoveDir(const StrPtr& dir);
// The target text of the symbolic link at path; the "readlink" error
// otherwise.
bool SysReadLink(const StrPtr& path, StrBuf* out, Error* e);
// Turns the echo of terminal fd off or on; false when fd is not a
// terminal (nothing changed).
bool SysSetEcho(int fd, bool on);
