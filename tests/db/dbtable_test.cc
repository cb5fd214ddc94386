// Tables over B-tree files: get/put/delete/scan, journalling of changes,
// lock sets in catalogue order, transactions, read-only opens and
// verification.
#include <algorithm>
#include "common/dbenv_fixture.h"
#include "db/dbtable.h"

#include "db/dbenv.h"
#include "db/msgdb.h"
#include "dbtestutil.h"
#include "sys/syscalls.h"

#include <cerrno>

namespace {

class DbTableTest : public DbEnvTest {
 protected:
  // Reads the whole journal file as it stands on disk.
  std::string Journal() { return ReadFile(root.File("journal")); }

  // Builds a db.counters record (table 0) with the name at position 0 and the value at position 1.
  DbRecord Counter(const char* name, int v) {
    DbRecord r(&DbSchema::Get().Table(0).Current());
    r.SetStrAt(0, name);
    r.SetIntAt(1, v);
    return r;
  }
};

TEST_F(DbTableTest, PutGetDeleteAreJournalled) {
  Error e;
  {
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    // The first Put of a key reports DB_PUT_NEW and a second Put of the same key reports
    // DB_PUT_REPLACED. Get and Delete return 1 when the key is present and 0 when it is not.
    EXPECT_EQ(t->Put(Counter("change", 1), &e), DB_PUT_NEW);
    EXPECT_EQ(t->Put(Counter("change", 2), &e), DB_PUT_REPLACED);
    DbRecord r = Counter("change", 0);
    EXPECT_EQ(t->Get(&r, &e), 1);
    EXPECT_EQ(r.IntAt(1), 2);
    DbRecord missing = Counter("nosuch", 0);
    EXPECT_EQ(t->Get(&missing, &e), 0);
    EXPECT_EQ(t->Delete(Counter("nosuch", 0), &e), 0);
    EXPECT_EQ(t->Delete(Counter("change", 0), &e), 1);
    EXPECT_EQ(t->Get(&r, &e), 0);
    EXPECT_EQ(Journal(), "");  // written at the end of the transaction
    ls.Release(&e);
  }
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  // The delete line carries the stored value 2, not the 0 in the record passed to Delete.
  std::string j = WithoutMarkers(Journal());
  EXPECT_EQ(j,
            "@pv@ 0 @db.counters@ @change@ 1 \n"
            "@rv@ 0 @db.counters@ @change@ 2 \n"
            "@dv@ 0 @db.counters@ @change@ 2 \n");
  // The first end marker begins exactly where the three data lines end, so the changes are written
  // before it.
  EXPECT_EQ(Journal().find("@ex@ "), j.size());

  // A transaction that changed nothing writes nothing.
  std::string before = Journal();
  {
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    EXPECT_EQ(t->Delete(Counter("change", 0), &e), 0);
    DbRecord r = Counter("x", 0);
    t->Get(&r, &e);
  }
  // This set goes out of scope without Release; since it made no change, the journal is left byte
  // for byte as before.
  EXPECT_EQ(Journal(), before);
}

TEST_F(DbTableTest, OperationsNeedTheirLocks) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.counters", DB_READ, &e);
  DbRecord r = Counter("a", 1);
  // Request alone grants nothing: until Acquire, even a read fails.
  EXPECT_EQ(t->Get(&r, &e), 0);
  EXPECT_STREQ(e.Text().Text(), "dbget db.counters: no read lock!");
  ASSERT_TRUE(ls.Acquire(&(e = Error())));
  Error pe, de, se;
  // A read lock does not allow writes, and after Release even a scan fails.
  t->Put(r, &pe);
  EXPECT_STREQ(pe.Text().Text(), "dbput db.counters: no write lock!");
  t->Delete(r, &de);
  EXPECT_STREQ(de.Text().Text(), "dbdel db.counters: no write lock!");
  ls.Release(&e);
  DbCursor c(t);
  c.Next(&r, &se);
  EXPECT_STREQ(se.Text().Text(), "dbscan db.counters: no read lock!");
}

