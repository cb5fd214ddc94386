// The upgrade steps.  Each step reads the tables it converts under write
// locks, collects its changes, then applies them with Put and Delete, so
// every change is journalled like any other.  Each leaves the tables it
// builds in their current record layouts.  Running a step twice changes
// nothing the second time.
//
//  0 SplitInteg           db.integ rows become db.integed rows when
//                         committed (INcomm non-zero) and db.resolve rows
//                         when still pending; the db.integ row is removed
//  1 SplitHave            db.have rows of a label (the client part of the
//                         client file names a db.domain entry of type 'l')
//                         move to db.label
//  2 SplitChange          pending changes (CHstatus 0) of db.change are
//                         copied to db.changex
//  3 TempObjRevUpdate     the tempobj types written before the +w modifier
//                         was part of them (0x10081, 0x30081, 0x10083) get
//                         it (0x110081, 0x130081, 0x110083) in db.rev
//  4 TempObjWorkingUpdate the same in db.working
//  5 IntializeDepotDepot  a database without depots gets the local depot
//                         "depot" mapped to "depot/...", and its db.domain
//                         entry (type 'd') dated now
//  6 ManglePasswords      passwords kept in the clear in db.user are
//                         replaced by the salted derived form the user
//                         form manager stores ("pbkdf2-sha256$..."), which
//                         the password challenge accepts; values
//                         already derived, and bare MD5 digests (32
//                         upper-case hexadecimal digits) of older releases,
//                         which the challenge still accepts, are left alone
//  7 BuildHeadRev         db.revhx gets the head revision of every depot
//                         file whose head is not deleted or purged
//  8 BuildLocks           db.locks gets one row per locked db.working row
//  9 (retired)            nothing
// 10 BuildDelRev          db.revdx gets the head revision of every depot
//                         file whose head is deleted or purged
// 11 BuildHaveMaps        this release keeps no have-map table: the step
//                         only checks that db.have and db.working can be
//                         read, so that a damaged table stops the upgrade
// 12 MoveSpecDepot        db.rev rows of files in a spec depot (db.depot
//                         type 2) move to db.revsx; their db.revhx and
//                         db.revdx rows are removed
// 13 BuildArchmap         db.archmap gets (archive file, depot file) for
//                         every row of the old db.archive file, read
//                         directly because this release no longer opens it
// 14 RemoveArchiveTable   the old db.archive file is removed
#include <functional>
#include <memory>

#include "btree/btcursor.h"
#include "db/dbfield.h"
#include "db/dbtable.h"
#include "db/upgrade.h"
#include "support/passwordhash.h"
#include "sys/fileio.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"

