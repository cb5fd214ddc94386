// Running an administrator's command line through the system shell
// ("/bin/sh -c"), the way kxd -c does while it holds every table lock.
// The child inherits standard input, output and error.
#pragma once

#include "support/error.h"

// Runs `command` and waits for it.  Returns the shell's exit status; a
// shell that was killed by a signal, or that could not be started, returns
// 255 so that a failure never reads as success.  A failure to start adds
// the "system" system error to e.
int SysRunShell(const StrPtr& command, Error* e);
