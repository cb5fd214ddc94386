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
//     revision, a fix of a missing job with its db.fixrev copy, ...); rows
//     naming files of a remote depot, whose revisions are the other
//     server's, are not checked against db.rev;
//   - index-like second tables are supplied ("@pv@") from the first table
//     (db.desc, db.have, db.revcx, db.locks, db.changex, db.revhx, db.revdx);
//   - rows of the second table without a counterpart in the reverse check
//     are replaced ("@pv@") by the record the first table supplies for
//     their key when it holds one (a db.revcx row written with a wrong
//     revision, a db.changex row of a pending change with a stale status),
//     and removed ("@dv@") otherwise; a db.changex row must stand for a
//     pending change, a head-revision index row for a head of its kind
//     (live for db.revhx, deleted for db.revdx).
// The lines go to the fix file (an existing one is removed first) followed
// by one transaction marker, so -jr replays them as one transaction:
// replaying it leaves nothing for the check to find.
#include <ctime>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbfield.h"
#include "db/dbrecord.h"
#include "db/dbtable.h"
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
  const char* reverse = nullptr;  // null: none
  const char* uniq = nullptr;     // null: every record
  Repair repair;
  // Which first-table records are checked (null: all).
  bool (*select)(const DbRecord& r) = nullptr;
  // Builds the missing second-table record from a first-table record.
  void (*supply)(const DbRecord& from, DbRecord* to) = nullptr;
  // The reverse check: the first-table record a second-table row stands
  // for must also pass this (with uniq, the first record per value is the
  // one that stands; null: any record matching).
  bool (*reverseSelect)(const DbRecord& r) = nullptr;
  // Finds (second to first) the first-table records a second-table row
  // without its counterpart may still mirror: when one of them (passing
  // reverseSelect, the first only with uniq) supplies a record with the
  // row's key, the row is replaced by that record instead of removed, so
  // a row written with stale values is corrected, never lost.
  const char* rekey = nullptr;
  // Removing a first-table row removes its copy in this table too.
  const char* companion = nullptr;
  // The first-table field naming a depot file: a record naming a file of
  // a remote depot (whose revisions are the other server's) is not
  // checked.  Null: every record.
  const DbFieldRef* localFile = nullptr;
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

// db.changex holds a copy of each pending change (and nothing else);
// db.revhx and db.revdx the head of each file whose head is live, or
// deleted.
const Pair kPairs[] = {
    {.first = "db.change", .match = "CHkey/DEkey", .second = "db.desc", .repair = kSupplySecond,
     .supply = SupplyDesc},
    {.first = "db.fix", .match = "FXjob/JOjob", .second = "db.job", .repair = kRemoveFirst,
     .companion = "db.fixrev"},
    {.first = "db.have", .match = "HAdfile/REdfile,HArev/RErev", .second = "db.rev",
     .repair = kRemoveFirst, .localFile = &HAdfile},
    {.first = "db.integ", .match = "INffile/REdfile,INefrev/RErev", .second = "db.rev",
     .repair = kRemoveFirst, .localFile = &INffile},
    {.first = "db.working", .match = "WOcfile/HAcfile,WOhrev/HArev", .second = "db.have",
     .repair = kSupplySecond, .select = HasHaveRev, .supply = SupplyHave},
    {.first = "db.working", .match = "WOdfile/REdfile,WOhrev/RErev", .second = "db.rev",
     .repair = kRemoveFirst, .select = HasHaveRev, .localFile = &WOdfile},
    {.first = "db.rev", .match = "REchange/RXchange,REdfile/RXdfile", .second = "db.revcx",
     .reverse = "RXdfile/REdfile,RXrev/RErev", .repair = kSupplySecond, .supply = SupplyRevcx,
     .rekey = "RXdfile/REdfile"},
    {.first = "db.working", .match = "WOdfile/LOdfile,WOclient/LOclient", .second = "db.locks",
     .repair = kSupplySecond, .select = IsLocked, .supply = SupplyLocks},
    {.first = "db.change", .match = "CHchange,CHstatus", .second = "db.changex",
     .reverse = "CHchange,CHstatus", .repair = kSupplySecond, .select = IsPending,
     .supply = SupplySame, .reverseSelect = IsPending, .rekey = "CHchange"},
    {.first = "db.rev", .match = "REdfile/REdfile,RErev/RErev", .second = "db.revhx",
     .reverse = "REdfile/REdfile", .uniq = "REdfile", .repair = kSupplySecond, .select = HeadLive,
     .supply = SupplySame, .reverseSelect = HeadLive, .rekey = "REdfile/REdfile"},
    {.first = "db.rev", .match = "REdfile/REdfile,RErev/RErev", .second = "db.revdx",
     .reverse = "REdfile/REdfile", .uniq = "REdfile", .repair = kSupplySecond,
     .select = HeadDeleted, .supply = SupplySame, .reverseSelect = HeadDeleted,
     .rekey = "REdfile/REdfile"},
};

