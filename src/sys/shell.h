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

// Runs an interactive command that edits the file `path` (an editor):
// /bin/sh -c "EDITOR 'PATH'" in a process group of its own (given the
// terminal while it runs, when this process has it), and waits for it.
// SIGINT and SIGQUIT are ignored meanwhile (they reach the editor from the
// terminal).  A SIGTERM or SIGHUP sent to this process while the editor
// runs ends the editor too: its process group gets the same signal (and
// SIGKILL once the editor ended, or five seconds later), the editor is
// reaped, every temporary file on the CleanupList is removed, and this
// process then dies of the signal.  Returns as SysRunShell does.
int SysRunEditor(const StrPtr& editor, const StrPtr& path, Error* e);
