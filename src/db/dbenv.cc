#include "db/dbenv.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "db/commitrecord.h"
#include "db/dbfield.h"
#include "db/msgdb.h"
#include "support/debug.h"
#include "support/envcache.h"
#include "sys/blockfile.h"
#include "sys/serverproc.h"

namespace {

// Answers for a dead writer: committed when its "@ex@" line reached the
// journal after the point its rollback file records.
class JournalJudge : public BTCommitJudge {
 public:
  explicit JournalJudge(DbEnv* env) : env_(env) {}
  void Stamp(BTRollbackInfo* info) override {
    info->journalOffset = env_->Journal() ? env_->Journal()->StampOffset() : ~0ull;
  }
  bool Committed(const BTRollbackInfo& info) override {
    // Without a journal, a multi-table commit is vouched for by the
    // writer's commit record (db/commitrecord.h).
    if (DbCommitRecord::Lists(env_->Root(), info.pid, info.txid)) return true;
    const StrBuf& j = env_->JournalPath();
    if (info.journalOffset == ~0ull || !j.Length() || j == "-") return false;
    return DbJournal::HasEndMarker(j, info.journalOffset, info.pid);
  }

 private:
  DbEnv* env_;
};

}  // namespace

const DbCacheClass& DbCacheClassOf(int cls) {
  static const DbCacheClass kClasses[] = {
      {8192, 524288, 0}, {8192, 1572864, 0}, {8192, 524288, 5}, {8192, 1572864, 10}};
  if (cls < 0 || cls > 3) cls = 0;
  return kClasses[cls];
}

static bool Debug1() { return DebugLevel(DebugArea::db) >= 1; }

DbEnv::DbEnv() : schema_(&DbSchema::Get()) { slots_.resize(schema_->Count()); }

DbEnv::~DbEnv() {
  Error e;
  Close(&e);
}

void DbEnv::Open(const StrPtr& root, const char* journal, bool readOnly, Error* e) {
  DbSchema::CheckFaults(e);
  if (e->Test()) return;
  root_.Set(root);
  readOnly_ = readOnly;
  if (const char* v = EnvCache::Get("KXSYNC")) {
    StrRef w(v);
    if (w == "full" || w == "2") syncLevel_ = BT_SYNC_FULL;
    else if (w == "journal" || w == "1") syncLevel_ = BT_SYNC_JOURNAL;
    else if (w == "off" || w == "0") syncLevel_ = BT_SYNC_OFF;
    else {
      e->Set(MsgDb::BadSyncLevel) << w;
      return;
    }
  }
  judge_ = std::make_unique<JournalJudge>(this);
  journalPath_.Clear();
  if (journal && *journal) journalPath_.Set(journal);
  if (journal && *journal && !readOnly)
    journal_ = std::make_unique<DbJournal>(StrRef(journal), syncLevel_);
  open_ = true;
}

void DbEnv::SetSyncLevel(int level) {
  syncLevel_ = level;
  if (journal_) journal_->SetSyncLevel(level);
  for (Slot& s : slots_)
    if (s.table && s.table->Tree()) s.table->Tree()->SetSyncLevel(level);
}

