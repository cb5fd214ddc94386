// kxd -c cmd: lock every table for writing, run the command through the
// system shell, release the locks and exit with the shell's status.  The
// administrator uses it to copy or back up the table files while no server
// process can change them.
#include <sys/wait.h>

#include <cstdlib>

#include "db/dbenv.h"
#include "db/msgdb.h"
#include "server/modes.h"
#include "sys/logsink.h"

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
  // The shell's exit status (a command killed by a signal counts as 255),
  // so that a failing command never reads as success.
  int raw = std::system(s.command.Text());
  int status = raw == -1 ? 255 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 255;
  all.Release(&e);
  env.Close(&e);
  if (e.Test()) LogSink::Global()->Log(e);
  return status;
}
