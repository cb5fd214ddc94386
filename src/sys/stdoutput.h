// Standard output for the server's own messages (start-up and mode
// messages, the offline operations' messages, control replies), written
// through the system-call seam so that every write is checked (and tests
// can make it fail).  Nothing is buffered: stdio's standard output must
// not be used beside it.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

// Writes text whole (a short write is continued).  False, with the
// "write" system error for standard output in e, when it cannot be
// written (a closed descriptor, a full disk, a closed pipe).
bool SysWriteStdout(const StrPtr& text, Error* e);
// msg formatted and followed by a newline, through SysWriteStdout.
bool SysPrintInfo(const Error& msg, Error* e);
