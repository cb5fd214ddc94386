// PolicyMonitor: the process monitor's table, db.monitor -- one row per
// server process, keyed by its process id, saying what the process runs
// (user, client, host, program, function, arguments), since when, and
// whether an administrator has marked it for termination.
//
// Level: the counter "monitor" (0 or unset: off; 1: a row per running
// command; 2: idle connections keep a row too, function "IDLE", arguments
// "none").  Life of a row: Register at command start (replacing any row of
// the same process id, unmarked) -> at command end, Idle (level 2) or
// Unregister (level 1) -> Unregister at connection end.  Terminate marks a
// row (runstate 1); the marked process sees it at its next poll (Marked)
// and ends its command.
//
// Stale rows: a process that died without unregistering (killed, crashed)
// leaves its row.  Such a row is recognised because its process id no
// longer exists, now runs another program, or belongs to a process started
// after the row was written (the id was reused).  IsStale tells; Sweep
// deletes every stale row ('monitor show' sweeps after listing them).
//
// Locks: each writer takes db.monitor alone under a write lock; Marked, the
// poll made in the middle of a command's scans, under a read lock.  Every
// one of these lock sets is taken aside (DbLockSet::SetAside): db.monitor
// is not journalled and commits on its own, so nothing of the command's
// own pending changes is committed with it, and db.monitor is not held
// past the look even inside a transaction.  db.monitor is the last table
// of the catalogue, so it may be locked whatever the command holds.
#pragma once

#include <vector>

#include "db/dbenv.h"
#include "support/strbuf.h"

struct PolicyMonitorRow {
  int id = 0;            // process id
  StrBuf user;
  StrBuf func;           // as received, e.g. "user-sync"; "IDLE" when idle
  StrBuf args;           // the arguments joined by blanks
  long long start = 0;   // seconds since the epoch
  int runstate = 0;      // 0 running, 1 marked for termination
  StrBuf client;
  StrBuf host;
  StrBuf app;            // client program
};

// Outcome of a termination request.
enum PolicyTerminate {
  PMT_MARKED,       // marked for termination
  PMT_TOO_YOUNG,    // ran for 10 seconds or less: left alone
  PMT_NO_ROW,       // no row with that id
  PMT_CLEARED,      // the process had died: its stale row was cleared
};

namespace PolicyMonitor {

// Seconds a command must have run before it may be marked.
constexpr long long kMinRuntime = 10;

// The monitoring level (the "monitor" counter; negative counts as 0).
int Level(DbEnv* env, Error* e);

void Register(DbEnv* env, const PolicyMonitorRow& row, Error* e);
void Unregister(DbEnv* env, int pid, Error* e);

// The poll: true when pid's row exists and is marked.  Commits nothing.
bool Marked(DbEnv* env, int pid, Error* e);

// Every row in key order.
std::vector<PolicyMonitorRow> List(DbEnv* env, Error* e);

// Deletes pid's row (pid 0: every row); the ids deleted, in key order.
std::vector<int> Clear(DbEnv* env, int pid, Error* e);

// Marks pid's row when its command has run more than kMinRuntime seconds
// at time now; a stale row is cleared instead.
PolicyTerminate Terminate(DbEnv* env, int pid, long long now, Error* e);

// True when the row's process is known to be gone (see above).
bool IsStale(const PolicyMonitorRow& row);

// Deletes every stale row; returns how many.
int Sweep(DbEnv* env, Error* e);

}  // namespace PolicyMonitor
