// Who and where this process runs, for a client naming itself to a server:
// the login name of its user id, the host name, and whether a descriptor is
// a terminal.  Each answer is empty (or false) when the system has none.
#pragma once

#include "support/strbuf.h"

// The login name of the effective user id (from the password database).
StrBuf SysLoginName();
// The host name of this machine.
StrBuf SysHostName();
// True when fd is open on a terminal.
bool SysIsTerminal(int fd);
// True when path is a regular file that this user (or root) owns and that
// neither its group nor others may write: a file whose settings may be
// trusted, since nobody else could have put them there.
bool SysOwnFile(const char* path);
