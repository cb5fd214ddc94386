#include "db/dbmaint.h"

#include "db/msgdb.h"
#include "support/charset.h"

void DbVerifyAll(DbEnv* env, bool repair, StrBuf* out, Error* e) {
  for (int i = 0; i < env->Schema().Count() && !e->Test(); i++) {
    DbLockSet ls(env);
    ls.Request(i, repair ? DB_WRITE : DB_READ);
    if (!ls.Acquire(e)) return;
    env->Table(i)->Verify(repair, out, e);
    ls.Release(e);
  }
}

int DbCheckUtf8(DbEnv* env, StrBuf* out, Error* e) {
  int badTables = 0;
  for (int i = 0; i < env->Schema().Count() && !e->Test(); i++) {
    DbLockSet ls(env);
    ls.Request(i, DB_READ);
    if (!ls.Acquire(e)) break;
    DbTable* t = env->Table(i);
    DbCursor c(t);
    DbRecord r(&t->Desc());
    int badRows = 0;
    while (c.Next(&r, e)) {
      for (int f = 0; f < r.Count(); f++) {
        if (!DbTypeIsString(r.Type(f))) continue;
        CharSetUTF8Valid v;
        if (v.Valid(r.Str(f).Text(), r.Str(f).Length()) != 1) {
          badRows++;
          break;
        }
      }
    }
    ls.Release(e);
    if (badRows) {
      badTables++;
      Error m;
      m.Set(MsgDb::TableRowsNotUtf8) << t->Name() << badRows;
      StrBuf line;
      m.Fmt(&line);
      out->Append(line);
      out->Append("\n");
    }
  }
  return badTables;
}

void DbSwitchToUnicode(DbEnv* env, StrBuf* out, Error* e) {
  int bad = DbCheckUtf8(env, out, e);
  if (e->Test()) return;
  if (bad) {
    e->Set(MsgDb::TablesNotUtf8) << bad;
    return;
  }
  DbCounters::Set(env, StrRef("unicode"), 1, e);
}

bool DbIsDataRepair(const StrPtr& name) {
  for (const char* n : {"18362", "12904", "4164", "3104", "925"})
    if (name == n) return true;
  return false;
}
