// The process monitor's table: its poll and its writes commit nothing of
// the caller's pending changes and hold nothing past their look; terminate's ten-second
// rule; clear; stale rows of dead processes recognised and swept.
#include "common/dbenv_fixture.h"
#include "policy/monitor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testdir.h"
#include "common/testfile.h"
#include "sys/serverproc.h"

namespace {

class MonitorTable : public DbEnvTest {
 protected:
  PolicyMonitorRow Row(int pid, long long start) {
    PolicyMonitorRow r;
    r.id = pid;
    r.user.Set("ann");
    r.func.Set("user-sync");
    r.args.Set("//depot/...");
    r.start = start;
    return r;
  }
  void PutCounter(const char* name, Error* e) {
    DbTable* t = env.Table(0);
    DbRecord r(&t->Desc());
    r.SetStrAt(0, name);
    r.SetIntAt(1, 1);
    t->Put(r, e);
  }
  int CounterRows(Error* e) {
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.counters", DB_READ, e);
    if (!ls.Acquire(e)) return -1;
    DbCursor c(t);
    DbRecord r(&t->Desc());
    int n = 0;
    while (c.Next(&r, e)) n++;
    return n;
  }
  // A process id that was just freed.
  static int DeadPid() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    int st;
    waitpid(p, &st, 0);
    return (int)p;
  }

  int me = SysGetPid();
  long long now = SysNowSeconds();
};

TEST_F(MonitorTable, PollCommitsNothingAndHoldsNothing) {
  Error e;
  PolicyMonitorRow row = Row(me, now);
  row.runstate = 1;
  PolicyMonitor::Register(&env, row, &e);
  ASSERT_FALSE(e.Test());
  std::string before = ReadFile(root.File("journal"));
  int monitorSlot = DbSchema::Get().Find(StrRef("db.monitor"));

  // A command holding a write lock with a change not yet committed polls:
  // the change stays uncommitted (nothing journalled, and it can still be
  // undone).
  {
    DbLockSet ls(&env);
    ls.Request("db.counters", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    PutCounter("pending", &e);
    EXPECT_TRUE(PolicyMonitor::Marked(&env, me, &e));
    EXPECT_FALSE(PolicyMonitor::Marked(&env, me + 1, &e));
    EXPECT_EQ(ReadFile(root.File("journal")), before);
    EXPECT_EQ(env.SlotAt(monitorSlot).mode, 0);
    // So does a row written meanwhile (the monitor's table commits on
    // its own).
    PolicyMonitor::Register(&env, Row(me + 1, now), &e);
    EXPECT_EQ(ReadFile(root.File("journal")), before);
    EXPECT_EQ(env.SlotAt(monitorSlot).mode, 0);
    env.Abort(&e);
    ls.Release(&e);
  }
  EXPECT_EQ(CounterRows(&e), 0);
  EXPECT_EQ(PolicyMonitor::List(&env, &e).size(), 2u);  // the row stayed

  // Inside a transaction the poll's read lock still goes at once.
  env.BeginXact();
  {
    DbLockSet ls(&env);
    ls.Request("db.counters", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    PutCounter("inxact", &e);
    EXPECT_TRUE(PolicyMonitor::Marked(&env, me, &e));
    EXPECT_EQ(env.SlotAt(monitorSlot).mode, 0);
    PolicyMonitor::Unregister(&env, me + 1, &e);
    EXPECT_EQ(env.SlotAt(monitorSlot).mode, 0);
    ls.Release(&e);
  }
  env.EndXact(&e);
  EXPECT_EQ(CounterRows(&e), 1);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
}

TEST_F(MonitorTable, TerminateClearAndStaleRows) {
  Error e;
  int dead = DeadPid();
  PolicyMonitor::Register(&env, Row(me, now), &e);
  PolicyMonitor::Register(&env, Row(dead, now), &e);
  ASSERT_FALSE(e.Test());

  // The ten-second rule: 10 seconds is not enough, 11 is.
  EXPECT_EQ(PolicyMonitor::Terminate(&env, me, now + 10, &e), PMT_TOO_YOUNG);
  EXPECT_FALSE(PolicyMonitor::Marked(&env, me, &e));
  EXPECT_EQ(PolicyMonitor::Terminate(&env, me, now + 11, &e), PMT_MARKED);
  EXPECT_TRUE(PolicyMonitor::Marked(&env, me, &e));
  EXPECT_EQ(PolicyMonitor::Terminate(&env, me + 100000, now + 11, &e), PMT_NO_ROW);
  // Registering again (the next command) starts unmarked.
  PolicyMonitor::Register(&env, Row(me, now), &e);
  EXPECT_FALSE(PolicyMonitor::Marked(&env, me, &e));

  // Stale: a process id that is gone; one reused by a process started
  // after its row was written.  This live process's row is not stale.
  EXPECT_FALSE(PolicyMonitor::IsStale(Row(me, now)));
  EXPECT_TRUE(PolicyMonitor::IsStale(Row(dead, now)));
  SysProcessInfo self = SysProcessOf(me);
  ASSERT_TRUE(self.exists);
  EXPECT_EQ(self.sameProgram, 1);
  if (self.startSeconds > 0) {
    EXPECT_TRUE(PolicyMonitor::IsStale(Row(me, self.startSeconds - 60)));
  }
  // Terminating a dead process clears its row; the sweep removes the rest.
  PolicyMonitor::Register(&env, Row(dead, now), &e);
  EXPECT_EQ(PolicyMonitor::Terminate(&env, dead, now + 60, &e), PMT_CLEARED);
  PolicyMonitor::Register(&env, Row(dead, now), &e);
  EXPECT_EQ(PolicyMonitor::Sweep(&env, &e), 1);
  std::vector<PolicyMonitorRow> rows = PolicyMonitor::List(&env, &e);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, me);
  EXPECT_EQ(rows[0].func, "user-sync");

  // Clear one id, then all.
  PolicyMonitor::Register(&env, Row(me + 1, now), &e);
  PolicyMonitor::Register(&env, Row(me + 2, now), &e);
  EXPECT_EQ(PolicyMonitor::Clear(&env, me + 1, &e), std::vector<int>({me + 1}));
  EXPECT_EQ(PolicyMonitor::Clear(&env, me + 1, &e), std::vector<int>());
  EXPECT_EQ(PolicyMonitor::Clear(&env, 0, &e), std::vector<int>({me, me + 2}));
  EXPECT_TRUE(PolicyMonitor::List(&env, &e).empty());
  EXPECT_FALSE(e.Test()) << e.Text().Text();
}

}  // namespace
