// kxd -c cmd: lock every table for writing, run the command through the
// system shell, release the locks and exit with the shell's status.  The
// administrator uses it to copy or back up the table files while no server
// process can change them.
#include "db/dbenv.h"
#include "db/msgdb.h"
#include "server/modes.h"
#include "sys/logsink.h"
#include "sys/shell.h"

int RunCommandMode(const ServerSettings& s, int argc, char** argv) {
  (void)argc;
  (void)argv;
  Error e;
  DbEnv env;
  env.Open(StrRef("."), s.JournalOrNull(), false, &e);
  DbLockSet all(&env);
  if (!e.Test()) {
    all.RequestAll(DB_WRITE);
    all.Acquire(&e);
  }
  if (e.Test()) {
    LogSink::Global()->Log(e);
    return 255;
  }
  // The shell's exit status (a command killed by a signal, or a shell
  // that could not start, counts as 255), so that a failing command never
  // reads as success.
  int status = SysRunShell(s.command, &e);
  all.Release(&e);
  env.Close(&e);
  if (e.Test()) LogSink::Global()->Log(e);
  return status;
}