namespace {

// Revision actions, in their stored order.
enum { kActAdd = 0, kActEdit, kActDelete, kActBranch, kActInteg, kActImport, kActPurge };
constexpr int kDepotSpec = 2;  // db.depot DPtype of a spec depot
constexpr int kDomainLabel = 'l';

struct Tables {
  DbEnv* env;
  DbLockSet ls;
  explicit Tables(DbEnv* e) : env(e), ls(e) {}
  DbTable* W(const char* name, Error* e) { return ls.Request(name, DB_WRITE, e); }
};

// A field the steps name that the table lacks is a fault of this code: the
// process stops naming table and field (never a -1 index).
int F(const DbTable* t, const DbFieldRef& field) { return field.In(&t->Desc()); }

// Every record of t, in key order.
std::vector<DbRecord> ReadAll(DbTable* t, Error* e) {
  std::vector<DbRecord> out;
  DbCursor c(t);
  DbRecord r(&t->Desc());
  while (c.Next(&r, e)) out.push_back(r);
  return out;
}

void PutAll(DbTable* t, const std::vector<DbRecord>& recs, Error* e) {
  for (const DbRecord& r : recs) {
    if (e->Test()) return;
    t->Put(r, e);
  }
}

void DeleteAll(DbTable* t, const std::vector<DbRecord>& recs, Error* e) {
  for (const DbRecord& r : recs) {
    if (e->Test()) return;
    t->Delete(r, e);
  }
}

// Runs body with the named tables write-locked.
void WithTables(DbEnv* env, std::initializer_list<const char*> names,
                const std::function<void(std::vector<DbTable*>&)>& body, Error* e) {
  Tables t(env);
  std::vector<DbTable*> tabs;
  for (const char* n : names) tabs.push_back(t.W(n, e));
  if (e->Test() || !t.ls.Acquire(e)) return;
  body(tabs);
  Error re;
  t.ls.Release(&re);
  if (!e->Test()) e->Merge(re);
}

void SplitInteg(DbEnv* env, Error* e) {
  WithTables(env, {"db.integ", "db.integed", "db.resolve"}, [&](std::vector<DbTable*>& t) {
    DbTable *integ = t[0], *integed = t[1], *resolve = t[2];
    std::vector<DbRecord> rows = ReadAll(integ, e), done, pending;
    for (const DbRecord& r : rows) {
      int trev = (int)r.IntAt(F(integ, INtrev));
      if (r.IntAt(F(integ, INcomm))) {
        DbRecord d(&integed->Desc());
        d.CopyByName(r);
        d.SetIntAt(F(integed, INstrev), trev);
        d.SetIntAt(F(integed, INetrev), trev);
        done.push_back(d);
      } else {
        DbRecord p(&resolve->Desc());
        p.SetStrAt(F(resolve, RStfile), r.StrAt(F(integ, INtfile)));
        p.SetStrAt(F(resolve, RSffile), r.StrAt(F(integ, INffile)));
        p.SetIntAt(F(resolve, RSsfrev), r.IntAt(F(integ, INsfrev)));
        p.SetIntAt(F(resolve, RSefrev), r.IntAt(F(integ, INefrev)));
        p.SetIntAt(F(resolve, RSstrev), trev);
        p.SetIntAt(F(resolve, RSetrev), trev);
        p.SetIntAt(F(resolve, RShow), r.IntAt(F(integ, INhow)));
        p.SetIntAt(F(resolve, RSres), r.IntAt(F(integ, INres)));
        p.SetStrAt(F(resolve, RSbfile), r.StrAt(F(integ, INffile)));
        p.SetIntAt(F(resolve, RSbrev), r.IntAt(F(integ, INsfrev)));
        pending.push_back(p);
      }
    }
    if (e->Test()) return;
    PutAll(integed, done, e);
    PutAll(resolve, pending, e);
    DeleteAll(integ, rows, e);
  }, e);
}

// "//name/rest" -> "name"
StrBuf ClientOf(const StrPtr& cfile) {
  StrBuf out;
  const char* s = cfile.Text();
  if (cfile.Length() > 2 && s[0] == '/' && s[1] == '/') {
    const char* slash = strchr(s + 2, '/');
    out.Set(s + 2, slash ? (int)(slash - s - 2) : cfile.Length() - 2);
  }
  return out;
}

void SplitHave(DbEnv* env, Error* e) {
  WithTables(env, {"db.domain", "db.have", "db.label"}, [&](std::vector<DbTable*>& t) {
    DbTable *domain = t[0], *have = t[1], *label = t[2];
    std::vector<DbRecord> moved, labels;
    DbRecord d(&domain->Desc());
    for (const DbRecord& r : ReadAll(have, e)) {
      d.Clear();
      d.SetStrAt(F(domain, DOname), ClientOf(r.StrAt(F(have, HAcfile))));
      if (domain->Get(&d, e) != 1 || d.IntAt(F(domain, DOtype)) != kDomainLabel) continue;
      DbRecord l(&label->Desc());
      l.SetStrAt(F(label, LAname), d.StrAt(F(domain, DOname)));
      l.SetStrAt(F(label, LAfile), r.StrAt(F(have, HAdfile)));
      l.SetIntAt(F(label, LArev), r.IntAt(F(have, HArev)));
      labels.push_back(l);
      moved.push_back(r);
    }
    if (e->Test()) return;
    PutAll(label, labels, e);
    DeleteAll(have, moved, e);
  }, e);
}

void SplitChange(DbEnv* env, Error* e) {
  WithTables(env, {"db.change", "db.changex"}, [&](std::vector<DbTable*>& t) {
    std::vector<DbRecord> pending;
    for (const DbRecord& r : ReadAll(t[0], e))
      if (r.IntAt(F(t[0], CHstatus)) == 0) pending.push_back(r);
    if (!e->Test()) PutAll(t[1], pending, e);
  }, e);
}

long long NewTempObjType(long long type) {
  switch (type) {
    case 0x10081: return 0x110081;
    case 0x30081: return 0x130081;
    case 0x10083: return 0x110083;
    default: return type;
  }
}

void TempObjIn(DbEnv* env, const char* table, const DbFieldRef& field, Error* e) {
  WithTables(env, {table}, [&](std::vector<DbTable*>& t) {
    int f = F(t[0], field);
    std::vector<DbRecord> changed;
    for (DbRecord& r : ReadAll(t[0], e)) {
      long long nt = NewTempObjType(r.IntAt(f));
      if (nt == r.IntAt(f)) continue;
      r.SetIntAt(f, nt);
      changed.push_back(r);
    }
    if (!e->Test()) PutAll(t[0], changed, e);
  }, e);
}

void TempObjRevUpdate(DbEnv* env, Error* e) { TempObjIn(env, "db.rev", REtype, e); }
void TempObjWorkingUpdate(DbEnv* env, Error* e) { TempObjIn(env, "db.working", WOtype, e); }

void IntializeDepotDepot(DbEnv* env, Error* e) {
  WithTables(env, {"db.depot", "db.domain"}, [&](std::vector<DbTable*>& t) {
    DbCursor c(t[0]);
    DbRecord r(&t[0]->Desc());
    if (c.Next(&r, e) || e->Test()) return;  // depots exist already
    r.Clear();
    r.SetStrAt(F(t[0], DPname), "depot");
    r.SetIntAt(F(t[0], DPtype), 0);
    r.SetStrAt(F(t[0], DPmap), "depot/...");
    t[0]->Put(r, e);
    // Its form and the depot list show the day the root was made, as a
    // depot made with the depot command shows the day it was made (a
    // name some workspace or label holds already keeps its entry).
    DbRecord d(&t[1]->Desc());
    d.SetStrAt(F(t[1], DOname), "depot");
    if (t[1]->Get(&d, e) != 0 || e->Test()) return;
    long long now = SysNowSeconds();
    d.Clear();
    d.SetStrAt(F(t[1], DOname), "depot");
    d.SetIntAt(F(t[1], DOtype), 'd');
    d.SetStrAt(F(t[1], DOmount), "depot/...");
    d.SetStrAt(F(t[1], DOdesc), "Default depot.\n");
    d.SetIntAt(F(t[1], DOupdate), now);
    d.SetIntAt(F(t[1], DOaccess), now);
    t[1]->Put(d, e);
  }, e);
}

bool IsDigest(const StrPtr& s) {
  if (s.Length() != 32) return false;
  for (int i = 0; i < 32; i++)
    if (!strchr("0123456789ABCDEF", s[i])) return false;
  return true;
}

void ManglePasswords(DbEnv* env, Error* e) {
  WithTables(env, {"db.user"}, [&](std::vector<DbTable*>& t) {
    int f = F(t[0], USpassword);
    std::vector<DbRecord> changed;
    for (DbRecord& r : ReadAll(t[0], e)) {
      const StrPtr& pw = r.StrAt(f);
      if (pw.IsEmpty() || IsDigest(pw) || PasswordIsDerived(pw)) continue;
      unsigned char salt[kPasswordSaltBytes];
      if (!SysRandomSecure(salt, sizeof salt, e)) return;
      r.SetStrAt(f, PasswordHash(pw, salt, sizeof salt));
      changed.push_back(r);
    }
    if (!e->Test()) PutAll(t[0], changed, e);
  }, e);
}

// The head revision rows of db.rev whose head is (or is not) deleted.
void BuildHeads(DbEnv* env, const char* index, bool deleted, Error* e) {
  WithTables(env, {"db.rev", index}, [&](std::vector<DbTable*>& t) {
    DbTable *rev = t[0], *idx = t[1];
    int df = F(rev, REdfile), act = F(rev, REaction);
    std::vector<DbRecord> heads;
    StrBuf last;
    bool first = true;
    DbCursor c(rev);
    DbRecord r(&rev->Desc());
    while (c.Next(&r, e)) {
      // Revisions sort newest first within a file: the first row is the head.
      if (!first && r.StrAt(df).Compare(last) == 0) continue;
      first = false;
      last.Set(r.StrAt(df));
      int a = (int)r.IntAt(act);
      if ((a == kActDelete || a == kActPurge) != deleted) continue;
      DbRecord h(&idx->Desc());
      h.CopyByName(r);
      heads.push_back(h);
    }
    if (!e->Test()) PutAll(idx, heads, e);
  }, e);
}

void BuildHeadRev(DbEnv* env, Error* e) { BuildHeads(env, "db.revhx", false, e); }
void BuildDelRev(DbEnv* env, Error* e) { BuildHeads(env, "db.revdx", true, e); }

void BuildLocks(DbEnv* env, Error* e) {
  WithTables(env, {"db.locks", "db.working"}, [&](std::vector<DbTable*>& t) {
    DbTable *locks = t[0], *work = t[1];
    std::vector<DbRecord> rows;
    for (const DbRecord& w : ReadAll(work, e)) {
      if (!w.IntAt(F(work, WOislocked))) continue;
      DbRecord l(&locks->Desc());
      l.SetStrAt(F(locks, LOdfile), w.StrAt(F(work, WOdfile)));
      l.SetStrAt(F(locks, LOclient), w.StrAt(F(work, WOclient)));
      l.SetStrAt(F(locks, LOuser), w.StrAt(F(work, WOuser)));
      l.SetIntAt(F(locks, LOaction), w.IntAt(F(work, WOaction)));
      l.SetIntAt(F(locks, LOislocked), 1);
      l.SetIntAt(F(locks, LOchange), w.IntAt(F(work, WOchange)));
      rows.push_back(l);
    }
    if (!e->Test()) PutAll(locks, rows, e);
  }, e);
}

void BuildHaveMaps(DbEnv* env, Error* e) {
  WithTables(env, {"db.have", "db.working"}, [&](std::vector<DbTable*>& t) {
    for (DbTable* tab : t) {
      DbCursor c(tab);
      DbRecord r(&tab->Desc());
      while (c.Next(&r, e)) {
      }
    }
  }, e);
}

void MoveSpecDepot(DbEnv* env, Error* e) {
  WithTables(env, {"db.depot", "db.rev", "db.revsx", "db.revhx", "db.revdx"},
             [&](std::vector<DbTable*>& t) {
    DbTable *depot = t[0], *rev = t[1], *revsx = t[2];
    std::vector<StrBuf> prefixes;
    for (const DbRecord& d : ReadAll(depot, e))
      if (d.IntAt(F(depot, DPtype)) == kDepotSpec) {
        StrBuf p("//");
        p.Append(d.StrAt(F(depot, DPname))).Append("/");
        prefixes.push_back(p);
      }
    if (prefixes.empty()) return;
    std::vector<DbRecord> moved, copies;
    for (const DbRecord& r : ReadAll(rev, e)) {
      const StrPtr& f = r.StrAt(F(rev, REdfile));
      for (const StrBuf& p : prefixes) {
        if (f.Length() < p.Length() || StrRef(f.Text(), p.Length()).Compare(p) != 0) continue;
        DbRecord s(&revsx->Desc());
        s.CopyByName(r);
        copies.push_back(s);
        moved.push_back(r);
        break;
      }
    }
    if (e->Test()) return;
    PutAll(revsx, copies, e);
    DeleteAll(rev, moved, e);
    // The head indexes must not keep files that left db.rev.
    for (DbTable* idx : {t[3], t[4]})
      for (const DbRecord& r : moved) {
        DbRecord k(&idx->Desc());
        k.CopyByName(r);
        if (!e->Test()) idx->Delete(k, e);
      }
  }, e);
}

void BuildArchmap(DbEnv* env, Error* e) {
  const DbSchema& s = env->Schema();
  int ai = s.Find(StrRef("db.archive"));
  if (ai < 0) return;
  const DbTableSchema& arch = s.Table(ai);
  StrBuf path;
  env->TablePath(arch, &path);
  if (!(FileIO::StatPath(path.Text()) & FSF_EXISTS)) return;  // nothing to convert

  DbKeyOrder order(&arch);
  BTree tree;
  BTOptions opt;
  opt.order = &order;
  if (!tree.Open(path, BT_READ, opt, e)) return;
  std::vector<std::pair<StrBuf, StrBuf>> pairs;
  {
    BTCursor c(&tree);
    StrBuf key, data;
    DbRecord r(&arch.Current());
    int af = ARafile.In(&arch.Current()), df = ARdfile.In(&arch.Current());
    if (c.SeekStart(e)) {
      while (c.Next(&key, &data, e)) {
        r.Clear();
        if (!DbCodec::DecodeKey(arch, key, &r) || DbCodec::DecodeData(arch, data, &r) != DbCodec::DECODE_OK)
          continue;  // a damaged row cannot be mapped; the rest still can
        pairs.emplace_back(StrBuf(r.StrAt(af)), StrBuf(r.StrAt(df)));
      }
    }
  }
  Error ce;
  tree.Close(&ce);
  if (e->Test()) return;
  WithTables(env, {"db.archmap"}, [&](std::vector<DbTable*>& t) {
    DbRecord m(&t[0]->Desc());
    for (auto& [a, d] : pairs) {
      m.Clear();
      m.SetStrAt(F(t[0], AMafile), a);
      m.SetStrAt(F(t[0], AMdfile), d);
      t[0]->Put(m, e);
      if (e->Test()) return;
    }
  }, e);
}

void RemoveArchiveTable(DbEnv* env, Error* e) {
  int ai = env->Schema().Find(StrRef("db.archive"));
  if (ai < 0) return;
  StrBuf path;
  env->TablePath(env->Schema().Table(ai), &path);
  if (!(FileIO::StatPath(path.Text()) & FSF_EXISTS)) return;
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(path);
  f->Unlink(e);
}

const DbUpgradeStep kSteps[kDbUpgradeLevel] = {
    {"SplitInteg", SplitInteg, "2001.1: splitting db.integ into db.integed/db.resolve."},
    {"SplitHave", SplitHave, "2001.1: splitting db.have into db.have and db.label."},
    {"SplitChange", SplitChange, "2002.1: splitting pending db.change into db.changex."},
    {"TempObjRevUpdate", TempObjRevUpdate, "2002.2: upgrading tempobj filetype in db.rev."},
    {"TempObjWorkingUpdate", TempObjWorkingUpdate, "2002.2: upgrading tempobj filetype in db.working."},
    {"IntializeDepotDepot", IntializeDepotDepot, "2003.1: initialize default depot."},
    {"ManglePasswords", ManglePasswords, "2003.2: upgrading db.user."},
    {"BuildHeadRev", BuildHeadRev, "2005.1: building db.revhx (headrev) table."},
    {"BuildLocks", BuildLocks, "2005.1: building db.locks from db.working."},
    {nullptr, nullptr, ""},
    {"BuildDelRev", BuildDelRev, "2005.2: building db.revdx (delrev) table."},
    {"BuildHaveMaps", BuildHaveMaps, "2005.2: building haveMap from db.have/db.working."},
    {"MoveSpecDepot", MoveSpecDepot, "2005.2: moving spec depot entries into db.revsx."},
    {"BuildArchmap", BuildArchmap, "2006.2: building db.archmap (lazy-copy map) table."},
    {"RemoveArchiveTable", RemoveArchiveTable, "2006.2: removing old db.archive."},
};

}  // namespace

const DbUpgradeStep* DbUpgradeSteps() { return kSteps; }
