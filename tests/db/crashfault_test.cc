// Faults at the system-call seam during a multi-table transaction and a
// checkpoint: a short write (then a full disk), ENOSPC and EIO at every
// write, sync and rename, one call at a time, whichever file it reaches
// (table, rollback, journal, scratch, checkpoint).  (Nothing here truncates
// a file: a commit clears its rollback file's header in place.)  Each run must
// report the failure, leave every table valid, apply the transaction whole
// or not at all, keep working afterwards, and keep the journal in agreement
// with the tables: the checkpoint the journal counter names plus the live
// journal rebuild them exactly.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>

#include "btree/btree.h"
#include "db/checkpoint.h"
#include "db/dbmaint.h"
#include "db/restore.h"
#include "dbtestutil.h"
#include "sys/syscalls.h"

namespace {

enum Op { kPwrite, kWrite, kFsync, kRename };
enum Kind { kShort, kNoSpace, kIoError };

int gCount = 0, gTarget = 0, gFired = 0;
bool gShortPending = false;
Kind gKind = kIoError;
Op gOp = kPwrite;
// The kinds of file the faults that fired reached, and the test's root.
std::set<std::string> gHitFiles;
std::string gRoot;

// What a path in the test's root is to the database: a table, a table's
// rollback file, the commit record, the journal (live or saved), a
// checkpoint (or a temporary file a checkpoint or saved journal is written
// to before it takes its name), a scratch file, or the directory itself.
std::string FileKind(std::string path) {
  if (path == gRoot) return "directory";
  bool removed = path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0;
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.rfind("rollback.commit.", 0) == 0) return "commit record";
  if (name.size() > 9 && name.compare(name.size() - 9, 9, ".rollback") == 0) return "rollback";
  if (name.rfind("db.", 0) == 0) return "table";
  if (name.rfind("journal", 0) == 0 || name.rfind("ck.jnl.", 0) == 0) return "journal";
  if (name.rfind("ck.ckp.", 0) == 0) return "checkpoint";
  if (name.rfind("tmp.", 0) == 0) return removed ? "scratch" : "checkpoint";
  return "other: " + path;
}

// True when this call is the one to fail (or the one after a short write).
bool Hit(Op op, const std::string& file) {
  if (op != gOp) return false;
  if (gShortPending) {
    gShortPending = false;
    errno = ENOSPC;
    return true;
  }
  if (++gCount != gTarget) return false;
  gFired++;
  gHitFiles.insert(FileKind(file));
  errno = gKind == kIoError ? EIO : ENOSPC;
  return true;
}

// A short write: half of the data goes out, the next call fails.
bool Short(Op op, int fd, size_t n) {
  if (gOp != op || gKind != kShort || gShortPending || gCount + 1 != gTarget || n < 2) return false;
  gCount++;
  gFired++;
  gHitFiles.insert(FileKind(FdPath(fd)));
  gShortPending = true;
  return true;
}

ssize_t FaultPwrite(int fd, const void* b, size_t n, off_t off) {
  if (Short(kPwrite, fd, n)) return RealSysCalls().pwrite(fd, b, n / 2, off);
  return Hit(kPwrite, FdPath(fd)) ? -1 : RealSysCalls().pwrite(fd, b, n, off);
}
ssize_t FaultWrite(int fd, const void* b, size_t n) {
  if (Short(kWrite, fd, n)) return RealSysCalls().write(fd, b, n / 2);
  return Hit(kWrite, FdPath(fd)) ? -1 : RealSysCalls().write(fd, b, n);
}
int FaultFsync(int fd) { return Hit(kFsync, FdPath(fd)) ? -1 : RealSysCalls().fsync(fd); }
int FaultRename(const char* a, const char* b) {
  return Hit(kRename, b) ? -1 : RealSysCalls().rename(a, b);
}
// Saved journals and checkpoints take their names with a rename that
// never replaces: it fails the same way.
int FaultRenameNoReplace(const char* a, const char* b) {
  return Hit(kRename, b) ? -1 : RealSysCalls().renameNoReplace(a, b);
}

