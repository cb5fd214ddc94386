// DbEnv: the database environment of one server process -- the tables of
// the catalogue under one root, the journal writer, lock sets taken in
// catalogue order, transactions and the per-process table state.  The
// server opens one DbEnv at start-up (server mode and the offline -j, -x
// and -c modes); commands reach tables through it.
//
// Usage:
//   DbEnv env;
//   env.Open(root, journalPathOrNull, /*readOnly=*/false, &e);
//   DbLockSet ls(&env);
//   ls.Request("db.counters", DB_WRITE, &e);
//   if (ls.Acquire(&e)) { ... env.Table(i)->Put(r, &e) ...; }
//   ls.Release(&e);          // or let the destructor release
//
// Locks: a table is locked by the first lock set that holds it and
// unlocked when the last one lets go (or at the end of the transaction
// that was open then).  A process may only lock tables that come after
// every table it already holds ("Locking failure: %table% locked after
// %table2%!"), and never turns a held read lock into a write lock
// ("Locking failure: no upgrading %table%'s lock!").
//
// Commit: releasing a lock set outside a transaction, releasing a written
// table early, or ending a transaction commits every change made under this
// process's write locks (Commit) before any table is unlocked:
//   1. every changed table writes its pages (each page's original image
//      having gone to the table's rollback file first, btree/btrollback.h)
//      and, at the full sync level, syncs them;
//   2. the journal receives the transaction whole with its "@ex@" marker
//      (synced at the journal and full levels): this is the commit point;
//   3. each table's rollback file's header is cleared.
// A failure in 1 or 2 rolls every table back and drops the journal lines
// ("Database transaction rolled back: no table was changed.").  A process
// killed anywhere in between leaves hot rollback files; whoever locks one of
// those tables next asks the journal whether the dead writer's "@ex@" line
// got written after the offset its rollback file records: if so the table
// keeps the change, else it is rolled back.  So every table of a transaction
// ends up on the same side of its commit point, and the journal agrees.
// Without a journal, step 2 is the writing of this process's commit record
// (db/commitrecord.h) naming every changed table's write period, when more
// than one table changed; the judge asks it before the journal.  A
// one-table change commits when its rollback header is cleared.  A record
// that could not be cleared after a failed commit leaves every table hot,
// to be judged by it at the next lock.
//
// Before its first lock a process also rolls back any hot rollback file
// that records its own process id (left by an earlier process with the same
// id), so that its "@ex@" lines can never vouch for a dead one's change.
//
// Sync level: KXSYNC=full (default), journal or off, see BTSyncLevel.
#pragma once

#include <memory>
#include <vector>

#include "db/commitrecord.h"
#include "db/dbkeepalive.h"
#include "db/dbtable.h"
#include "db/journal.h"

// Page size, cache budget and insert reserve of a table's cache class.
struct DbCacheClass {
  int pageSize, budget, reserve;
};
const DbCacheClass& DbCacheClassOf(int cls);

class DbEnv {
 public:
  DbEnv();
  ~DbEnv();
  DbEnv(const DbEnv&) = delete;
  DbEnv& operator=(const DbEnv&) = delete;

  // root: directory of the db.* files.  journal: journal file path (null:
  // journalling off; "-": standard output).  readOnly: open existing files
  // read-only and treat missing ones as empty (the dump).
  void Open(const StrPtr& root, const char* journal, bool readOnly, Error* e);
  void Close(Error* e);

  const DbSchema& Schema() const { return *schema_; }
  const StrBuf& Root() const { return root_; }
  // Commits the changes of this process's write-locked tables (above).
  bool Commit(Error* e);
  // Undoes the changes made under this process's write locks since the
  // last commit, and drops their journal lines.
  void Abort(Error* e);
  int SyncLevel() const { return syncLevel_; }
  // Whether files written for a commit must be on disk before it (every
  // level but off).
  bool SyncsFiles() const { return syncLevel_ != BT_SYNC_OFF; }
  void SetSyncLevel(int level);
  BTCommitJudge* Judge() { return judge_.get(); }
  // The journal file's path even when this database does not write it
  // (read-only), null when there is none.
  const StrBuf& JournalPath() const { return journalPath_; }
  // Rolls back hot rollback files recorded under this process's id.
  void SweepOwnRollbacks(Error* e);
  // Removes every table's rollback file that is not hot, each under the
  // table's write lock (a clean shutdown leaves none beside the tables; a
  // writer that still has one open makes it anew); unless nothing is
  // synced (KXSYNC=off), the directory is synced after, so that a removed
  // file cannot come back.
  void RemoveIdleRollbacks(Error* e);
  // Syncs every table's rollback file: a commit clears its header without
  // a sync, so until then a crash may find it hot and judge the commit by
  // the journal.  For whoever holds every table and is about to cut the
  // journal.
  bool SyncRollbacks(Error* e);
  bool ReadOnly() const { return readOnly_; }
  DbJournal* Journal() { return journal_.get(); }

  // The table object (created on first use); null with "Table %table% not
  // known!" for an unknown name.
  DbTable* Table(int index);
  DbTable* Table(const StrPtr& name, Error* e);
  // Path of a table's file.
  void TablePath(const DbTableSchema& t, StrBuf* out) const;

