/*
 * Reads and writes db.monitor, the table of running server processes, to register them, poll for a
 * termination mark, list, clear and mark rows. Each public call builds its own lock set through
 * LockMonitor, which sets the set aside before requesting the table, so monitor rows change apart
 * from the calling command's transaction. Rows pass between records and PolicyMonitorRow through
 * ToRecord and FromRecord. IsStale compares a row with the live process it names, and Terminate
 * and Sweep use it to delete rows left by processes that are gone.
 */
#include "policy/monitor.h"

#include "db/dbfield.h"
#include "sys/serverproc.h"

namespace {

void ToRecord(const PolicyMonitorRow& row, DbRecord* r) {
  // Cleared first so that no field of an earlier record is carried into the put.
  r->Clear();
  r->SetInt(MOid, row.id);
  r->SetStr(MOuser, row.user);
  r->SetStr(MOfunc, row.func);
  r->SetStr(MOargs, row.args);
  r->SetInt(MOstart, row.start);
  r->SetInt(MOrunstate, row.runstate);
  r->SetStr(MOclient, row.client);
  r->SetStr(MOhost, row.host);
  r->SetStr(MOApp, row.app);
}

PolicyMonitorRow FromRecord(const DbRecord& r) {
  PolicyMonitorRow row;
  row.id = (int)r.Int(MOid);
  row.user.Set(r.Str(MOuser));
  row.func.Set(r.Str(MOfunc));
  row.args.Set(r.Str(MOargs));
  row.start = r.Int(MOstart);
  row.runstate = (int)r.Int(MOrunstate);
  row.client.Set(r.Str(MOclient));
  row.host.Set(r.Str(MOhost));
  row.app.Set(r.Str(MOApp));
  return row;
}

// The poll runs inside the command's own keep-alive checks: the lock set
// it takes must not report to that keep-alive again.
class Silent : public DbKeepAlive {
 public:
  // Does nothing, so a poll made from inside the keep-alive check cannot call back into it.
  void Check(int, long long, Error*) override {}
};

// Every lock set of the monitor is taken aside (DbLockSet::SetAside): its
// reads and writes commit nothing of the command's own pending changes.
DbTable* LockMonitor(DbLockSet* ls, DbLockMode mode, Error* e) {
  ls->SetAside();
  DbTable* t = ls->Request("db.monitor", mode, e);
  // Any failed request or lock gives nullptr with the cause in e, and every caller returns at
  // once.
  if (!t || e->Test() || !ls->Acquire(e)) return nullptr;
  return t;
}

std::vector<PolicyMonitorRow> ReadAll(DbTable* t, Error* e) {
  std::vector<PolicyMonitorRow> rows;
  DbCursor c(t);
  DbRecord r(&t->Desc());
  while (c.Next(&r, e)) rows.push_back(FromRecord(r));
  return rows;
}

}  // namespace

namespace PolicyMonitor {

int Level(DbEnv* env, Error* e) {
  int level = DbCounters::Get(env, StrRef("monitor"), e);
  return level < 0 ? 0 : level;
}

void Register(DbEnv* env, const PolicyMonitorRow& row, Error* e) {
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return;
  DbRecord r(&t->Desc());
  ToRecord(row, &r);
  // Put replaces a row already keyed by the same process id, so a reused id does not leave a
  // second row.
  t->Put(r, e);
  ls.Release(e);
}

void Unregister(DbEnv* env, int pid, Error* e) {
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return;
  DbRecord r(&t->Desc());
  r.SetInt(MOid, pid);
  t->Delete(r, e);
  ls.Release(e);
}

bool Marked(DbEnv* env, int pid, Error* e) {
  Silent silent;
  DbLockSet ls(env, &silent);
  DbTable* t = LockMonitor(&ls, DB_READ, e);
  if (!t) return false;
  DbRecord r(&t->Desc());
  r.SetInt(MOid, pid);
  // Get returns 1 only when the row is there; a missing row counts as not marked.
  bool marked = t->Get(&r, e) == 1 && r.Int(MOrunstate) != 0;
  ls.Release(e);
  return marked;
}

std::vector<PolicyMonitorRow> List(DbEnv* env, Error* e) {
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_READ, e);
  if (!t) return {};
  std::vector<PolicyMonitorRow> rows = ReadAll(t, e);
  ls.Release(e);
  return rows;
}

std::vector<int> Clear(DbEnv* env, int pid, Error* e) {
  std::vector<int> cleared;
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return cleared;
  DbRecord r(&t->Desc());
  // Any pid of 0 or less clears every row, each id read and deleted under the same write lock.
  if (pid > 0) {
    r.SetInt(MOid, pid);
    if (t->Delete(r, e) == 1) cleared.push_back(pid);
  } else {
    for (const PolicyMonitorRow& row : ReadAll(t, e)) {
      // Stops at the first error; the ids deleted so far are still returned.
      if (e->Test()) break;
      r.Clear();
      r.SetInt(MOid, row.id);
      if (t->Delete(r, e) == 1) cleared.push_back(row.id);
    }
  }
  ls.Release(e);
  return cleared;
}

PolicyTerminate Terminate(DbEnv* env, int pid, long long now, Error* e) {
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return PMT_NO_ROW;
  DbRecord r(&t->Desc());
  r.SetInt(MOid, pid);
  PolicyTerminate out = PMT_NO_ROW;
  if (t->Get(&r, e) == 1) {
    PolicyMonitorRow row = FromRecord(r);
    // A dead process's row is deleted rather than marked, because no poll would ever see the mark.
    if (IsStale(row)) {
      t->Delete(r, e);
      out = PMT_CLEARED;
    } else if (now - row.start > kMinRuntime) {
      // Only runstate changes; r still holds the other fields read by Get, so Put rewrites the
      // rest of the row as it was.
      r.SetInt(MOrunstate, 1);
      t->Put(r, e);
      out = PMT_MARKED;
    } else {
      out = PMT_TOO_YOUNG;
    }
  }
  ls.Release(e);
  return out;
}

bool IsStale(const PolicyMonitorRow& row) {
  SysProcessInfo p = SysProcessOf(row.id);
  if (!p.exists) return true;
  // Only an explicit 0 counts as another program; any other value is treated as the same one.
  if (p.sameProgram == 0) return true;
  // A process started after the row was written is not the one that wrote
  // it.  Times are whole seconds read two ways: allow for the rounding.
  constexpr long long kSlack = 2;
  // Both times must be known, that is above 0. With row.start 1000, a process started at 1002 is
  // kept and one started at 1003 is stale.
  return p.startSeconds > 0 && row.start > 0 && p.startSeconds > row.start + kSlack;
}

int Sweep(DbEnv* env, Error* e) {
  // The first pass reads under a read lock and tests processes while holding no lock, so the write
  // lock is taken only when some row looks stale.
  std::vector<PolicyMonitorRow> rows = List(env, e);
  std::vector<int> stale;
  for (const PolicyMonitorRow& row : rows)
    if (IsStale(row)) stale.push_back(row.id);
  // An error from the listing skips deletion and returns 0.
  if (stale.empty() || e->Test()) return 0;
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return 0;
  DbRecord r(&t->Desc());
  int n = 0;
  for (int id : stale) {
    // Looked at again under the write lock: the id may have registered
    // afresh in between.
    r.Clear();
    r.SetInt(MOid, id);
    if (t->Get(&r, e) != 1 || !IsStale(FromRecord(r))) continue;
    if (t->Delete(r, e) == 1) n++;
  }
  ls.Release(e);
  return n;
}

}  // namespace PolicyMonitor