bool DbEnv::Commit(Error* e) {
  std::vector<BTree*> changed;
  std::vector<int> changedIndex;
  for (int i = 0; i < (int)slots_.size(); i++) {
    Slot& s = slots_[i];
    if (s.table && s.mode == DB_WRITE && s.table->Tree() && s.table->Tree()->Changed()) {
      changed.push_back(s.table->Tree());
      changedIndex.push_back(i);
    }
  }
  bool ok = true;
  for (BTree* t : changed)
    if (!t->Prepare(e)) {
      ok = false;
      break;
    }
  if (ok && journal_) ok = journal_->EndTransaction(e);
  // Without a journal file (none, or standard output, which no later
  // process can read back), several tables commit together through the
  // commit record: written once every table's pages are, it is the commit
  // point.
  bool record = false;
  bool syncRecord = syncLevel_ >= BT_SYNC_FULL;
  if (ok && (!journal_ || journal_->IsStdout())) {
    std::vector<DbCommitRecord::Entry> entries;
    for (size_t k = 0; k < changed.size(); k++)
      if (uint64_t tx = changed[k]->PeriodTxid()) entries.push_back({tx, (uint32_t)changedIndex[k]});
    if (entries.size() > 1) {
      if (!commit_) commit_ = std::make_unique<DbCommitRecord>(root_);
      record = true;
      ok = commit_->Write(entries, syncRecord, e);
    }
  }
  if (ok) {
    bool finished = true;
    for (BTree* t : changed)
      if (!t->Finish(e)) finished = false;
    // Once every rollback file is cleared the record vouches for nothing
    // that is hot; it stays in the file until the next one overwrites it
    // (its ids name periods that are over).  A table whose rollback could
    // not be cleared stays hot and the record keeps vouching for it.
    if (record && finished) commit_->Settled();
    return true;
  }
  if (record) {
    // The record may have reached the file: it must be gone before any
    // table is rolled back, or a crash then could keep some tables'
    // changes.  When even that fails, every table stays hot, to be
    // judged by whatever the record holds at the next lock.
    Error ce;
    if (!commit_->Clear(syncRecord, &ce)) {
      for (BTree* t : changed) t->AbandonPeriod();
      if (journal_) journal_->Discard();
      e->Merge(ce);
      return false;
    }
  }
  Abort(e);
  e->Set(MsgDb::RolledBack);
  return false;
}

void DbEnv::Abort(Error* e) {
  for (Slot& s : slots_) {
    if (!s.table || s.mode != DB_WRITE || !s.table->Tree()) continue;
    Error re;
    if (!s.table->Tree()->Rollback(&re)) e->Merge(re);
  }
  if (journal_) journal_->Discard();
}

void DbEnv::SweepOwnRollbacks(Error* e) {
  int pid = SysGetPid();
  if (sweptPid_ == pid || readOnly_ || !open_) return;
  sweptPid_ = pid;
  for (int i = 0; i < schema_->Count(); i++) {
    const DbTableSchema& ts = schema_->Table(i);
    if (ts.Obsolete()) continue;
    StrBuf path;
    TablePath(ts, &path);
    path.Append(".rollback");
    BTRollbackInfo info;
    if (!BTRollback::ReadInfo(path, &info) || info.pid != (uint32_t)pid) continue;
    DbLockSet ls(this);
    ls.Request(i, DB_WRITE);
    if (!ls.Acquire(e)) return;
    if (BTree* t = Table(i)->Tree()) t->RecoverNow(e);
    ls.Release(e);
  }
}

void DbEnv::NoteDroppedFailure(const Error& e) {
  if (!dropped_.Test()) dropped_.Merge(e);
}

bool DbEnv::TakeDroppedFailure(Error* e) {
  if (!dropped_.Test()) return false;
  e->Merge(dropped_);
  dropped_.Clear();
  return true;
}

bool DbEnv::SyncRollbacks(Error* e) {
  if (readOnly_ || !open_) return true;
  for (int i = 0; i < schema_->Count(); i++) {
    const DbTableSchema& ts = schema_->Table(i);
    if (ts.Obsolete()) continue;
    StrBuf path;
    TablePath(ts, &path);
    path.Append(".rollback");
    if (BlockFile::SizeOf(path) < 0) continue;
    BlockFile f;
    if (!f.Open(path, false, e) || !f.Sync(e)) return false;
  }
  return true;
}

