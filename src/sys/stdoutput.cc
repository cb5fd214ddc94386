/*
 * Writes text to descriptor 1 through the Sys() table until every byte is out; SysPrintInfo
 * formats an Error and adds a newline first.
 */
#include "sys/stdoutput.h"

#include <errno.h>

#include "sys/syscalls.h"

bool SysWriteStdout(const StrPtr& text, Error* e) {
  const char* p = text.Text();
  size_t n = (size_t)text.Length();
  while (n > 0) {
    ssize_t w = Sys().write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns zero sets no errno, so EIO is set for the report.
      if (w == 0) errno = EIO;
      e->Sys("write", "standard output");
      return false;
    }
    p += w;
    n -= (size_t)w;
  }
  return true;
}

bool SysPrintInfo(const Error& msg, Error* e) {
  StrBuf t;
  msg.Fmt(&t);
  t.Append("\n");
  return SysWriteStdout(t, e);
}
