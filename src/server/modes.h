// The offline modes of kxd.  Each runs after start-up has entered the
// server root, gets the arguments left after the flags, prints any failure
// through the global LogSink and returns the process exit status (0 on
// success, 255 on failure).
#pragma once

#include "server/settings.h"

// -c cmd: lock every table for writing, run cmd with the shell, unlock;
// returns the shell's status.
int RunCommandMode(const ServerSettings& s, int argc, char** argv);
// -m file...: dump each RCS archive's metadata to standard output.
int RunMetaMode(const ServerSettings& s, int argc, char** argv);
// -j op: checkpoint and journal operations.
int RunJournalMode(const ServerSettings& s, int argc, char** argv);
// -x op: offline database maintenance.
int RunMaintMode(const ServerSettings& s, int argc, char** argv);
// The network server (no -c/-m/-j/-x).
int RunServerMode(const ServerSettings& s);
