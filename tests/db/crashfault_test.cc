// Faults at the system-call seam during a multi-table transaction and a
// checkpoint: a short write (then a full disk), ENOSPC and EIO at every
// write, sync and rename, one call at a time, whichever file it reaches
// (table, rollback, journal, scratch, checkpoint).  (Nothing here truncates
// a file: a commit clears its rollback file's header in place.)  Each run must
// report the failure, leave every table valid, apply the transaction whole
// or not at all, keep working afterwards, and keep the journal in agreement
// with the tables: the checkpoint the journal counter names plus the live
// journal rebuild them exactly.
#include <cerrno>
#include <functional>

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

// True when this call is the one to fail (or the one after a short write).
bool Hit(Op op) {
  if (op != gOp) return false;
  if (gShortPending) {
    gShortPending = false;
    errno = ENOSPC;
    return true;
  }
  if (++gCount != gTarget) return false;
  gFired++;
  errno = gKind == kIoError ? EIO : ENOSPC;
  return true;
}

ssize_t FaultPwrite(int fd, const void* b, size_t n, off_t off) {
  if (gOp == kPwrite && gKind == kShort && !gShortPending && gCount + 1 == gTarget && n > 1) {
    gCount++;
    gFired++;
    gShortPending = true;
    return RealSysCalls().pwrite(fd, b, n / 2, off);
  }
  return Hit(kPwrite) ? -1 : RealSysCalls().pwrite(fd, b, n, off);
}
ssize_t FaultWrite(int fd, const void* b, size_t n) {
  if (gOp == kWrite && gKind == kShort && !gShortPending && gCount + 1 == gTarget && n > 1) {
    gCount++;
    gFired++;
    gShortPending = true;
    return RealSysCalls().write(fd, b, n / 2);
  }
  return Hit(kWrite) ? -1 : RealSysCalls().write(fd, b, n);
}
int FaultFsync(int fd) { return Hit(kFsync) ? -1 : RealSysCalls().fsync(fd); }
int FaultRename(const char* a, const char* b) { return Hit(kRename) ? -1 : RealSysCalls().rename(a, b); }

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
  c.SetStr(0, "tx");
  c.SetInt(1, 1);
  counters->Put(c, e);
  c.SetStr(0, "old");
  counters->Delete(c, e);
  DbRecord d(&desc->Desc());
  d.SetStr(1, std::string(1000, 'd').c_str());
  for (int i = 0; i < 40 && !e->Test(); i++) {
    d.SetInt(0, 100 + i);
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

// Runs the transaction and a checkpoint with the gTarget-th call of the
// fault's operation failing; checks the outcome.  Returns false when the
// run made fewer calls than that (nothing left to fail).
bool RunWithFault(Op op, Kind kind, int target) {
  Root root;
  {
    DbEnv env;
    root.Open(&env);
    Error e;
    DbCounters::Set(&env, StrRef("old"), 5, &e);
    Rotate(&env, root.Prefix(), &e);  // checkpoint 1
    EXPECT_FALSE(e.Test()) << e.Text().Text();
  }
  DbEnv env;
  root.Open(&env);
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
    Transaction(&env, &txe);
    Rotate(&env, root.Prefix(), &rote);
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
  root.Open(&again);
  Error ve;
  StrBuf report;
  EXPECT_EQ(DbVerifyAll(&again, false, &report, &ve), 0) << where << report.Text();
  int tx = DbCounters::Get(&again, StrRef("tx"), &ve);
  int old = DbCounters::Get(&again, StrRef("old"), &ve);
  std::string live = Dump(&again, root.tmp.File("live.dump"));
  size_t descs = 0;
  for (size_t at = live.find("@db.desc@"); at != std::string::npos; at = live.find("@db.desc@", at + 1))
    descs++;
  if (tx == 1) {
    EXPECT_EQ(old, 0) << where;
    EXPECT_EQ(descs, 40u) << where;
  } else {
    EXPECT_EQ(old, 5) << where;
    EXPECT_EQ(descs, 0u) << where;
  }
  EXPECT_EQ(DbCounters::Get(&again, StrRef("after"), &ve), 1) << where;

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
  } cases[] = {
      {kPwrite, kShort}, {kPwrite, kNoSpace}, {kPwrite, kIoError}, {kWrite, kShort},
      {kWrite, kIoError}, {kFsync, kIoError}, {kRename, kNoSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("op " + std::to_string(c.op) + " kind " + std::to_string(c.kind));
    int runs = 0;
    for (int target = 1; target < 400 && RunWithFault(c.op, c.kind, target); target++) runs++;
    EXPECT_GT(runs, 0);  // the scenario reaches every kind of call
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