  // Transactions: none open -> open (BeginXact) -> none (EndXact).  They
  // do not nest.
  void BeginXact();
  void EndXact(Error* e);
  // Ends the open transaction as its work came out: committed when e is
  // clear; otherwise every change is undone (Abort) and e keeps the error
  // that stopped the work.
  void FinishXact(Error* e);
  bool InXact() const { return inXact_; }

  // Statistics lines of every table that was used, then every table
  // starts counting afresh: called at the end of each command, each report
  // covers that command's work alone, however many commands the process
  // serves.
  void StatsText(StrBuf* out, long threshold);
  // Every table starts counting afresh (a connection's process forgets
  // what was counted before it began serving).
  void ResetStats();

  // The running command's keep-alive (not owned; null when none): lock
  // sets made without one of their own, and the command layer's scans,
  // report to it.
  void SetKeepAlive(DbKeepAlive* ka) { keepAlive_ = ka; }
  // A failure that had no caller to report to (a lock set released by its
  // destructor whose commit failed and rolled back): kept until the
  // command layer takes it, so that the command fails instead of seeming
  // to succeed.
  void NoteDroppedFailure(const Error& e);
  // Adds the kept failure, if any, to e and forgets it; true when there
  // was one.
  bool TakeDroppedFailure(Error* e);
  DbKeepAlive* KeepAlive() const { return keepAlive_; }

  // -- Lock bookkeeping used by DbLockSet.
  struct Slot {
    std::unique_ptr<DbTable> table;
    DbLockMode mode = DB_NONE;  // held lock mode
    int holders = 0;   // lock sets holding it
    int xactHolders = -1;  // holders at BeginXact (-1: not locked then)
  };
  Slot& SlotAt(int i) { return slots_[i]; }
  void UnlockSlot(int i, bool early, Error* e);

 private:
  const DbSchema* schema_;
  StrBuf root_;
  bool readOnly_ = false;
  bool open_ = false;
  std::unique_ptr<DbJournal> journal_;
  std::unique_ptr<BTCommitJudge> judge_;
  std::unique_ptr<DbCommitRecord> commit_;  // this process's, made on first use
  StrBuf journalPath_;
  int syncLevel_ = BT_SYNC_FULL;
  int sweptPid_ = 0;
  std::vector<Slot> slots_;
  bool inXact_ = false;
  DbKeepAlive* keepAlive_ = nullptr;
  Error dropped_;
};

// A lock set.  States: collecting (Request) -> held (Acquire succeeded)
// -> released (Release; Request and Acquire may start again).  A failed
// Acquire leaves it released.
class DbLockSet {
 public:
  // ka: the keep-alive of the lock-time checks (null: the environment's).
  explicit DbLockSet(DbEnv* env, DbKeepAlive* ka = nullptr)
      : env_(env), ka_(ka ? ka : env->KeepAlive()) {}
  ~DbLockSet();
  DbLockSet(const DbLockSet&) = delete;
  DbLockSet& operator=(const DbLockSet&) = delete;

  // Adds a table to the set ("GetDb %s mode %d" at db debug level 1).
  void Request(int index, DbLockMode mode);
  DbTable* Request(const char* name, DbLockMode mode, Error* e);
  // Every table of the catalogue (the offline operations).
  void RequestAll(DbLockMode mode);
  // Locks every requested table in catalogue order.  On failure nothing
  // stays held by this set.
  bool Acquire(Error* e);
  // Lets go of every table this set holds.
  void Release(Error* e);
  // Lets go of one table before the rest.
  void ReleaseEarly(int index, Error* e);
  bool Held() const { return held_; }
  long long LockStartMs() const { return lockStart_; }

  // Makes this a set taken aside from the process's other work (the
  // process monitor's reads and writes, made in the middle of a command).
  // It may write only tables that are not journalled.  Releasing it
  // commits the changes of its own tables, each on its own, and nothing
  // else: changes made under the process's other lock sets stay pending
  // until their own set ends them, and the journal is not touched.  Its
  // tables are unlocked as soon as no set holds them, even inside a
  // transaction, so that a short look never holds other processes up for
  // the rest of a long one.  Call before Request.
  void SetAside() { aside_ = true; }

 private:
  struct Req {
    int table;
    DbLockMode mode;
    int count;
    bool holding;
  };
  DbEnv* env_;
  DbKeepAlive* ka_;
  void ReleaseAside(Error* e);
  std::vector<Req> reqs_;
  bool held_ = false;
  bool aside_ = false;
  long long lockStart_ = 0;
};

// The database environment this server process opened at start-up, for
// the command front ends (null until the server sets it).
DbEnv* DbProcessEnv();
void DbSetProcessEnv(DbEnv* env);

// Counters kept in db.counters.  Each call takes its own lock set unless
// the caller already holds db.counters in a suitable mode.
namespace DbCounters {
// The value (0 when there is no row).
int Get(DbEnv* env, const StrPtr& name, Error* e);
void Set(DbEnv* env, const StrPtr& name, int value, Error* e);
int Increment(DbEnv* env, const StrPtr& name, Error* e);
// 1 deleted, 0 no such row.
int Delete(DbEnv* env, const StrPtr& name, Error* e);
// True when the "upgrade" counter is absent or 0: a new database.
bool IsNewDatabase(DbEnv* env, Error* e);
}  // namespace DbCounters
