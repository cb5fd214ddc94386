/*
 * Brings the database up to this server's upgrade level by running the steps from DbUpgradeSteps
 * in order, holding a write lock on table 0 and storing the new level in the "upgrade" counter
 * after each step. DbUpgradeAtStartup reads the "upgrade" and "change" counters first, and calls
 * DbUpgrade only for a database below this level with at most 999 changes. DbUpgradeNamed runs
 * chosen steps by name and leaves the counter alone.
 */
#include "db/upgrade.h"

#include <cstring>

#include "db/msgpipe.h"

namespace {

// With no buffer the message is dropped.
void AppendInfo(StrBuf* out, Error& msg) {
  if (!out) return;
  StrBuf t;
  msg.Fmt(&t);
  out->Append(t).Append("\n");
}

}  // namespace

void DbUpgradeAtStartup(DbEnv* env, Error* e) {
  int level, changes;
  {
    // Both counters are read under one read lock; the upgrade itself takes
    // the write lock after this one is gone.
    DbLockSet counters(env);
    counters.Request(0, DB_READ);
    if (!counters.Acquire(e)) return;
    level = DbCounters::Get(env, StrRef("upgrade"), e);
    changes = DbCounters::Get(env, StrRef("change"), e);
    counters.Release(e);
  }
  // This check also covers a failed Get, before level or changes is used.
  if (e->Test()) return;
  if (level > kDbUpgradeLevel) {
    e->Set(MsgPipe::PastLevel) << level << kDbUpgradeLevel;
    return;
  }
  if (level == kDbUpgradeLevel) return;
  // A database with 1000 changes is refused here, while one with 999 is upgraded quietly.
  if (changes > 999) {
    e->Set(MsgPipe::OldLevel) << level << kDbUpgradeLevel;
    return;
  }
  DbUpgrade(env, true, nullptr, e);
}

void DbUpgrade(DbEnv* env, bool quiet, StrBuf* out, Error* e) {
  // The write lock on db.counters is held over every step so that two
  // servers never upgrade at once; the steps lock later tables only.
  DbLockSet counters(env);
  counters.Request(0, DB_WRITE);
  if (!counters.Acquire(e)) return;
  int level = DbCounters::Get(env, StrRef("upgrade"), e);
  if (!e->Test() && level > kDbUpgradeLevel) e->Set(MsgPipe::PastLevel) << level << kDbUpgradeLevel;
  const DbUpgradeStep* steps = DbUpgradeSteps();
  // A stored level of 12 runs steps 12 to 14. A failure stops before the counter is written, so
  // the next run retries that step.
  for (int i = level; !e->Test() && i < kDbUpgradeLevel; i++) {
    if (!quiet && out && steps[i].name) out->Append(steps[i].desc).Append("\n");
    // A retired step has no operation, but the counter still moves past it.
    if (steps[i].op) steps[i].op(env, e);
    if (e->Test()) break;
    DbCounters::Set(env, StrRef("upgrade"), i + 1, e);
  }
  // The release error is kept apart so that it cannot replace the error of a failed step.
  Error re;
  counters.Release(&re);
  if (!e->Test()) e->Merge(re);
  if (!e->Test() && !quiet) {
    Error done;
    done.Set(MsgPipe::UpgradesDone);
    AppendInfo(out, done);
  }
}

void DbUpgradeNamed(DbEnv* env, int argc, char** argv, StrBuf* out, Error* e) {
  const DbUpgradeStep* steps = DbUpgradeSteps();
  for (int a = 0; a < argc && !e->Test(); a++) {
    const DbUpgradeStep* found = nullptr;
    for (int i = 0; i < kDbUpgradeLevel; i++)
      if (steps[i].name && steps[i].op && !strcmp(steps[i].name, argv[a])) found = &steps[i];
    if (!found) {
      Error head;
      head.Set(MsgPipe::UpgradeOptions);
      AppendInfo(out, head);
      for (int i = 0; i < kDbUpgradeLevel; i++) {
        // A step without an operation cannot be run by name, so it is not listed.
        if (!steps[i].op || !out) continue;
        out->Append("\t").Append(steps[i].name).Append(": ").Append(steps[i].desc).Append("\n");
      }
      e->Set(MsgPipe::UnknownStep) << argv[a];
      return;
    }
    if (out) out->Append(found->desc).Append("\n");
    found->op(env, e);
  }
}