struct Root {
  TestDir tmp;
  std::string Prefix() const { return tmp.File("ck"); }
  void Open(DbEnv* env, bool journal = true) {
    Error e;
    env->Open(StrRef(tmp.path().c_str()), journal ? tmp.File("journal").c_str() : nullptr, false, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
};

void Rotate(DbEnv* env, const std::string& prefix, Error* e) {
  DbLockSet all(env);
  all.RequestAll(DB_WRITE);
  if (!all.Acquire(e)) return;
  DbRotate(env, StrRef(prefix.c_str()), true, false, e);
  all.Release(e);
}

// The transaction under test: a new counter, a deleted one and forty
// descriptions of 1000 bytes (enough for middle journal flushes).
void Transaction(DbEnv* env, Error* e) {
  DbLockSet ls(env);
  DbTable* counters = ls.Request("db.counters", DB_WRITE, e);
  DbTable* desc = ls.Request("db.desc", DB_WRITE, e);
  if (!ls.Acquire(e)) return;
  DbRecord c(&counters->Desc());
  c.SetStrAt(0, "tx");
  c.SetIntAt(1, 1);
  counters->Put(c, e);
  c.SetStrAt(0, "old");
  counters->Delete(c, e);
  DbRecord d(&desc->Desc());
  d.SetStrAt(1, std::string(1000, 'd').c_str());
  for (int i = 0; i < 40 && !e->Test(); i++) {
    d.SetIntAt(0, 100 + i);
    desc->Put(d, e);
  }
  ls.Release(e);
}

std::string Dump(DbEnv* env, const std::string& file) {
  Error e;
  DbLockSet all(env);
  all.RequestAll(DB_READ);
  EXPECT_TRUE(all.Acquire(&e)) << e.Text().Text();
  DbWriteCheckpoint(env, StrRef(file.c_str()), DbCheckpointOptions(), &e);
  all.Release(&e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  return WithoutMarkers(ReadFile(file));
}

// Checks that the tables `env` opened are valid and hold all of
// Transaction or none of it; returns whether they hold it.  Their dump
// goes to *live when asked for.
bool ExpectAllOrNothing(Root& root, DbEnv* env, const std::string& where,
                        std::string* live = nullptr) {
  Error ve;
  StrBuf report;
  EXPECT_EQ(DbVerifyAll(env, false, &report, &ve), 0) << where << report.Text();
  int tx = DbCounters::Get(env, StrRef("tx"), &ve);
  int old = DbCounters::Get(env, StrRef("old"), &ve);
  std::string dump = Dump(env, root.tmp.File("live.dump"));
  size_t descs = 0;
  for (size_t at = dump.find("@db.desc@"); at != std::string::npos; at = dump.find("@db.desc@", at + 1))
    descs++;
  if (tx == 1) {
    EXPECT_EQ(old, 0) << where;
    EXPECT_EQ(descs, 40u) << where;
  } else {
    EXPECT_EQ(old, 5) << where;
    EXPECT_EQ(descs, 0u) << where;
  }
  if (live) *live = dump;
  return tx == 1;
}

// Runs the transaction and a checkpoint with the gTarget-th call of the
// fault's operation failing; checks the outcome.  Returns false when the
// run made fewer calls than that (nothing left to fail).
// Without a journal there is no checkpoint: the transaction alone runs under
// the fault, and its tables commit through the commit record.  `sync` is the
// level the transaction runs at; the process that checks the outcome runs
// at the full level.
bool RunWithFault(Op op, Kind kind, int target, bool journal, int sync) {
  Root root;
  {
    DbEnv env;
    root.Open(&env, journal);
    Error e;
    DbCounters::Set(&env, StrRef("old"), 5, &e);
    if (journal) Rotate(&env, root.Prefix(), &e);  // checkpoint 1
    EXPECT_FALSE(e.Test()) << e.Text().Text();
  }
  DbEnv env;
  root.Open(&env, journal);
  env.SetSyncLevel(sync);
  gRoot = root.tmp.path();
  gCount = gFired = 0;
  gTarget = target;
  gOp = op;
  gKind = kind;
  gShortPending = false;
  Error txe, rote;
  {
    SysCallsOverride o;
    o.calls().pwrite = FaultPwrite;
    o.calls().write = FaultWrite;
    o.calls().fsync = FaultFsync;
    o.calls().rename = FaultRename;
    o.calls().renameNoReplace = FaultRenameNoReplace;
    Transaction(&env, &txe);
    if (journal) Rotate(&env, root.Prefix(), &rote);
  }
  std::string where = "call " + std::to_string(target) + ": " + txe.Text().Text() + " / " +
                      rote.Text().Text();
  if (!gFired) {
    EXPECT_FALSE(txe.Test() || rote.Test()) << where;
    return false;
  }
  // The failure was reported, and the same process goes on working.
  EXPECT_TRUE(txe.Test() || rote.Test()) << where;
  Error after;
  DbCounters::Set(&env, StrRef("after"), 1, &after);
  EXPECT_FALSE(after.Test()) << where << after.Text().Text();
  env.Close(&after);

  // A new process finds valid tables holding all of the transaction or
  // none of it.
  DbEnv again;
  root.Open(&again, journal);
  Error ve;
  std::string live;
  ExpectAllOrNothing(root, &again, where, &live);
  EXPECT_EQ(DbCounters::Get(&again, StrRef("after"), &ve), 1) << where;
  if (!journal) return true;

  // The checkpoint the counter names, plus the live journal, rebuild the
  // same tables.
  int j = DbCounters::Get(&again, StrRef("journal"), &ve);
  StrBuf ckp;
  DbCheckpointName(StrRef(root.Prefix().c_str()), j, false, &ckp);
  EXPECT_TRUE(Exists(ckp.Text())) << where << " " << ckp.Text();
  TestDir fresh;
  DbEnv rebuilt;
  Error re;
  rebuilt.Open(StrRef(fresh.path().c_str()), nullptr, false, &re);
  {
    DbLockSet all(&rebuilt);
    all.RequestAll(DB_WRITE);
    EXPECT_TRUE(all.Acquire(&re));
    for (std::string f : {std::string(ckp.Text()), root.tmp.File("journal")}) {
      std::string text = ReadFile(f);
      DbStringSource src{StrRef(text.c_str(), (int)text.size())};
      EXPECT_EQ(DbRestoreSource(&rebuilt, &src, StrRef(f.c_str()), DbRestoreOptions(), &re), DBR_DONE)
          << where << re.Text().Text();
    }
    all.Release(&re);
  }
  EXPECT_EQ(Dump(&rebuilt, fresh.File("rebuilt.dump")), live) << where;
  return true;
}

TEST(CrashFaultTest, EveryFailingCallLeavesTablesWholeAndInAgreement) {
  struct Case {
    Op op;
    Kind kind;
    bool journal;
    int sync = BT_SYNC_FULL;
  } cases[] = {
      {kPwrite, kShort, true},  {kPwrite, kNoSpace, true}, {kPwrite, kIoError, true},
      {kWrite, kShort, true},   {kWrite, kNoSpace, true},  {kWrite, kIoError, true},
      {kFsync, kNoSpace, true}, {kFsync, kIoError, true},  {kRename, kNoSpace, true},
      {kRename, kIoError, true},
      // Without a journal: the commit record's writes and syncs fail too.
      {kPwrite, kShort, false}, {kPwrite, kIoError, false}, {kFsync, kIoError, false},
      // Where the tables are not synced their rollback records are closed by
      // a tag instead of checked over the image; a record cut short must
      // still end the file.
      {kPwrite, kShort, true, BT_SYNC_OFF},
  };
  std::map<Op, std::set<std::string>> hits;
  for (const Case& c : cases) {
    SCOPED_TRACE("op " + std::to_string(c.op) + " kind " + std::to_string(c.kind) +
                 (c.journal ? " journal" : " no journal") + " sync " + std::to_string(c.sync));
    int runs = 0;
    gHitFiles.clear();
    for (int target = 1;
         target < 400 && RunWithFault(c.op, c.kind, target, c.journal, c.sync); target++)
      runs++;
    EXPECT_GT(runs, 0);  // the scenario reaches every kind of call
    hits[c.op].insert(gHitFiles.begin(), gHitFiles.end());
    if (::testing::Test::HasFailure()) return;
  }
  // Each kind of call failed on every kind of file it reaches: the tables,
  // their rollback files and the commit record, the journal, the
  // checkpoint, and the directory their names are synced in.
  std::map<Op, std::set<std::string>> expected = {
      {kPwrite, {"table", "rollback", "commit record", "journal"}},
      {kWrite, {"checkpoint"}},
      {kFsync, {"table", "rollback", "commit record", "journal", "checkpoint", "directory"}},
      {kRename, {"journal", "checkpoint"}},
  };
  for (auto& [op, kinds] : expected) {
    std::string seen;
    for (const std::string& k : hits[op]) seen += k + "; ";
    for (const std::string& k : kinds)
      EXPECT_EQ(hits[op].count(k), 1u) << "op " << op << " never failed on " << k << ": " << seen;
  }
}

// New names are synced in their directory where the level promises the
// file survives a power loss: a journal created anew from the journal
// level on, a checkpoint and saved journal from the journal level on, a
// new table's rollback file at the full level.  Counted first, then made
// to fail: where the level syncs the directory, the failure is reported,
// the change is not made and no checkpoint is taken; where it does not,
// nothing fails.
int gDirSyncs = 0;
bool gFailDirSync = false;
int DirFsync(int fd) {
  if (FdPath(fd) != gRoot) return RealSysCalls().fsync(fd);
  gDirSyncs++;
  if (!gFailDirSync) return RealSysCalls().fsync(fd);
  errno = EIO;
  return -1;
}

// Every table of a fresh root made, no rollback file left, no journal yet.
void MakeEveryTable(Root* root) {
  DbEnv env;
  root->Open(&env, false);
  Error e;
  DbLockSet all(&env);
  all.RequestAll(DB_WRITE);
  ASSERT_TRUE(all.Acquire(&e)) << e.Text().Text();
  all.Release(&e);
  env.RemoveIdleRollbacks(&e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
}

// One row written into db.desc, in a transaction of its own.
void ChangeDesc(DbEnv* env, Error* e) {
  DbLockSet ls(env);
  DbTable* desc = ls.Request("db.desc", DB_WRITE, e);
  if (!ls.Acquire(e)) return;
  DbRecord d(&desc->Desc());
  d.SetIntAt(0, 1);
  d.SetStrAt(1, "text");
  desc->Put(d, e);
  ls.Release(e);
}

TEST(CrashFaultTest, NewNamesAreSyncedInTheirDirectoryAtTheLevelsThatPromiseIt) {
  for (int sync : {BT_SYNC_OFF, BT_SYNC_JOURNAL, BT_SYNC_FULL}) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE("sync " + std::to_string(sync) + (fail ? " failing" : " counted"));
      Root root;
      gRoot = root.tmp.path();
      ASSERT_NO_FATAL_FAILURE(MakeEveryTable(&root));
      ASSERT_FALSE(Exists(root.tmp.File("journal")));
      DbEnv env;
      root.Open(&env);
      env.SetSyncLevel(sync);
      Error se, re;
      int changeSyncs, rotateSyncs;
      {
        SysCallsOverride o;
        o.calls().fsync = DirFsync;
        gFailDirSync = fail;
        gDirSyncs = 0;
        // A new rollback file (db.desc's) and a new journal.
        ChangeDesc(&env, &se);
        changeSyncs = gDirSyncs;
        gDirSyncs = 0;
        Rotate(&env, root.Prefix(), &re);
        rotateSyncs = gDirSyncs;
      }
      // Counted: the new journal from the journal level on, and at the full
      // level db.desc's new rollback file; the checkpoint and the saved
      // journal from the journal level on, and at the full level the new
      // rollback file of db.counters (the journal counter moves).  When
      // nothing fails, the rotation's record file takes its name and is
      // removed again with a directory sync each, from the journal level on.
      int changeWant = sync == BT_SYNC_OFF ? 0 : sync == BT_SYNC_JOURNAL ? 1 : 2;
      int rotateWant = sync == BT_SYNC_OFF ? 0 : sync == BT_SYNC_JOURNAL ? 2 : 3;
      if (!fail) {
        EXPECT_EQ(changeSyncs, changeWant);
        EXPECT_EQ(rotateSyncs, rotateWant == 0 ? 0 : rotateWant + 2);
        EXPECT_FALSE(se.Test() || re.Test()) << se.Text().Text() << re.Text().Text();
        continue;
      }
      // Failing: the first directory sync fails the change, and nothing of
      // it is kept; the rotation fails too, and leaves the numbering where
      // it was for the next one.
      EXPECT_EQ(se.Test(), changeWant > 0) << se.Text().Text();
      EXPECT_EQ(re.Test(), rotateWant > 0) << re.Text().Text();
      if (se.Test()) {
        EXPECT_NE(std::string(se.Text().Text()).find("Input/output error"), std::string::npos)
            << se.Text().Text();
      }
      Error ve;
      EXPECT_EQ(DbCounters::Get(&env, StrRef("journal"), &ve), rotateWant == 0 ? 1 : 0);
      std::string dump = Dump(&env, root.tmp.File("live.dump"));
      EXPECT_EQ(dump.find("@db.desc@") != std::string::npos, changeWant == 0) << dump;
      Rotate(&env, root.Prefix(), &ve);
      EXPECT_FALSE(ve.Test()) << ve.Text().Text();
      EXPECT_EQ(DbCounters::Get(&env, StrRef("journal"), &ve), rotateWant == 0 ? 2 : 1);
    }
  }
}

// A directory sync that failed is tried again: the change it failed is
// made by the next attempt, which syncs the names still owed (the new
// journal, and at the full level db.desc's new rollback file), and a
// table file whose creation could not be synced is created anew.
TEST(CrashFaultTest, AFailedDirectorySyncIsTriedAgain) {
  for (int sync : {BT_SYNC_JOURNAL, BT_SYNC_FULL}) {
    SCOPED_TRACE("sync " + std::to_string(sync));
    Root root;
    gRoot = root.tmp.path();
    ASSERT_NO_FATAL_FAILURE(MakeEveryTable(&root));
    DbEnv env;
    root.Open(&env);
    env.SetSyncLevel(sync);
    SysCallsOverride o;
    o.calls().fsync = DirFsync;
    auto change = [&](Error* e) { ChangeDesc(&env, e); };
    gFailDirSync = true;
    Error first;
    change(&first);
    EXPECT_TRUE(first.Test());
    gFailDirSync = false;
    gDirSyncs = 0;
    Error second;
    change(&second);
    EXPECT_FALSE(second.Test()) << second.Text().Text();
    EXPECT_EQ(gDirSyncs, sync == BT_SYNC_FULL ? 2 : 1);
    std::string dump = Dump(&env, root.tmp.File("live.dump"));
    EXPECT_NE(dump.find("@db.desc@"), std::string::npos) << dump;
  }
  // A new table file at the full level.
  TestDir d;
  std::string path = d.File("db.fresh");
  gRoot = d.path();
  BTOptions opt;
  opt.sync = BT_SYNC_FULL;
  {
    SysCallsOverride o;
    o.calls().fsync = DirFsync;
    gFailDirSync = true;
    BTree t;
    Error e;
    EXPECT_FALSE(t.Open(StrRef(path.c_str()), BT_READWRITE, opt, &e));
    gFailDirSync = false;
    gDirSyncs = 0;
    BTree u;
    Error ue;
    ASSERT_TRUE(u.Open(StrRef(path.c_str()), BT_READWRITE, opt, &ue)) << ue.Text().Text();
    EXPECT_GE(gDirSyncs, 1);
  }
}

// A writer without a journal killed at each of its writes and syncs in turn
// (just before the call, or just after it): the next process finds valid
// tables holding the whole transaction or none of it, and once it has
// tidied up, no commit record of the dead writer is left.
int gDieAt = 0, gCalls = 0;
bool gDieAfter = false;
void MaybeDie(bool after) {
  if (after == gDieAfter && gCalls == gDieAt) _exit(9);
}
ssize_t DyingPwrite(int fd, const void* b, size_t n, off_t off) {
  ++gCalls;
  MaybeDie(false);
  ssize_t r = RealSysCalls().pwrite(fd, b, n, off);
  MaybeDie(true);
  return r;
}
int DyingFsync(int fd) {
  ++gCalls;
  MaybeDie(false);
  int r = RealSysCalls().fsync(fd);
  MaybeDie(true);
  return r;
}

std::vector<std::string> CommitRecords(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* ent = d ? readdir(d) : nullptr)
    if (std::string(ent->d_name).rfind("rollback.commit.", 0) == 0) out.push_back(ent->d_name);
  if (d) closedir(d);
  return out;
}

// Runs Transaction in a child process that dies at its `at`-th write or
// sync (just before it, or just after with `after`).  `journal` is as
// DbEnv::Open takes it ("-", standard output, goes to /dev/null).  Sets
// *pid to the child's and *completed when it finished without being
// killed; a child that failed instead of dying fails the test.
void RunDyingWriter(Root& root, const char* journal, int at, bool after, pid_t* pid,
                    bool* completed) {
  *pid = fork();
  ASSERT_GE(*pid, 0);
  if (*pid == 0) {
    if (journal && std::string(journal) == "-") {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    }
    DbEnv env;
    Error e;
    env.Open(StrRef(root.tmp.path().c_str()), journal, false, &e);
    gCalls = 0;
    gDieAt = at;
    gDieAfter = after;
    SysCallsOverride o;
    o.calls().pwrite = DyingPwrite;
    o.calls().fsync = DyingFsync;
    Transaction(&env, &e);
    _exit(e.Test() ? 1 : 0);
  }
  int st = 0;
  waitpid(*pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_NE(WEXITSTATUS(st), 1);
  *completed = WEXITSTATUS(st) == 0;
}

// The same holds with the journal on standard output, which no later
// process can read back.
TEST(CrashFaultTest, WriterKilledMidCommitWithoutJournalLeavesEveryTableOnOneSide) {
  for (const char* journal : {(const char*)nullptr, "-"}) {
    SCOPED_TRACE(journal ? "journal on standard output" : "no journal");
    int completed = 0, killed = 0, whole = 0;
    for (bool after : {false, true}) {
      for (int at = 1; at < 400 && !completed; at++) {
        Root root;
        {
          DbEnv env;
          root.Open(&env, false);
          Error e;
          DbCounters::Set(&env, StrRef("old"), 5, &e);
          ASSERT_FALSE(e.Test()) << e.Text().Text();
        }
        std::string where = std::string(after ? "after" : "before") + " call " + std::to_string(at);
        pid_t pid;
        bool done = false;
        {
          SCOPED_TRACE(where);
          RunDyingWriter(root, journal, at, after, &pid, &done);
        }
        if (::testing::Test::HasFatalFailure()) return;
        if (done) completed++;
        else killed++;

        DbEnv again;
        root.Open(&again, false);
        Error ve;
        if (ExpectAllOrNothing(root, &again, where)) whole++;
        again.RemoveIdleRollbacks(&ve);
        EXPECT_FALSE(ve.Test()) << where << ve.Text().Text();
        EXPECT_TRUE(CommitRecords(root.tmp.path()).empty()) << where;
        if (::testing::Test::HasFailure()) return;
      }
      completed = 0;
    }
    EXPECT_GT(killed, 10);
    EXPECT_GT(whole, 0);  // some kills came after the commit point
  }
}

// A journal whose last writer died halfway through its append (a long
// unfinished tail), then a writer killed at each of its writes and syncs in
// turn: its append moves the tail aside first, so its own lines land before
// where the journal ended when it began.  The next process keeps the
// transaction exactly when the journal holds its end marker.
TEST(CrashFaultTest, WriterKilledAfterCuttingAnUnfinishedTailAgreesWithTheJournal) {
  int completed = 0, kept = 0;
  for (bool after : {false, true}) {
    for (int at = 1; at < 400 && !completed; at++) {
      Root root;
      std::string journal = root.tmp.File("journal");
      {
        DbEnv env;
        root.Open(&env);
        Error e;
        DbCounters::Set(&env, StrRef("old"), 5, &e);
        ASSERT_FALSE(e.Test()) << e.Text().Text();
      }
      {
        // Longer than the transaction's own lines.
        FILE* f = fopen(journal.c_str(), "a");
        ASSERT_NE(f, nullptr);
        fputs("@pv@ 3 @db.desc@ 100 @", f);
        fputs(std::string(200000, 'x').c_str(), f);
        fclose(f);
      }
      std::string where = std::string(after ? "after" : "before") + " call " + std::to_string(at);
      pid_t pid;
      bool done = false;
      {
        SCOPED_TRACE(where);
        RunDyingWriter(root, journal.c_str(), at, after, &pid, &done);
      }
      if (::testing::Test::HasFatalFailure()) return;
      if (done) completed++;

      std::string text = ReadFile(journal);
      size_t mark = text.find("\n@ex@ " + std::to_string(pid) + " ");
      bool journaled = mark != std::string::npos && text.find('\n', mark + 1) != std::string::npos;
      DbEnv again;
      root.Open(&again);
      Error ve;
      int tx = DbCounters::Get(&again, StrRef("tx"), &ve);
      EXPECT_EQ(tx == 1, journaled) << where;
      EXPECT_EQ(DbCounters::Get(&again, StrRef("old"), &ve), tx == 1 ? 0 : 5) << where;
      if (journaled) kept++;
      if (::testing::Test::HasFailure()) return;
    }
    completed = 0;
  }
  EXPECT_GT(kept, 0);  // some kills came after the end marker
}

}  // namespace
