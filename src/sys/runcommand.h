// Running an administrator's program (a trigger) as a child process without
// a shell: the words are the program and its arguments, the program is
// looked up along the search path.  The child's standard input is fed the
// input text, its standard output is collected, its standard error is the
// server's.
//
// Contract:
// - the result is the raw wait status; 0 is the only success.  A program
//   that cannot be executed ends its child with status 255; a child killed
//   by a signal (including the time limit below) gives a non-zero status.
// - timeoutSec > 0 bounds the whole run, until the output ends and the
//   child has ended (a child that closed its output is still waited for
//   within the limit): when it passes, the child's whole process group is
//   killed (SIGKILL), *timedOut is set and the status is never 0.  The
//   child is made leader of its own group so that what it starts dies
//   with it.
// - at most maxOutput bytes of output are kept; the rest is read and
//   dropped, so a chatty program neither blocks nor grows the server;
//   *outputCut (when given) says whether anything was dropped.
// - failures of pipe/fork/write are added to e (system error naming the
//   call) and the result is then -1.
#pragma once

#include <vector>

#include "support/error.h"
#include "support/strbuf.h"

struct SysRunOptions {
  int timeoutSec = 0;           // 0: no limit
  long long maxOutput = 1 << 20;
  bool* outputCut = nullptr;  // set when output past maxOutput was dropped
};

int SysRunCommand(const std::vector<StrBuf>& argv, const StrPtr& input, StrBuf* output,
                  const SysRunOptions& opts, bool* timedOut, Error* e);