TEST_F(DbTableTest, LockOrderAndUpgradeFailures) {
  Error e;
  DbLockSet outer(&env);
  // Locks must be taken in catalogue order. With db.rev held, db.counters (index 0) can no longer
  // be locked in a nested set.
  outer.Request(TableIndex("db.rev"), DB_READ);
  ASSERT_TRUE(outer.Acquire(&e));

  DbLockSet nested(&env);
  nested.Request(TableIndex("db.counters"), DB_WRITE);
  nested.Request(TableIndex("db.rev"), DB_READ);
  Error le;
  EXPECT_FALSE(nested.Acquire(&le));
  EXPECT_TRUE(le.IsFatal());
  EXPECT_STREQ(le.Text().Text(), "Locking failure: db.counters locked after db.rev!");
  // A failed Acquire lets go of what it had already taken in that set.
  EXPECT_EQ(env.SlotAt(0).mode, 0);  // the failed set let go of db.counters

  DbLockSet upgrade(&env);
  upgrade.Request(TableIndex("db.rev"), DB_WRITE);
  Error ue;
  EXPECT_FALSE(upgrade.Acquire(&ue));
  EXPECT_STREQ(ue.Text().Text(), "Locking failure: no upgrading db.rev's lock!");

  // A later table may be added; an equal or lower mode just counts.
  DbLockSet later(&env);
  later.Request(TableIndex("db.rev"), DB_READ);
  later.Request(TableIndex("db.working"), DB_WRITE);
  // db.working is added after db.rev, and the repeated read of db.rev only counts. After Release
  // db.rev stays read-locked for outer while db.working returns to 0.
  EXPECT_TRUE(later.Acquire(&e));
  later.Release(&e);
  EXPECT_EQ(env.SlotAt(TableIndex("db.rev")).mode, DB_READ);
  EXPECT_EQ(env.SlotAt(TableIndex("db.working")).mode, 0);
  outer.Release(&e);
  EXPECT_EQ(env.SlotAt(TableIndex("db.rev")).mode, 0);

  // Both in one set with nothing held: fine.
  DbLockSet both(&env);
  both.Request(TableIndex("db.rev"), DB_READ);
  both.Request(TableIndex("db.counters"), DB_READ);
  // Within one set the order of Request calls does not matter while nothing else is held.
  EXPECT_TRUE(both.Acquire(&e));
  EXPECT_FALSE(e.Test());
}

TEST_F(DbTableTest, TransactionHoldsLocksAndWritesOneMarker) {
  Error e;
  env.BeginXact();
  for (int i = 0; i < 2; i++) {
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    t->Put(Counter(i ? "b" : "a", i), &e);
    // Inside a transaction, Release keeps the locks until EndXact.
    ls.Release(&e);
    EXPECT_EQ(env.SlotAt(0).mode, DB_WRITE);  // held until the end
  }
  EXPECT_EQ(Journal(), "");
  env.EndXact(&e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(env.SlotAt(0).mode, 0);
  std::string j = Journal();
  EXPECT_EQ(WithoutMarkers(j), "@pv@ 0 @db.counters@ @a@ 0 \n@pv@ 0 @db.counters@ @b@ 1 \n");
  // Two sets wrote under one transaction, and exactly one end marker appears (the first is also
  // the last).
  EXPECT_EQ(j.find("@ex@"), j.rfind("@ex@"));

  // Ending with a set still holding a table reports it.
  DbLockSet held(&env);
  env.BeginXact();
  held.Request(TableIndex("db.have"), DB_READ);
  ASSERT_TRUE(held.Acquire(&e));
  Error xe;
  env.EndXact(&xe);
  EXPECT_STREQ(xe.Text().Text(), "End xact with db.have still locked!");
}

TEST_F(DbTableTest, LongTransactionFlushesInTheMiddle) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.desc", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  DbRecord r(&t->Desc());
  // Twenty 1000-byte descriptions are enough to make the journal write a middle chunk (the @mx@
  // marker) before the transaction ends.
  r.SetStrAt(1, std::string(1000, 'x').c_str());
  for (int i = 0; i < 20; i++) {
    r.SetIntAt(0, i);
    t->Put(r, &e);
  }
  // The middle chunks wait beside the journal: nothing of an unfinished
  // transaction is in it.
  EXPECT_EQ(Journal(), "");
  ls.Release(&e);
  std::string j = Journal();
  EXPECT_NE(j.find("@mx@ "), std::string::npos);
  // The first end marker is also the last one, so the transaction ends once.
  EXPECT_EQ(j.find("@ex@ "), j.size() - j.substr(j.rfind("@ex@ ")).size());
  EXPECT_FALSE(e.Test());
}

