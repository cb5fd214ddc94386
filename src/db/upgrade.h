// Database upgrades: a numbered sequence of steps that bring tables written
// by older releases up to date, and the consistency check between tables
// that must agree.
//
// The counter "upgrade" in db.counters holds the number of steps applied
// (absent counts as 0).  This server knows kDbUpgradeLevel steps.
//
// Entry points (each adds failures to e; texts for the administrator are
// appended to out when given):
//   DbUpgradeAtStartup   before serving: past this server's level refuses;
//                        below it, an old large database (counter "change"
//                        above 999) refuses with the advice to run
//                        'kxd -xu'; a new or small one is upgraded quietly
//   DbUpgrade            -xu: every step from the counter to the end, each
//                        followed by the counter put (journalled); a failing
//                        step leaves the counter at that step
//   DbUpgradeNamed       -xU name...: the named steps, counter untouched; an
//                        unknown name lists the steps that have an operation
//   DbConsistencyCheck   -xx [table1 [table2]]: writes the repairing journal
//                        lines to a file (jnl.fix) that -jr can replay
#pragma once

#include "db/dbenv.h"

constexpr int kDbUpgradeLevel = 15;

struct DbUpgradeStep {
  const char* name;  // null for a retired step
  void (*op)(DbEnv* env, Error* e);
  const char* desc;
};

// The kDbUpgradeLevel steps, indexed from 0.
const DbUpgradeStep* DbUpgradeSteps();

void DbUpgradeAtStartup(DbEnv* env, Error* e);
void DbUpgrade(DbEnv* env, bool quiet, StrBuf* out, Error* e);
void DbUpgradeNamed(DbEnv* env, int argc, char** argv, StrBuf* out, Error* e);
// Returns the number of inconsistencies found.
int DbConsistencyCheck(DbEnv* env, int argc, char** argv, const char* fixFile, StrBuf* out,
                       Error* e);
