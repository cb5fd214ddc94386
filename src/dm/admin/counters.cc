#include "dm/admin/counters.h"

#include <cctype>

#include "dm/admin/msgadmin.h"
#include "policy/identifier.h"
#include "rpc/rpc.h"

namespace {

// Compared as the server compares names: on a server that ignores case,
// "SECURITY" is the counter "security" and must be guarded as it is.
bool InList(const StrPtr& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name.Compare(StrRef(n)) == 0) return true;
  return false;
}

// Tagged clients (protocol 58 and later) get client-FstatInfo instead of
// text.
bool WantsTags(DmCommand* cmd) { return cmd->Tagged() && cmd->ClientProtocol() >= 58; }

void SendTagged(DmCommand* cmd, const StrPtr& name, int value) {
  Rpc* rpc = cmd->GetRpc();
  StrBuf v;
  v.AppendInt(value);
  rpc->SetVar("counter", name);
  rpc->SetVar("value", v);
  rpc->Invoke("client-FstatInfo");
}

// A value for a counter, read as atoi reads it (blanks, a sign, the
// digits up to the first other character; none reads as 0); false when
// the number does not fit the counter's signed 32 bits.
bool CounterValue(const StrPtr& text, int* value) {
  const char* p = text.Text();
  const char* end = p + text.Length();
  while (p < end && isspace((unsigned char)*p)) p++;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  const long long limit = neg ? 2147483648LL : 2147483647LL;
  long long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > limit) return false;
  }
  *value = (int)(neg ? -v : v);
  return true;
}

DbEnv* Env(Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) e->Set(MsgAdmin::NoDatabase);
  return env;
}

}  // namespace

namespace DmCounters {

bool SetProtected(const StrPtr& name) {
  return InList(name, {"change", "job", "journal", "monitor", "security", "traits", "unicode",
                       "upgrade"});
}

bool DeleteProtected(const StrPtr& name) {
  return InList(name, {"change", "job", "journal", "unicode", "upgrade"});
}

int Get(DbEnv* env, StrBuf* name, Error* e) {
  CheckIdentifier(name, IdentCounter, e);
  if (e->Test()) return 0;
  return DbCounters::Get(env, *name, e);
}

void Set(DbEnv* env, StrBuf* name, int value, bool force, Error* e) {
  CheckIdentifier(name, IdentCounter, e);
  if (e->Test()) return;
  if (!force && SetProtected(*name)) {
    e->Set(MsgAdmin::TooDangerous) << *name;
    return;
  }
  DbCounters::Set(env, *name, value, e);
}

int Increment(DbEnv* env, const StrPtr& name, Error* e) {
  return DbCounters::Increment(env, name, e);
}

void Delete(DbEnv* env, StrBuf* name, Error* e) {
  CheckIdentifier(name, IdentCounter, e);
  if (e->Test()) return;
  if (DeleteProtected(*name)) {
    e->Set(MsgAdmin::TooDangerous) << *name;
    return;
  }
  if (!DbCounters::Delete(env, *name, e) && !e->Test()) e->Set(MsgAdmin::NoSuchCounter) << *name;
}

}  // namespace DmCounters

void DmCmdCounter(DmCommand* cmd, Error* e) {
  DbEnv* env = Env(e);
  if (!env) return;
  const FlagSet& f = cmd->Flags();
  StrBuf name(f.Arg(0));
  bool del = f.Has('d'), force = f.Has('f');
  Error msg;
  if (del) {
    DmCounters::Delete(env, &name, e);
    if (e->Test()) return;
    msg.Set(MsgAdmin::CounterDeleted) << name;
  } else if (f.ArgCount() > 1) {
    int value = 0;
    if (!CounterValue(f.Arg(1), &value)) {
      e->Set(MsgAdmin::CounterRange) << f.Arg(1);
      return;
    }
    DmCounters::Set(env, &name, value, force, e);
    if (e->Test()) return;
    msg.Set(MsgAdmin::CounterSet) << name;
  } else {
    int v = DmCounters::Get(env, &name, e);
    if (e->Test()) return;
    if (WantsTags(cmd)) {
      SendTagged(cmd, name, v);
      return;
    }
    msg.Set(MsgAdmin::CounterValue) << v;
  }
  cmd->Send(&msg);
}

void DmCmdCounters(DmCommand* cmd, Error* e) {
  DbEnv* env = Env(e);
  if (!env) return;
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.counters", DB_READ, e);
  if (!t || !ls.Acquire(e)) return;
  DbCursor c(t);
  DbRecord r(&t->Desc());
  // Collect first: the lock is not held while talking to the client.
  std::vector<std::pair<StrBuf, int>> rows;
  while (c.Next(&r, e)) rows.emplace_back(StrBuf(r.Str(COname)), (int)r.Int(COvalue));
  ls.Release(e);
  if (e->Test()) return;
  bool tags = WantsTags(cmd);
  for (auto& row : rows) {
    if (tags) {
      SendTagged(cmd, row.first, row.second);
    } else {
      Error msg;
      msg.Set(MsgAdmin::CounterList) << row.first << row.second;
      cmd->Send(&msg);
    }
  }
}