TEST_F(DbTableTest, RevScanGivesHighestRevisionFirst) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.rev", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  DbRecord r(&t->Desc());
  // Files are inserted b before a, with revisions ascending; the scan must still return a first
  // and each file's revisions descending.
  for (const char* f : {"//depot/b", "//depot/a"})
    for (int rev = 1; rev <= 3; rev++) {
      r.SetStrAt(0, f);
      r.SetIntAt(1, rev);
      t->Put(r, &e);
    }
  DbCursor c(t);
  std::string seen;
  while (c.Next(&r, &e)) seen += std::string(r.StrAt(0).Text()) + "#" + std::to_string(r.IntAt(1)) + " ";
  EXPECT_EQ(seen, "//depot/a#3 //depot/a#2 //depot/a#1 //depot/b#3 //depot/b#2 //depot/b#1 ");
  r.SetStrAt(0, "//depot/b");
  r.SetIntAt(1, 2);
  DbCursor p(t);
  // Positioning at b#2 makes the next row b#2 itself, not the row after it.
  p.Position(&r, &e);
  ASSERT_EQ(p.Next(&r, &e), 1);
  EXPECT_EQ(r.IntAt(1), 2);
  EXPECT_FALSE(e.Test());
}

TEST_F(DbTableTest, BadRecordsAndKeys) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.have", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  // A record written in a version this server does not know.
  ASSERT_EQ(t->Tree()->Put(StrRef("//c/x\0", 6), StrRef("\x09zz", 3), &e), 0);
  DbRecord r(&t->Desc());
  r.SetStrAt(0, "//c/x");
  Error ge;
  EXPECT_EQ(t->Get(&r, &ge), 0);
  EXPECT_STREQ(ge.Text().Text(),
               "dbget: db.have record format 9 unsupported!\n"
               "Database must be 98.1 through 2006.2 format.");
  DbCursor c(t);
  Error se;
  EXPECT_EQ(c.Next(&r, &se), 0);
  EXPECT_NE(strstr(se.Text().Text(), "dbscan: db.have record format 9 unsupported!"), nullptr);

  Error ke;
  // A 5000-byte name exceeds the key size limit, so Put returns -1 with an error and writes
  // nothing.
  r.SetStrAt(0, std::string(5000, 'k').c_str());
  EXPECT_EQ(t->Put(r, &ke), -1);
  EXPECT_STREQ(ke.Text().Text(), "Record key exceeds max size!");
}

TEST_F(DbTableTest, CaseInsensitiveGetReturnsStoredSpelling) {
  int saved = StrPtr::CaseMode();
  StrPtr::SetCaseMode(1);
  Error e;
  {
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.have", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    DbRecord r(&t->Desc());
    r.SetStrAt(0, "//ws/File");
    r.SetIntAt(2, 4);
    t->Put(r, &e);
    // Under mode 1 the differently cased key finds the row, and Get overwrites the record with the
    // stored spelling and value.
    r.SetStrAt(0, "//WS/FILE");
    r.SetIntAt(2, 0);
    EXPECT_EQ(t->Get(&r, &e), 1);
    EXPECT_EQ(r.StrAt(0), "//ws/File");
    EXPECT_EQ(r.IntAt(2), 4);
  }
  StrPtr::SetCaseMode(saved);
  EXPECT_FALSE(e.Test());
}

