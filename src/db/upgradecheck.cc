// The consistency check between tables that must agree (kxd -xx).
//
// Each pair names a first table, the match specification that finds a
// record's counterpart in the second table, optionally the reverse
// specification (the second table checked against the first) and a
// uniqueness specification (only the first record per value is checked).
// Records are probed through query pipes under read locks.  Every record
// without its counterpart is one inconsistency and yields the journal line
// that repairs it:
//   - records of the first table that point at something missing are
//     removed ("@dv@") when they are references (a have row of a missing
//     revision, a fix of a missing job, ...);
//   - index-like second tables are supplied ("@pv@") from the first table
//     (db.desc, db.have, db.revcx, db.locks, db.changex, db.revhx, db.revdx);
//   - rows of the second table without a counterpart in the reverse check
//     are removed ("@dv@").
// The lines go to the fix file (an existing one is removed first) followed
// by one transaction marker, so -jr replays them as one transaction.
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>

#include "db/dbfield.h"
#include "db/journalfmt.h"
#include "db/msgpipe.h"
#include "db/pipefilter.h"
#include "db/pipesource.h"
#include "db/upgrade.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"

namespace {

enum Repair { kRemoveFirst, kSupplySecond };

struct Pair {
  const char* first;
  const char* match;
  const char* second;
  const char* reverse;  // null: none
  const char* uniq;     // null: every record
  Repair repair;
  // Which first-table records are checked (null: all).
  bool (*select)(const DbRecord& r);
  // Builds the missing second-table record from a first-table record.
  void (*supply)(const DbRecord& from, DbRecord* to);
};

// Fields are read and written through their constants: one the record
// lacks is a fault of this code, and the process stops naming it (never a
// -1 index).
bool HasHaveRev(const DbRecord& r) { return r.Int(WOhrev) > 0; }
bool IsLocked(const DbRecord& r) { return r.Int(WOislocked) != 0; }
bool IsPending(const DbRecord& r) { return r.Int(CHstatus) == 0; }
bool HeadDeleted(const DbRecord& r) {
  long long a = r.Int(REaction);
  return a == 2 || a == 6;  // delete, purge
}
bool HeadLive(const DbRecord& r) { return !HeadDeleted(r); }

void SupplyDesc(const DbRecord& c, DbRecord* d) {
  d->SetInt(DEkey, c.Int(CHkey));
  d->SetStr(DEdesc, c.Str(CHdesc));
}
void SupplyHave(const DbRecord& w, DbRecord* h) {
  h->SetStr(HAcfile, w.Str(WOcfile));
  h->SetStr(HAdfile, w.Str(WOdfile));
  h->SetInt(HArev, w.Int(WOhrev));
  h->SetInt(HAtype, w.Int(WOtype));
}
void SupplyRevcx(const DbRecord& r, DbRecord* x) {
  x->SetInt(RXchange, r.Int(REchange));
  x->SetStr(RXdfile, r.Str(REdfile));
  x->SetInt(RXrev, r.Int(RErev));
  x->SetInt(RXaction, r.Int(REaction));
}
void SupplyLocks(const DbRecord& w, DbRecord* l) {
  l->SetStr(LOdfile, w.Str(WOdfile));
  l->SetStr(LOclient, w.Str(WOclient));
  l->SetStr(LOuser, w.Str(WOuser));
  l->SetInt(LOaction, w.Int(WOaction));
  l->SetInt(LOislocked, 1);
  l->SetInt(LOchange, w.Int(WOchange));
}
void SupplySame(const DbRecord& from, DbRecord* to) { to->CopyByName(from); }

const Pair kPairs[] = {
    {"db.change", "CHkey/DEkey", "db.desc", nullptr, nullptr, kSupplySecond, nullptr, SupplyDesc},
    {"db.fix", "FXjob/JOjob", "db.job", nullptr, nullptr, kRemoveFirst, nullptr, nullptr},
    {"db.have", "HAdfile/REdfile,HArev/RErev", "db.rev", nullptr, nullptr, kRemoveFirst, nullptr, nullptr},
    {"db.integ", "INffile/REdfile,INefrev/RErev", "db.rev", nullptr, nullptr, kRemoveFirst, nullptr, nullptr},
    {"db.working", "WOcfile/HAcfile,WOhrev/HArev", "db.have", nullptr, nullptr, kSupplySecond, HasHaveRev, SupplyHave},
    {"db.working", "WOdfile/REdfile,WOhrev/RErev", "db.rev", nullptr, nullptr, kRemoveFirst, HasHaveRev, nullptr},
    {"db.rev", "REchange/RXchange,REdfile/RXdfile", "db.revcx", "RXdfile/REdfile,RXrev/RErev", nullptr,
     kSupplySecond, nullptr, SupplyRevcx},
    {"db.working", "WOdfile/LOdfile,WOclient/LOclient", "db.locks", nullptr, nullptr, kSupplySecond, IsLocked, SupplyLocks},
    {"db.change", "CHchange,CHstatus", "db.changex", "CHchange,CHstatus", nullptr, kSupplySecond, IsPending, SupplySame},
    {"db.rev", "REdfile/REdfile,RErev/RErev", "db.revhx", "REdfile/REdfile", "REdfile", kSupplySecond, HeadLive, SupplySame},
    {"db.rev", "REdfile/REdfile,RErev/RErev", "db.revdx", "REdfile/REdfile", "REdfile", kSupplySecond, HeadDeleted, SupplySame},
};

// Checks `from` against `to`: each selected record of `from` is probed in
// `to`; each one without a counterpart calls missing().
void Probe(DbEnv* env, int from, int to, const char* match, const char* uniq,
           bool (*select)(const DbRecord&), const std::function<void(const DbRecord&)>& missing,
           Error* e) {
  DbLockSet ls(env);
  DbPipeDb scan(env, from, &ls);
  DbPipeProbe probe(new DbPipeDb(env, to, &ls), scan.Desc(), match, e);
  DbOrderSpec once;
  if (uniq) once.Parse(*scan.Desc(), uniq, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DbRecord r(scan.Desc()), last(scan.Desc()), hit(probe.Desc());
  bool haveLast = false;
  while (scan.Get(&r, e)) {
    if (uniq) {
      if (haveLast && once.Compare(r, last) == 0) continue;
      last = r;
      haveLast = true;
    }
    if (select && !select(r)) continue;
    probe.Probe(r, e);
    bool found = !e->Test() && probe.Get(&hit, e);
    if (e->Test()) break;
    if (!found) missing(r);
  }
  Error re;
  ls.Release(&re);
  if (!e->Test()) e->Merge(re);
}

bool NameIs(const char* table, const char* arg) { return !arg || !strcmp(table, arg); }

}  // namespace

int DbConsistencyCheck(DbEnv* env, int argc, char** argv, const char* fixFile, StrBuf* out,
                       Error* e) {
  const DbSchema& schema = env->Schema();
  StrBuf lines;
  int total = 0;
  for (const Pair& p : kPairs) {
    if (!NameIs(p.first, argc > 0 ? argv[0] : nullptr) || !NameIs(p.second, argc > 1 ? argv[1] : nullptr))
      continue;
    int first = schema.Find(StrRef(p.first)), second = schema.Find(StrRef(p.second));
    if (first < 0 || second < 0) continue;
    if (out) out->Append("Check ").Append(p.first).Append("/").Append(p.second).Append("...\n");
    const DbTableSchema& t1 = schema.Table(first);
    const DbTableSchema& t2 = schema.Table(second);
    int found = 0;
    Probe(env, first, second, p.match, p.uniq, p.select, [&](const DbRecord& r) {
      found++;
      if (p.repair == kRemoveFirst) {
        DbJournalFmt::AppendRecord(&lines, JOP_DELETE, StrRef(t1.name.c_str()), r);
      } else {
        DbRecord s(&t2.Current());
        p.supply(r, &s);
        DbJournalFmt::AppendRecord(&lines, JOP_PUT, StrRef(t2.name.c_str()), s);
      }
    }, e);
    if (!e->Test() && p.reverse) {
      Probe(env, second, first, p.reverse, nullptr, nullptr, [&](const DbRecord& r) {
        found++;
        DbJournalFmt::AppendRecord(&lines, JOP_DELETE, StrRef(t2.name.c_str()), r);
      }, e);
    }
    if (e->Test()) return total;
    if (found) {
      Error warn;
      warn.Set(MsgPipe::Inconsistent) << p.first << p.second;
      StrBuf t;
      warn.Fmt(&t);
      if (out) out->Append(t).Append("\n");
    }
    total += found;
  }

  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(StrRef(fixFile));
  f->Unlink(nullptr);  // an old fix file is replaced
  f->SetPerms(FPM_RW);
  if (total) DbJournalFmt::AppendMarker(&lines, JOP_END, SysGetPid(), (long long)time(nullptr));
  f->Open(FOM_WRITE, e);
  if (e->Test()) return total;
  f->Write(lines.Text(), lines.Length(), e);
  f->Close(e);
  return total;
}