void DbEnv::RemoveIdleRollbacks(Error* e) {
  if (readOnly_ || !open_) return;
  // A removal that a power loss undoes brings the file back with whatever
  // header reached the disk: it must not come back hot after the journal
  // that vouches for its commit was cut.
  StrBuf removed;
  auto syncRemovals = [&]() {
    if (removed.Length() && syncLevel_ != BT_SYNC_OFF) BlockFile::SyncDirOf(removed, e);
  };
  for (int i = 0; i < schema_->Count(); i++) {
    const DbTableSchema& ts = schema_->Table(i);
    if (ts.Obsolete()) continue;
    StrBuf path;
    TablePath(ts, &path);
    path.Append(".rollback");
    if (BlockFile::SizeOf(path) < 0) continue;
    DbLockSet ls(this);
    ls.Request(i, DB_WRITE);
    if (!ls.Acquire(e)) return syncRemovals();
    BTRollback::Remove(path, e);
    removed.Set(path);
    ls.Release(e);
    if (e->Test()) return syncRemovals();
  }
  // Commit records of processes that are gone, once no rollback file they
  // name is hot with their period (the loop above has judged every hot
  // one).
  std::vector<int> pids;
  DbCommitRecord::List(root_, &pids, e);
  if (e->Test()) return;
  for (int pid : pids) {
    if (pid == SysGetPid() || SysProcessOf(pid).exists) continue;
    StrBuf path;
    DbCommitRecord::PathFor(root_, pid, &path);
    uint32_t writer = 0;
    std::vector<DbCommitRecord::Entry> entries;
    bool needed = false;
    if (DbCommitRecord::Read(path, &writer, &entries)) {
      for (const DbCommitRecord::Entry& en : entries) {
        if ((int)en.table >= schema_->Count()) continue;
        StrBuf rb;
        TablePath(schema_->Table((int)en.table), &rb);
        rb.Append(".rollback");
        BTRollbackInfo info;
        if (BTRollback::ReadInfo(rb, &info) && info.pid == writer && info.txid == en.txid)
          needed = true;
      }
    }
    if (!needed) {
      removed.Set(path);
      if (!DbCommitRecord::Remove(root_, pid, e)) return syncRemovals();
    }
  }
  syncRemovals();
}

void DbEnv::Close(Error* e) {
  if (!open_) return;
  Commit(e);
  if (commit_) commit_->RemoveOwn(e);
  commit_.reset();
  for (size_t i = 0; i < slots_.size(); i++) {
    if (slots_[i].table && slots_[i].mode) slots_[i].table->UnlockFile(e);
    slots_[i] = Slot();
  }
  if (journal_) journal_->Close(e);
  journal_.reset();
  open_ = false;
}

DbTable* DbEnv::Table(int i) {
  if (i < 0 || i >= (int)slots_.size()) return nullptr;
  if (!slots_[i].table) slots_[i].table = std::make_unique<DbTable>(this, &schema_->Table(i));
  return slots_[i].table.get();
}

DbTable* DbEnv::Table(const StrPtr& name, Error* e) {
  int i = schema_->Find(name, e);
  return i < 0 ? nullptr : Table(i);
}

void DbEnv::TablePath(const DbTableSchema& t, StrBuf* out) const {
  out->Clear();
  if (root_.Length() && root_ != ".") {
    out->Append(root_);
    out->Append("/");
  }
  out->Append(t.name.c_str());
}

void DbEnv::BeginXact() {
  assert(!inXact_ && "transactions do not nest");
  if (Debug1()) DebugTrace("Begin xact.\n");
  inXact_ = true;
  for (Slot& s : slots_) s.xactHolders = s.mode ? s.holders : -1;
}

void DbEnv::FinishXact(Error* e) {
  if (!e->Test()) {
    EndXact(e);
    return;
  }
  Error keep(*e);
  Abort(e);
  EndXact(e);
  *e = keep;
}

void DbEnv::EndXact(Error* e) {
  if (!inXact_) return;
  inXact_ = false;
  Commit(e);
  for (int i = 0; i < (int)slots_.size(); i++) {
    Slot& s = slots_[i];
    if (!s.mode) continue;
    if (s.xactHolders >= 0) continue;  // locked before the transaction
    if (s.holders > 0) {
      e->Set(MsgDb::XactLocked) << s.table->Name();
      continue;
    }
    if (Debug1()) DebugTrace("End xact %s.\n", s.table->Name());
    UnlockSlot(i, false, e);
  }
  // Tables released inside the transaction that were held before it are
  // unlocked when their holders reach 0 again.
  for (int i = 0; i < (int)slots_.size(); i++) {
    Slot& s = slots_[i];
    if (s.mode && s.holders == 0) UnlockSlot(i, false, e);
    s.xactHolders = -1;
  }
}