TEST(DbEnvReadOnly, MissingFilesReadAsEmptyAndAreNotCreated) {
  TestDir root;
  Error e;
  {
    DbEnv ro;
    // The true argument opens read-only: missing table files scan and read as empty, without
    // error, and are not created.
    ro.Open(StrRef(root.path().c_str()), nullptr, true, &e);
    DbLockSet ls(&ro);
    DbTable* t = ls.Request("db.rev", DB_READ, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    DbRecord r(&t->Desc());
    DbCursor c(t);
    EXPECT_EQ(c.Next(&r, &e), 0);
    EXPECT_EQ(t->Get(&r, &e), 0);
    EXPECT_FALSE(e.Test());
  }
  EXPECT_FALSE(Exists(root.File("db.rev")));
  DbEnv rw;
  rw.Open(StrRef(root.path().c_str()), nullptr, false, &e);
  DbLockSet ls(&rw);
  ls.Request(TableIndex("db.rev"), DB_READ);
  ASSERT_TRUE(ls.Acquire(&e));
  // A read-write open creates the file once the table is locked.
  EXPECT_TRUE(Exists(root.File("db.rev")));
  // Obsolete tables are never opened.
  DbLockSet old(&rw);
  old.Request(TableIndex("db.archive"), DB_WRITE);
  ASSERT_TRUE(old.Acquire(&e));
  // An obsolete table is not opened, even under a write lock.
  EXPECT_FALSE(Exists(root.File("db.archive")));
}

TEST_F(DbTableTest, VerifyAndStatistics) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  t->Put(Counter("a", 1), &e);
  DbRecord r = Counter("a", 0);
  t->Get(&r, &e);
  StrBuf out;
  t->Verify(false, &out, &e);
  EXPECT_EQ(std::string(out.Text()).rfind("Validating db.counters\n", 0), 0u) << out.Text();
  EXPECT_NE(strstr(out.Text(), "tree stats:"), nullptr);
  EXPECT_EQ(strstr(out.Text(), "Problems Summary:"), nullptr);
  StrBuf stats;
  // One put and one get under a single write lock show as locks 0/1 and get 1, put 1.
  t->StatsText(&stats, 0);
  EXPECT_NE(strstr(stats.Text(), "--- db.counters\n"), nullptr) << stats.Text();
  EXPECT_NE(strstr(stats.Text(), "---   locks read/write 0/1 rows get+pos+scan put+del 1+0+0 1+0\n"),
            nullptr)
      << stats.Text();
  ls.Release(&e);
  DbLockSet rd(&env);
  rd.Request(0, DB_READ);
  ASSERT_TRUE(rd.Acquire(&e));
  StrBuf rep;
  Error ve;
  // Holding only a read lock, Verify with true is refused with this message.
  t->Verify(true, &rep, &ve);
  EXPECT_STREQ(ve.Text().Text(), "dbscan db.counters: no read lock!");
}

// Each report covers the work since the previous one: a process serving
// many commands reports each command's own counts.
TEST_F(DbTableTest, StatisticsStartAfreshAfterEachReport) {
  Error e;
  // Each call takes its own write lock set and puts the given number of rows.
  auto work = [&](int puts) {
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    for (int i = 0; i < puts; i++) t->Put(Counter(("k" + std::to_string(i)).c_str(), i), &e);
  };
  work(3);
  StrBuf first, second, idle;
  env.StatsText(&first, 0);
  EXPECT_NE(strstr(first.Text(), "---   locks read/write 0/1 rows get+pos+scan put+del 0+0+0 3+0\n"),
            nullptr)
      << first.Text();
  work(2);
  // The second report counts 2 puts, not 5, because the first report started the counts again.
  env.StatsText(&second, 0);
  EXPECT_NE(strstr(second.Text(), "---   locks read/write 0/1 rows get+pos+scan put+del 0+0+0 2+0\n"),
            nullptr)
      << second.Text();
  // With no work since the previous report, the lock lines are left out entirely.
  env.StatsText(&idle, 0);
  EXPECT_EQ(strstr(idle.Text(), "---   locks read/write"), nullptr) << idle.Text();
  EXPECT_EQ(strstr(idle.Text(), "---   locks wait+held"), nullptr) << idle.Text();
  // Pages cached is a current figure; pages read and written start at 0.
  if (const char* p = strstr(idle.Text(), "---   pages in+out+cached ")) {
    // 26 is the length of "---   pages in+out+cached ", so the next four characters give the in
    // and out counts. The cached figure is not checked.
    EXPECT_EQ(std::string(p + 26, 4), "0+0+") << idle.Text();
  }
  EXPECT_FALSE(e.Test()) << e.Text().Text();
}

