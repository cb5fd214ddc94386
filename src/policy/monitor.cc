#include "policy/monitor.h"

#include "sys/serverproc.h"

namespace {

// db.monitor record fields.  Older databases keep the first six only
// (version 0: no client, host or program), so each is looked up by name.
struct Fields {
  int id, user, func, args, start, runstate, client, host, app;
  explicit Fields(const DbRecordDesc& d)
      : id(d.Find("MOid")),
        user(d.Find("MOuser")),
        func(d.Find("MOfunc")),
        args(d.Find("MOargs")),
        start(d.Find("MOstart")),
        runstate(d.Find("MOrunstate")),
        client(d.Find("MOclient")),
        host(d.Find("MOhost")),
        app(d.Find("MOApp")) {}
};

void ToRecord(const PolicyMonitorRow& row, const Fields& f, DbRecord* r) {
  r->Clear();
  r->SetInt(f.id, row.id);
  r->SetStr(f.user, row.user);
  r->SetStr(f.func, row.func);
  r->SetStr(f.args, row.args);
  r->SetInt(f.start, row.start);
  r->SetInt(f.runstate, row.runstate);
  if (f.client >= 0) r->SetStr(f.client, row.client);
  if (f.host >= 0) r->SetStr(f.host, row.host);
  if (f.app >= 0) r->SetStr(f.app, row.app);
}

PolicyMonitorRow FromRecord(const DbRecord& r, const Fields& f) {
  PolicyMonitorRow row;
  row.id = (int)r.Int(f.id);
  row.user.Set(r.Str(f.user));
  row.func.Set(r.Str(f.func));
  row.args.Set(r.Str(f.args));
  row.start = r.Int(f.start);
  row.runstate = (int)r.Int(f.runstate);
  if (f.client >= 0) row.client.Set(r.Str(f.client));
  if (f.host >= 0) row.host.Set(r.Str(f.host));
  if (f.app >= 0) row.app.Set(r.Str(f.app));
  return row;
}

// The poll runs inside the command's own keep-alive checks: the lock set
// it takes must not report to that keep-alive again.
class Silent : public DbKeepAlive {
 public:
  void Check(int, long long, Error*) override {}
};

// Every lock set of the monitor is taken aside (DbLockSet::SetAside): its
// reads and writes commit nothing of the command's own pending changes.
DbTable* LockMonitor(DbLockSet* ls, DbLockMode mode, Error* e) {
  ls->SetAside();
  DbTable* t = ls->Request("db.monitor", mode, e);
  if (!t || e->Test() || !ls->Acquire(e)) return nullptr;
  return t;
}

std::vector<PolicyMonitorRow> ReadAll(DbTable* t, Error* e) {
  std::vector<PolicyMonitorRow> rows;
  Fields f(t->Desc());
  DbCursor c(t);
  DbRecord r(&t->Desc());
  while (c.Next(&r, e)) rows.push_back(FromRecord(r, f));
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
  ToRecord(row, Fields(t->Desc()), &r);
  t->Put(r, e);
  ls.Release(e);
}

void Unregister(DbEnv* env, int pid, Error* e) {
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return;
  DbRecord r(&t->Desc());
  r.SetInt(Fields(t->Desc()).id, pid);
  t->Delete(r, e);
  ls.Release(e);
}

bool Marked(DbEnv* env, int pid, Error* e) {
  Silent silent;
  DbLockSet ls(env, &silent);
  DbTable* t = LockMonitor(&ls, DB_READ, e);
  if (!t) return false;
  Fields f(t->Desc());
  DbRecord r(&t->Desc());
  r.SetInt(f.id, pid);
  bool marked = t->Get(&r, e) == 1 && r.Int(f.runstate) != 0;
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
  Fields f(t->Desc());
  DbRecord r(&t->Desc());
  if (pid > 0) {
    r.SetInt(f.id, pid);
    if (t->Delete(r, e) == 1) cleared.push_back(pid);
  } else {
    for (const PolicyMonitorRow& row : ReadAll(t, e)) {
      if (e->Test()) break;
      r.Clear();
      r.SetInt(f.id, row.id);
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
  Fields f(t->Desc());
  DbRecord r(&t->Desc());
  r.SetInt(f.id, pid);
  PolicyTerminate out = PMT_NO_ROW;
  if (t->Get(&r, e) == 1) {
    PolicyMonitorRow row = FromRecord(r, f);
    if (IsStale(row)) {
      t->Delete(r, e);
      out = PMT_CLEARED;
    } else if (now - row.start > kMinRuntime) {
      r.SetInt(f.runstate, 1);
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
  if (p.sameProgram == 0) return true;
  // A process started after the row was written is not the one that wrote
  // it.  Times are whole seconds read two ways: allow for the rounding.
  constexpr long long kSlack = 2;
  return p.startSeconds > 0 && row.start > 0 && p.startSeconds > row.start + kSlack;
}

int Sweep(DbEnv* env, Error* e) {
  std::vector<PolicyMonitorRow> rows = List(env, e);
  std::vector<int> stale;
  for (const PolicyMonitorRow& row : rows)
    if (IsStale(row)) stale.push_back(row.id);
  if (stale.empty() || e->Test()) return 0;
  DbLockSet ls(env);
  DbTable* t = LockMonitor(&ls, DB_WRITE, e);
  if (!t) return 0;
  Fields f(t->Desc());
  DbRecord r(&t->Desc());
  int n = 0;
  for (int id : stale) {
    // Looked at again under the write lock: the id may have registered
    // afresh in between.
    r.Clear();
    r.SetInt(f.id, id);
    if (t->Get(&r, e) != 1 || !IsStale(FromRecord(r, f))) continue;
    if (t->Delete(r, e) == 1) n++;
  }
  ls.Release(e);
  return n;
}

}  // namespace PolicyMonitor
