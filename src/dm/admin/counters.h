// Counters: named integers in db.counters.  The operations the rest of the
// server calls (with the identifier check and the protected names) and the
// front ends of the `counter` and `counters` commands.
//
// Protected names: Set without force refuses change, job, journal,
// monitor, security, traits, unicode and upgrade; Delete always refuses
// change, job, journal, unicode and upgrade.
#pragma once

#include "db/dbenv.h"
#include "dm/dmcommand.h"

namespace DmCounters {
int Get(DbEnv* env, StrBuf* name, Error* e);
void Set(DbEnv* env, StrBuf* name, int value, bool force, Error* e);
int Increment(DbEnv* env, const StrPtr& name, Error* e);
void Delete(DbEnv* env, StrBuf* name, Error* e);
bool SetProtected(const StrPtr& name);
bool DeleteProtected(const StrPtr& name);
}  // namespace DmCounters

// counter [ -df ] counter_name [ value ]
void DmCmdCounter(DmCommand* cmd, Error* e);
// counters
void DmCmdCounters(DmCommand* cmd, Error* e);
