/*
 * Runs offline maintenance over the whole database, taking a lock set per table or per source and
 * target pair. DbVerifyAll locks one table at a time, lets the table verify itself, then scans its
 * records for undecodable rows and NUL bytes in text. DbCheckUtf8 scans every text field for valid
 * UTF-8, and DbSwitchToUnicode sets the "unicode" counter only when no table fails.
 * DbRunDataRepair maps a repair name to a Rebuild of one derived table, which diffs the sorted
 * derived rows against the target's rows in key order.
 */
#include "db/dbmaint.h"

#include <cstring>

#include <functional>
#include <vector>

#include "db/dbfield.h"
#include "db/msgdb.h"
#include "support/charset.h"

#include <algorithm>
#include <cstdio>
#include <memory>

// Every record of the table must decode, and no text field may hold a
// NUL byte (such a record cannot be listed, dumped or restored).  Each
// record that fails is reported on its own line; the scan stops at the
// first record that cannot be decoded, since the next cannot be found
// past it.  True when any record failed.
static bool VerifyRecords(DbTable* t, StrBuf* out) {
  bool bad = false;
  DbCursor c(t);
  DbRecord r(&t->Desc());
  Error e;
  long long n = 0;
  // Next stops both at the end and on a decode failure; e tells the two apart after the loop.
  while (c.Next(&r, &e)) {
    n++;
    for (int f = 0; f < r.Count(); f++) {
      if (!DbTypeIsString(r.Type(f))) continue;
      const StrPtr& v = r.StrAt(f);
      // An embedded NUL in any text field marks the record; the break reports it once even if
      // several fields hold one.
      if (std::memchr(v.Text(), 0, (size_t)v.Length())) {
        Error m;
        m.Set(MsgDb::RecordHoldsNul) << t->Name() << n << t->Desc().fields[(size_t)f].name.c_str();
        StrBuf line;
        m.Fmt(&line);
        out->Append("\t");
        out->Append(line);
        out->Append("\n");
        bad = true;
        break;
      }
    }
  }
  if (e.Test()) {
    Error m;
    // n counts decoded records, so the failing one is numbered n + 1: after 41 good records it is
    // record 42.
    m.Set(MsgDb::RecordUndecodable) << t->Name() << n + 1;
    StrBuf line, cause;
    m.Fmt(&line);
    e.Fmt(&cause);
    out->Append("\t");
    out->Append(line);
    out->Append(" ");
    out->Append(cause);
    out->Append("\n");
    bad = true;
  }
  return bad;
}

int DbVerifyAll(DbEnv* env, bool repair, StrBuf* out, Error* e) {
  int bad = 0;
  // Lock failures go to the local le, not e, so a table that cannot be locked is reported and the
  // loop still goes on to the next.
  for (int i = 0; i < env->Schema().Count() && !e->Test(); i++) {
    DbLockSet ls(env);
    ls.Request(i, repair ? DB_WRITE : DB_READ);
    Error le;
    if (!ls.Acquire(&le)) {
      out->Append(repair ? "Repairing " : "Validating ");
      out->Append(env->Schema().Table(i).name.c_str());
      out->Append("\n");
      StrBuf why;
      le.Fmt(&why);
      out->Append(why);
      // A newline is added only when the formatted reason lacks one, so each report ends its own
      // line.
      if (why.Length() && why.Text()[why.Length() - 1] != '\n') out->Append("\n");
      bad++;
      continue;
    }
    // The record scan runs only when the table's own check found nothing and set no error, so a
    // table is counted at most once.
    if (env->Table(i)->Verify(repair, out, e) > 0) bad++;
    else if (!e->Test() && VerifyRecords(env->Table(i), out)) bad++;
    ls.Release(e);
  }
  return bad;
}