void DbEnv::UnlockSlot(int i, bool early, Error* e) {
  Slot& s = slots_[i];
  if (!s.mode) return;
  if (Debug1()) DebugTrace(early ? "Unlocking %s (early release).\n" : "Unlocking %s.\n", s.table->Name());
  s.table->UnlockFile(e);
  s.mode = DB_NONE;
  s.holders = 0;
}

void DbEnv::StatsText(StrBuf* out, long threshold) {
  for (Slot& s : slots_)
    if (s.table) {
      s.table->StatsText(out, threshold);
      s.table->ResetStats();
    }
}

void DbEnv::ResetStats() {
  for (Slot& s : slots_)
    if (s.table) s.table->ResetStats();
}

// -- Lock sets.

DbLockSet::~DbLockSet() {
  if (held_) {
    Error e;
    Release(&e);
    if (e.Test()) env_->NoteDroppedFailure(e);
  }
}

void DbLockSet::Request(int index, DbLockMode mode) {
  assert(!(aside_ && mode == DB_WRITE && !env_->Schema().Table(index).noJournal) &&
         "a set taken aside writes only tables that are not journalled");
  if (Debug1()) DebugTrace("GetDb %s mode %d\n", env_->Schema().Table(index).name.c_str(), mode);
  for (Req& r : reqs_)
    if (r.table == index) {
      if (mode > r.mode) r.mode = mode;
      r.count++;
      return;
    }
  reqs_.push_back({index, mode, 1, false});
}

DbTable* DbLockSet::Request(const char* name, DbLockMode mode, Error* e) {
  int i = env_->Schema().Find(StrRef(name), e);
  if (i < 0) return nullptr;
  Request(i, mode);
  return env_->Table(i);
}

void DbLockSet::RequestAll(DbLockMode mode) {
  for (int i = 0; i < env_->Schema().Count(); i++) Request(i, mode);
}

bool DbLockSet::Acquire(Error* e) {
  assert(!held_ && "a lock set is acquired once before each release");
  env_->SweepOwnRollbacks(e);
  if (e->Test()) return false;
  // Visit in catalogue order: the one global lock order.
  std::vector<Req*> order;
  for (Req& r : reqs_) order.push_back(&r);
  std::sort(order.begin(), order.end(), [](Req* a, Req* b) { return a->table < b->table; });
  int newlyLocked = -1;  // first table this pass locked
  bool first = true;
  for (Req* r : order) {
    DbEnv::Slot& s = env_->SlotAt(r->table);
    DbTable* t = env_->Table(r->table);
    if (s.mode) {
      if (newlyLocked >= 0) {
        e->Set(MsgDb::LockOrder) << env_->Schema().Table(newlyLocked).name.c_str() << t->Name();
        break;
      }
      if (s.mode < r->mode) {
        e->Set(MsgDb::NoUpgradeLock) << t->Name();
        break;
      }
      s.holders++;
      r->holding = true;
      continue;
    }
    if (!t->OpenFile(env_->ReadOnly(), e)) break;
    if (!t->LockFile(r->mode, e)) break;
    s.mode = r->mode;
    s.holders = 1;
    r->holding = true;
    if (newlyLocked < 0) newlyLocked = r->table;
    if (first) {
      lockStart_ = DbNowMs();
      first = false;
    } else if (ka_) {
      ka_->Check(DKA_LOCKTIME, DbNowMs() - lockStart_, e);
      if (e->Test()) break;
    }
  }
  held_ = true;
  if (e->Test()) {
    Error re;
    Release(&re);
    return false;
  }
  return true;
}

void DbLockSet::Release(Error* e) {
  if (!held_) return;
  held_ = false;
  if (aside_) return ReleaseAside(e);
  if (!env_->InXact()) env_->Commit(e);
  for (Req& r : reqs_) {
    if (!r.holding) continue;
    r.holding = false;
    DbEnv::Slot& s = env_->SlotAt(r.table);
    if (--s.holders <= 0) {
      s.holders = 0;
      if (!env_->InXact()) env_->UnlockSlot(r.table, false, e);
    }
  }
}