TEST_F(DbTableTest, JournalWriteFailureIsReported) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  t->Put(Counter("a", 1), &e);
  Error re;
  {
    // Every write of the journal fails (the table's own writes go through).
    SysCallsOverride o;
    // The fd is resolved to its path through /proc/self/fd. A path longer than 8 characters and
    // ending in "/journal" fails with ENOSPC; every other write goes to the real call. The
    // override lasts only for this block.
    o.calls().pwrite = [](int fd, const void* b, size_t n, off_t off) -> ssize_t {
      char link[64], target[4096];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t len = readlink(link, target, sizeof target - 1);
      if (len > 8 && std::string(target, (size_t)len).rfind("/journal") == (size_t)len - 8) {
        errno = ENOSPC;
        return -1;
      }
      return RealSysCalls().pwrite(fd, b, n, off);
    };
    ls.Release(&re);
  }
  EXPECT_TRUE(re.Test());
  EXPECT_NE(strstr(re.Text().Text(), "Error updating journal file!"), nullptr) << re.Text().Text();
  EXPECT_NE(strstr(re.Text().Text(), "Database transaction rolled back"), nullptr) << re.Text().Text();
  // The table did not keep the change the journal could not take; the
  // failed buffer is dropped, and later transactions write again.
  {
    DbLockSet rs(&env);
    rs.Request(0, DB_READ);
    ASSERT_TRUE(rs.Acquire(&e));
    DbRecord a = Counter("a", 0);
    // The rollback removed "a" from the table as well.
    EXPECT_EQ(t->Get(&a, &e), 0);
  }
  DbLockSet ls2(&env);
  ls2.Request(0, DB_WRITE);
  ASSERT_TRUE(ls2.Acquire(&e));
  t->Put(Counter("b", 2), &e);
  ls2.Release(&e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  // The journal holds only b's line; nothing of the failed transaction reached it.
  EXPECT_EQ(WithoutMarkers(Journal()), "@pv@ 0 @db.counters@ @b@ 2 \n");
}

// The command layer stops long scans through the keep-alive.
TEST_F(DbTableTest, KeepAliveStopsAScan) {
  struct Limit : DbKeepAlive {
    std::vector<std::pair<int, long long>> calls;
    void Check(int kind, long long count, Error* e) override {
      calls.emplace_back(kind, count);
      // The fourth scanned row has count 4, which is over 3, so it sets the error. The scan
      // therefore returns 3 rows after 4 calls.
      if (kind == DKA_SCANNED && count > 3) e->Set(MsgDb::BadRecord) << "limit";
    }
  } limit;
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.counters", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  for (int i = 0; i < 10; i++) t->Put(Counter(("c" + std::to_string(i)).c_str(), i), &e);
  DbCursor c(t, false, &limit);
  DbRecord r(&t->Desc());
  int rows = 0;
  Error se;
  while (c.Next(&r, &se)) rows++;
  EXPECT_EQ(rows, 3);
  EXPECT_TRUE(se.Test());
  EXPECT_EQ(limit.calls.size(), 4u);

  // The query wrapper adds the lock time on every 10000th row.
  struct Record : DbKeepAlive {
    std::vector<int> kinds;
    void Check(int kind, long long, Error*) override { kinds.push_back(kind); }
  } inner;
  // The wrapper forwards every check. After a scanned count of 10000 it adds a DKA_LOCKTIME check,
  // but not after 9999, nor after a returned count of 20000.
  DbQueryKeepAlive q(&inner, DbNowMs());
  q.Check(DKA_SCANNED, 9999, &e);
  q.Check(DKA_SCANNED, 10000, &e);
  q.Check(DKA_RETURNED, 20000, &e);
  EXPECT_EQ(inner.kinds, (std::vector<int>{DKA_SCANNED, DKA_SCANNED, DKA_LOCKTIME, DKA_RETURNED}));
}

TEST_F(DbTableTest, ObsoleteTableStatistics) {
  Error e;
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.archive", DB_READ, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  StrBuf out;
  t->TreeStatText(&out, &e);
  // An obsolete table has no file, so its statistics are only its name and "obsolete".
  EXPECT_STREQ(out.Text(), "db.archive\n\tobsolete\n");
}

TEST_F(DbTableTest, CountersHelpers) {
  Error e;
  // A fresh database counts as new; after the counters are written it does not.
  EXPECT_TRUE(DbCounters::IsNewDatabase(&env, &e));
  // Increment starts an absent counter at 1 and returns the new value.
  EXPECT_EQ(DbCounters::Increment(&env, StrRef("change"), &e), 1);
  EXPECT_EQ(DbCounters::Increment(&env, StrRef("change"), &e), 2);
  DbCounters::Set(&env, StrRef("upgrade"), 15, &e);
  EXPECT_FALSE(DbCounters::IsNewDatabase(&env, &e));
  EXPECT_EQ(DbCounters::Get(&env, StrRef("change"), &e), 2);
  // Delete returns 1 for a present counter and 0 for an absent one, and Get of an absent counter
  // gives 0.
  EXPECT_EQ(DbCounters::Delete(&env, StrRef("change"), &e), 1);
  EXPECT_EQ(DbCounters::Delete(&env, StrRef("change"), &e), 0);
  EXPECT_EQ(DbCounters::Get(&env, StrRef("change"), &e), 0);
  EXPECT_FALSE(e.Test());
}

}  // namespace