int DbCheckUtf8(DbEnv* env, StrBuf* out, Error* e) {
  int badTables = 0;
  for (int i = 0; i < env->Schema().Count() && !e->Test(); i++) {
    DbLockSet ls(env);
    ls.Request(i, DB_READ);
    // Unlike verification, a lock failure here stops the whole check with the error left in e.
    if (!ls.Acquire(e)) break;
    DbTable* t = env->Table(i);
    DbCursor c(t);
    DbRecord r(&t->Desc());
    int badRows = 0;
    while (c.Next(&r, e)) {
      for (int f = 0; f < r.Count(); f++) {
        if (!DbTypeIsString(r.Type(f))) continue;
        CharSetUTF8Valid v;
        // A row counts once, at its first field that is not valid UTF-8.
        if (v.Valid(r.StrAt(f).Text(), r.StrAt(f).Length()) != 1) {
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
  // A scan error ends the switch before the counter is touched, and bad tables set an error
  // instead, so the counter changes only when every table passed.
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

namespace {

// Revision actions as db.rev stores them.
constexpr int kActionDelete = 2;
constexpr int kActionPurge = 6;

using Derive = std::function<void(const DbRecord& src, std::vector<DbRecord>* out)>;

// Makes `target` hold exactly the rows derived from `source`.
void Rebuild(DbEnv* env, const char* source, const char* target, const Derive& derive,
             StrBuf* out, Error* e) {
  DbLockSet ls(env);
  DbTable* src = ls.Request(source, DB_READ, e);
  DbTable* dst = ls.Request(target, DB_WRITE, e);
  // Both requests run before any check, so an unknown name leaves a null table with the error in e
  // and nothing gets locked.
  if (!src || !dst || !ls.Acquire(e)) return;
  const DbKeyDesc& key = dst->Schema().key;

  std::vector<DbRecord> want;
  {
    DbCursor c(src);
    DbRecord r(&src->Desc());
    while (c.Next(&r, e)) derive(r, &want);
  }
  if (e->Test()) return;
  // A stable sort keeps rows with equal keys in source-scan order, so the unique pass below keeps
  // the one derived first.
  std::stable_sort(want.begin(), want.end(), [&](const DbRecord& a, const DbRecord& b) {
    return DbCodec::CompareRecords(key, a, b) < 0;
  });
  // Of several derived rows with one key the first stands.
  want.erase(std::unique(want.begin(), want.end(),
                         [&](const DbRecord& a, const DbRecord& b) {
                           return DbCodec::CompareRecords(key, a, b) == 0;
                         }),
             want.end());

  // The target's rows are copied out in full before the walk, so the cursor is closed before any
  // Put or Delete reaches that table.
  std::vector<DbRecord> have;
  {
    DbCursor c(dst);
    DbRecord r(&dst->Desc());
    while (c.Next(&r, e)) {
      have.emplace_back();
      have.back().CopyFrom(r);
    }
  }
  if (e->Test()) return;

  // Walk both in key order.
  long added = 0, replaced = 0, deleted = 0;
  size_t i = 0, j = 0;
  while (!e->Test() && (i < want.size() || j < have.size())) {
    // An exhausted list compares so that the other's rest is added or deleted; want keys 1,3 and
    // have keys 2,3 give add 1, delete 2, then 3 is replaced only if it differs.
    int c = i == want.size() ? 1 : j == have.size() ? -1
                                                    : DbCodec::CompareRecords(key, want[i], have[j]);
    if (c < 0) {
      dst->Put(want[i++], e);
      added++;
    } else if (c > 0) {
      dst->Delete(have[j++], e);
      deleted++;
    } else {
      if (!want[i].Equals(have[j])) {
        dst->Put(want[i], e);
        replaced++;
      }
      i++;
      j++;
    }
  }
  // Releasing outside a transaction commits the changes; a failed commit leaves e set, and no
  // summary line is written.
  ls.Release(e);
  if (e->Test()) return;
  char line[256];
  snprintf(line, sizeof line, "%s: %ld rows added, %ld replaced, %ld deleted.\n", target, added,
           replaced, deleted);
  out->Append(line);
}

// The head revision of each file (the first row of each file in db.rev,
// whose revisions sort newest first) whose action is or is not a deletion.
Derive Heads(const DbRecordDesc* d, bool deleted) {
  // The shared last name and first flag persist across calls of the returned closure, so every row
  // of a file after its first is skipped.
  auto last = std::make_shared<StrBuf>();
  auto first = std::make_shared<bool>(true);
  return [=](const DbRecord& r, std::vector<DbRecord>* out) {
    if (!*first && r.Str(REdfile).Compare(*last) == 0) return;
    *first = false;
    last->Set(r.Str(REdfile));
    int a = (int)r.Int(REaction);
    // With deleted false, a file whose head action is 2 or 6 yields no row at all, because its
    // older revisions are skipped as non-heads.
    if ((a == kActionDelete || a == kActionPurge) != deleted) return;
    DbRecord h(d);
    h.CopyByName(r);
    out->push_back(std::move(h));
  };
}

}  // namespace

void DbRunDataRepair(DbEnv* env, const StrPtr& name, StrBuf* out, Error* e) {
  const DbSchema& s = env->Schema();
  // A table the catalogue lacks is "Table ... not known!" in e (and null).
  auto desc = [&](const char* t) -> const DbRecordDesc* {
    int i = s.Find(StrRef(t), e);
    return i < 0 ? nullptr : &s.Table(i).Current();
  };
  if (name == "925") {
    const DbRecordDesc* cx = desc("db.revcx");
    if (!cx) return;
    Rebuild(env, "db.rev", "db.revcx", [=](const DbRecord& r, std::vector<DbRecord>* o) {
      DbRecord x(cx);
      x.SetInt(RXchange, r.Int(REchange));
      x.SetStr(RXdfile, r.Str(REdfile));
      x.SetInt(RXrev, r.Int(RErev));
      x.SetInt(RXaction, r.Int(REaction));
      o->push_back(std::move(x));
    }, out, e);
  } else if (name == "3104") {
    const DbRecordDesc* fr = desc("db.fixrev");
    if (!fr) return;
    Rebuild(env, "db.fix", "db.fixrev", [=](const DbRecord& r, std::vector<DbRecord>* o) {
      DbRecord x(fr);
      x.CopyByName(r);
      o->push_back(std::move(x));
    }, out, e);
  } else if (name == "4164") {
    const DbRecordDesc* lo = desc("db.locks");
    if (!lo) return;
    Rebuild(env, "db.working", "db.locks", [=](const DbRecord& w, std::vector<DbRecord>* o) {
      // Only working rows with a nonzero lock flag yield a lock row, so lock rows without one are
      // deleted.
      if (!w.Int(WOislocked)) return;
      DbRecord l(lo);
      l.SetStr(LOdfile, w.Str(WOdfile));
      l.SetStr(LOclient, w.Str(WOclient));
      l.SetStr(LOuser, w.Str(WOuser));
      l.SetInt(LOaction, w.Int(WOaction));
      l.SetInt(LOislocked, 1);
      l.SetInt(LOchange, w.Int(WOchange));
      o->push_back(std::move(l));
    }, out, e);
  } else if (name == "12904" || name == "18362") {
    // 18362 writes deleted heads into db.revdx and 12904 the others into db.revhx; the target
    // table supplies the layout Heads builds.
    bool deleted = name == "18362";
    const char* index = deleted ? "db.revdx" : "db.revhx";
    DbTable* t = env->Table(StrRef(index), e);
    if (t) Rebuild(env, "db.rev", index, Heads(&t->Desc(), deleted), out, e);
  }
}