void DbLockSet::ReleaseAside(Error* e) {
  for (Req& r : reqs_) {
    if (!r.holding) continue;
    r.holding = false;
    DbEnv::Slot& s = env_->SlotAt(r.table);
    // A table that is not journalled commits on its own: its pages, then
    // its rollback file emptied.
    BTree* t = env_->Table(r.table)->Tree();
    if (s.mode == DB_WRITE && t && t->Changed() && !(t->Prepare(e) && t->Finish(e))) {
      Error re;
      t->Rollback(&re);
    }
    if (--s.holders <= 0) {
      s.holders = 0;
      // Unlocked at once unless it was locked before the transaction
      // began (then the transaction's end lets go of it).
      if (!env_->InXact() || s.xactHolders < 0) env_->UnlockSlot(r.table, false, e);
    }
  }
}

void DbLockSet::ReleaseEarly(int index, Error* e) {
  for (Req& r : reqs_) {
    if (r.table != index || !r.holding) continue;
    r.holding = false;
    DbEnv::Slot& s = env_->SlotAt(r.table);
    if (--s.holders <= 0) {
      s.holders = 0;
      if (!env_->InXact()) {
        if (s.mode == DB_WRITE) env_->Commit(e);
        env_->UnlockSlot(r.table, true, e);
      }
    }
  }
}

static DbEnv* gProcessEnv = nullptr;
DbEnv* DbProcessEnv() { return gProcessEnv; }
void DbSetProcessEnv(DbEnv* env) { gProcessEnv = env; }

// -- Counters.

namespace DbCounters {

static int CountersIndex() { return 0; }  // db.counters is first in the catalogue

static bool Lock(DbEnv* env, DbLockSet* ls, DbLockMode mode, Error* e) {
  DbEnv::Slot& s = env->SlotAt(CountersIndex());
  if (s.mode >= mode) return true;  // the caller holds it already
  ls->Request(CountersIndex(), mode);
  return ls->Acquire(e);
}

int Get(DbEnv* env, const StrPtr& name, Error* e) {
  DbLockSet ls(env);
  if (!Lock(env, &ls, DB_READ, e)) return 0;
  DbTable* t = env->Table(CountersIndex());
  DbRecord r(&t->Desc());
  r.SetStr(COname, name);
  int v = t->Get(&r, e) == 1 ? (int)r.Int(COvalue) : 0;
  ls.Release(e);
  return v;
}

void Set(DbEnv* env, const StrPtr& name, int value, Error* e) {
  DbLockSet ls(env);
  if (!Lock(env, &ls, DB_WRITE, e)) return;
  DbTable* t = env->Table(CountersIndex());
  DbRecord r(&t->Desc());
  r.SetStr(COname, name);
  r.SetInt(COvalue, value);
  t->Put(r, e);
  ls.Release(e);
}

int Increment(DbEnv* env, const StrPtr& name, Error* e) {
  DbLockSet ls(env);
  if (!Lock(env, &ls, DB_WRITE, e)) return 0;
  DbTable* t = env->Table(CountersIndex());
  DbRecord r(&t->Desc());
  r.SetStr(COname, name);
  int v = t->Get(&r, e) == 1 ? (int)r.Int(COvalue) : 0;
  if (!e->Test()) {
    r.SetStr(COname, name);
    r.SetInt(COvalue, v + 1);
    t->Put(r, e);
  }
  ls.Release(e);
  return e->Test() ? 0 : v + 1;
}

int Delete(DbEnv* env, const StrPtr& name, Error* e) {
  DbLockSet ls(env);
  if (!Lock(env, &ls, DB_WRITE, e)) return 0;
  DbTable* t = env->Table(CountersIndex());
  DbRecord r(&t->Desc());
  r.SetStr(COname, name);
  int n = t->Delete(r, e);
  ls.Release(e);
  return n;
}

bool IsNewDatabase(DbEnv* env, Error* e) { return Get(env, StrRef("upgrade"), e) == 0; }

}  // namespace DbCounters