// The files of remote depots: "//name/" of each db.depot row of type 1.
class RemoteFiles {
 public:
  void Load(DbEnv* env, Error* e) {
    DbLockSet ls(env);
    DbTable* depot = ls.Request("db.depot", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    DbCursor c(depot);
    DbRecord r(&depot->Desc());
    while (c.Next(&r, e))
      if (r.Int(DPtype) == kDepotRemote) {
        StrBuf p("//");
        p.Append(r.Str(DPname)).Append("/");
        prefixes_.push_back(p);
      }
    Error re;
    ls.Release(&re);
    if (!e->Test()) e->Merge(re);
  }
  bool Has(const StrPtr& file) const {
    for (const StrBuf& p : prefixes_)
      if (file.Length() >= p.Length() && file.ComparePrefix(p, p.Length()) == 0) return true;
    return false;
  }

 private:
  static constexpr int kDepotRemote = 1;  // db.depot DPtype
  std::vector<StrBuf> prefixes_;
};

// The first record of a probe that counts: the first one passing `select`
// (null: any), or with onlyFirst the first one if it passes.
bool Counted(DbPipeProbe* probe, DbRecord* hit, bool onlyFirst, bool (*select)(const DbRecord&),
             Error* e) {
  while (probe->Get(hit, e)) {
    if (!select || select(*hit)) return true;
    if (onlyFirst) break;
  }
  return false;
}

// Checks one pair: the selected records of the first table against the
// second, then (with a reverse specification) the second against the
// first.  Repair lines are appended to `lines`; returns the inconsistencies.
int CheckPair(DbEnv* env, const Pair& p, int first, int second, const RemoteFiles& remote,
              StrBuf* lines, Error* e) {
  const DbSchema& schema = env->Schema();
  const DbTableSchema& t1 = schema.Table(first);
  const DbTableSchema& t2 = schema.Table(second);
  DbLockSet ls(env);
  DbPipeDb scan(env, first, &ls);
  DbPipeProbe probe(new DbPipeDb(env, second, &ls), scan.Desc(), p.match, e);
  std::unique_ptr<DbPipeDb> scan2;
  std::unique_ptr<DbPipeProbe> back, rekey;
  if (p.reverse) {
    scan2 = std::make_unique<DbPipeDb>(env, second, &ls);
    back = std::make_unique<DbPipeProbe>(new DbPipeDb(env, first, &ls), scan2->Desc(), p.reverse, e);
    if (p.rekey)
      rekey = std::make_unique<DbPipeProbe>(new DbPipeDb(env, first, &ls), scan2->Desc(), p.rekey, e);
  }
  DbTable* companion = p.companion ? ls.Request(p.companion, DB_READ, e) : nullptr;
  DbOrderSpec once;
  if (p.uniq) once.Parse(*scan.Desc(), p.uniq, e);
  if (e->Test() || !ls.Acquire(e)) return 0;

  int found = 0;
  // The records this pair supplies: a row that both directions repair is
  // written once.
  std::set<std::string> supplied;
  auto put = [&](const DbRecord& s) {
    StrBuf line;
    DbJournalFmt::AppendRecord(&line, JOP_PUT, StrRef(t2.name.c_str()), s);
    if (supplied.insert(std::string(line.Text(), (size_t)line.Length())).second) lines->Append(line);
  };

  DbRecord r(scan.Desc()), last(scan.Desc()), hit(probe.Desc());
  bool haveLast = false;
  while (!e->Test() && scan.Get(&r, e)) {
    if (p.uniq) {
      if (haveLast && once.Compare(r, last) == 0) continue;
      last = r;
      haveLast = true;
    }
    if (p.select && !p.select(r)) continue;
    if (p.localFile && remote.Has(r.Str(*p.localFile))) continue;
    probe.Probe(r, e);
    bool matched = !e->Test() && probe.Get(&hit, e);
    if (e->Test() || matched) continue;
    found++;
    if (p.repair == kRemoveFirst) {
      DbJournalFmt::AppendRecord(lines, JOP_DELETE, StrRef(t1.name.c_str()), r);
      // Its copy goes with it (only one that exists: a replay may not
      // remove a missing row).
      if (companion) {
        DbRecord c(&companion->Desc());
        c.CopyByName(r);
        if (companion->Get(&c, e) == 1)
          DbJournalFmt::AppendRecord(lines, JOP_DELETE, StrRef(companion->Name()), c);
      }
    } else {
      DbRecord s(&t2.Current());
      p.supply(r, &s);
      put(s);
    }
  }

  if (back && !e->Test()) {
    DbRecord x(scan2->Desc()), h(back->Desc());
    while (!e->Test() && scan2->Get(&x, e)) {
      back->Probe(x, e);
      bool matched = !e->Test() && Counted(back.get(), &h, p.uniq, p.reverseSelect, e);
      if (e->Test() || matched) continue;
      found++;
      // The first-table record it still stands for, when there is one.
      bool replaced = false;
      if (rekey && p.supply) {
        rekey->Probe(x, e);
        while (!replaced && !e->Test() && Counted(rekey.get(), &h, p.uniq, p.reverseSelect, e)) {
          DbRecord s(&t2.Current());
          p.supply(h, &s);
          if (DbCodec::CompareRecords(t2.key, s, x) == 0) {
            put(s);
            replaced = true;
          }
          if (p.uniq) break;
        }
      }
      if (!replaced && !e->Test())
        DbJournalFmt::AppendRecord(lines, JOP_DELETE, StrRef(t2.name.c_str()), x);
    }
  }
  Error re;
  ls.Release(&re);
  if (!e->Test()) e->Merge(re);
  return found;
}

bool NameIs(const char* table, const char* arg) { return !arg || !strcmp(table, arg); }

}  // namespace

int DbConsistencyCheck(DbEnv* env, int argc, char** argv, const char* fixFile, StrBuf* out,
                       Error* e) {
  const DbSchema& schema = env->Schema();
  StrBuf lines;
  int total = 0;
  RemoteFiles remote;
  remote.Load(env, e);
  if (e->Test()) return 0;
  for (const Pair& p : kPairs) {
    if (!NameIs(p.first, argc > 0 ? argv[0] : nullptr) || !NameIs(p.second, argc > 1 ? argv[1] : nullptr))
      continue;
    int first = schema.Find(StrRef(p.first)), second = schema.Find(StrRef(p.second));
    if (first < 0 || second < 0) continue;
    if (out) out->Append("Check ").Append(p.first).Append("/").Append(p.second).Append("...\n");
    int found = CheckPair(env, p, first, second, remote, &lines, e);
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
