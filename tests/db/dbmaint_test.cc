// Whole-database maintenance: the index repairs of -xf, the UTF-8 check
// before the Unicode switch, and verification of every table.
#include "common/dbenv_fixture.h"
#include "db/dbmaint.h"

#include "db/msgdb.h"
#include "dbtestutil.h"
#include "db/journalfmt.h"

#include <algorithm>
#include <functional>

namespace {

// Each helper opens its own lock set, scoped to the one call, so each write stands apart from the
// code under test that runs afterwards.
class DbMaintTest : public DbEnvTest {
 protected:
  // Sets db.rev fields by position: 0 is REdfile, 1 RErev, 3 REaction and 4 REchange, as the
  // layout comment in dbrecord_test.cc lists them. Position 2 (REtype) and the later fields keep
  // their defaults.
  void PutRev(const char* file, int rev, int action, int change) {
    Error e;
    DbLockSet ls(&env);
    DbTable* t = ls.Request("db.rev", DB_WRITE, &e);
    // ASSERT_TRUE may only be used in a function returning void, which is why the write helpers
    // return nothing. Rows returns a string, so it uses EXPECT_TRUE instead.
    ASSERT_TRUE(ls.Acquire(&e));
    DbRecord r(&t->Desc());
    r.SetStrAt(0, file);
    r.SetIntAt(1, rev);
    r.SetIntAt(3, action);
    r.SetIntAt(4, change);
    t->Put(r, &e);
  }
  // The callback fills whichever fields the test cares about on a record of the table's current
  // layout; every other field stays at its default.
  void Put(const char* table, const std::function<void(DbRecord*)>& fill) {
    Error e;
    DbLockSet ls(&env);
    DbTable* t = ls.Request(table, DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    DbRecord r(&t->Desc());
    fill(&r);
    t->Put(r, &e);
  }
  // Every row as its journal line (without the operation word).
  std::string Rows(const char* table) {
    Error e;
    DbLockSet ls(&env);
    DbTable* t = ls.Request(table, DB_READ, &e);
    EXPECT_TRUE(ls.Acquire(&e));
    DbCursor c(t);
    DbRecord r(&t->Desc());
    std::string out;
    while (c.Next(&r, &e)) {
      StrBuf line;
      DbJournalFmt::AppendRecord(&line, JOP_PUT, StrRef(table), r);
      // Each journal line starts with a five-character operation word such as "@pv@ ", so skipping
      // 5 characters leaves "0 @db.revcx@ ...", which is the form the expectations below are
      // written in.
      out += line.Text() + 5;
    }
    return out;
  }
};

TEST_F(DbMaintTest, ChangeIndexRepair) {
  PutRev("//depot/a", 2, 1, 7);
  PutRev("//depot/a", 1, 0, 3);
  PutRev("//depot/b", 1, 0, 3);
  // A stale row and a row with the wrong action.
  Put("db.revcx", [](DbRecord* r) { r->SetIntAt(0, 9); r->SetStrAt(1, "//depot/gone"); r->SetIntAt(2, 1); });
  Put("db.revcx", [](DbRecord* r) { r->SetIntAt(0, 7); r->SetStrAt(1, "//depot/a"); r->SetIntAt(2, 2); r->SetIntAt(3, 4); });
  StrBuf out;
  Error e;
  // The repair selected by this argument rebuilds db.revcx from db.rev: a#1 and b#1 are added (2),
  // the change-7 row is rewritten with action 1 (1 replaced) and the change-9 row is removed (1
  // deleted).
  DbRunDataRepair(&env, StrRef("925"), &out, &e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_STREQ(out.Text(), "db.revcx: 2 rows added, 1 replaced, 1 deleted.\n");
  EXPECT_EQ(Rows("db.revcx"),
            "0 @db.revcx@ 7 @//depot/a@ 2 1 \n"
            "0 @db.revcx@ 3 @//depot/a@ 1 0 \n"
            "0 @db.revcx@ 3 @//depot/b@ 1 0 \n");
  // The deletion is journalled with the removed row's values, and the replacement with the new
  // values ("2 1"), so a journal replay reproduces the repair.
  std::string j = ReadFile(root.File("journal"));
  EXPECT_NE(j.find("@dv@ 0 @db.revcx@ 9 @//depot/gone@ 1 0 \n"), std::string::npos) << j;
  EXPECT_NE(j.find("@rv@ 0 @db.revcx@ 7 @//depot/a@ 2 1 \n"), std::string::npos);
  // A second run finds nothing to do.
  out.Clear();
  DbRunDataRepair(&env, StrRef("925"), &out, &e);
  EXPECT_STREQ(out.Text(), "db.revcx: 0 rows added, 0 replaced, 0 deleted.\n");
}

// Heads: //depot/a's head is rev 2 with action 2, and //depot/b's head is rev 3 with action 1. The
// non-head revisions must reach neither index.
TEST_F(DbMaintTest, HeadRevisionRepairs) {
  PutRev("//depot/a", 2, 2, 7);  // head deleted
  PutRev("//depot/a", 1, 0, 3);
  PutRev("//depot/b", 3, 1, 8);  // head alive
  PutRev("//depot/b", 2, 2, 5);
  StrBuf out;
  Error e;
  // Both repairs append to the same buffer and share one Error, so the check that follows covers
  // the two of them.
  DbRunDataRepair(&env, StrRef("12904"), &out, &e);
  DbRunDataRepair(&env, StrRef("18362"), &out, &e);
  EXPECT_FALSE(e.Test());
  std::string hx = Rows("db.revhx"), dx = Rows("db.revdx");
  // rfind(prefix, 0) == 0 is a starts-with test; only the leading fields of the single row are
  // pinned.
  EXPECT_EQ(hx.rfind("7 @db.revhx@ @//depot/b@ 3 0 1 8 ", 0), 0u) << hx;
  EXPECT_EQ(std::count(hx.begin(), hx.end(), '\n'), 1);
  EXPECT_EQ(dx.rfind("7 @db.revdx@ @//depot/a@ 2 0 2 7 ", 0), 0u) << dx;
  EXPECT_EQ(std::count(dx.begin(), dx.end(), '\n'), 1);
}

// The first working row is locked on change 12 and must yield exactly one db.locks row. The second
// is left unlocked and must yield none.
TEST_F(DbMaintTest, LockAndFixRepairs) {
  Put("db.working", [](DbRecord* r) {
    r->SetStrAt(0, "//ws/f");
    r->SetStrAt(1, "//depot/f");
    r->SetStrAt(2, "ws");
    r->SetStrAt(3, "ann");
    // The constant here is checked against db.working at run time, while the positional setters
    // above are not.
    r->SetInt(WOislocked, 1);
    r->SetInt(WOchange, 12);
  });
  Put("db.working", [](DbRecord* r) { r->SetStrAt(0, "//ws/g"); r->SetStrAt(1, "//depot/g"); });
  Put("db.fix", [](DbRecord* r) { r->SetStrAt(0, "job1"); r->SetIntAt(1, 4); r->SetStrAt(3, "closed"); });
  StrBuf out;
  Error e;
  DbRunDataRepair(&env, StrRef("4164"), &out, &e);
  DbRunDataRepair(&env, StrRef("3104"), &out, &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Rows("db.locks"), "2 @db.locks@ @//depot/f@ @ws@ @ann@ 0 1 12 \n");
  EXPECT_EQ(Rows("db.fixrev"), "1 @db.fixrev@ @job1@ 4 0 @closed@ @@ @@ \n");
  EXPECT_STREQ(out.Text(),
               "db.locks: 1 rows added, 0 replaced, 0 deleted.\n"
               "db.fixrev: 1 rows added, 0 replaced, 0 deleted.\n");
  // The repair code used above is recognised as a data repair; "1" is not.
  EXPECT_TRUE(DbIsDataRepair(StrRef("18362")));
  EXPECT_FALSE(DbIsDataRepair(StrRef("1")));
}

// The first check sees only a valid string and counts 0 without writing to out, which is why out
// later holds exactly the two lines from the switch.
TEST_F(DbMaintTest, Utf8CheckCountsRowsPerTable) {
  Put("db.counters", [](DbRecord* r) { r->SetStrAt(0, "caf\xc3\xa9"); });
  Error e;
  StrBuf out;
  EXPECT_EQ(DbCheckUtf8(&env, &out, &e), 0);
  // The test expects one db.counters row and two db.desc rows (including "ok ..." with its valid
  // prefix) to be counted as invalid. The earlier valid counter row is not counted.
  Put("db.counters", [](DbRecord* r) { r->SetStrAt(0, "caf\xe9"); });
  Put("db.desc", [](DbRecord* r) { r->SetIntAt(0, 1); r->SetStrAt(1, "ok \xed\xa0\x80"); });
  Put("db.desc", [](DbRecord* r) { r->SetIntAt(0, 2); r->SetStrAt(1, "\xc0\x80"); });
  DbSwitchToUnicode(&env, &out, &e);
  EXPECT_STREQ(out.Text(),
               "Table db.counters has 1 rows with invalid UTF8.\n"
               "Table db.desc has 2 rows with invalid UTF8.\n");
  EXPECT_STREQ(e.Text().Text(),
               "Database has 2 tables with non-UTF8 text and can't be switched to Unicode mode.");
  // Assigning a fresh Error drops the switch's refusal before reading. The "unicode" counter is
  // still 0 because the switch was refused.
  EXPECT_EQ(DbCounters::Get(&env, StrRef("unicode"), &(e = Error())), 0);
}

TEST_F(DbMaintTest, VerifyEveryTable) {
  Put("db.counters", [](DbRecord* r) { r->SetStrAt(0, "a"); });
  StrBuf out;
  Error e;
  // Passing true makes each table's line read "Repairing" rather than "Validating". The output
  // starts at db.counters (table 0) and includes db.monitor (the last of the 40), so the whole
  // catalogue is walked.
  DbVerifyAll(&env, true, &out, &e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  std::string text = out.Text();
  EXPECT_EQ(text.rfind("Repairing db.counters\n", 0), 0u);
  EXPECT_NE(text.find("Repairing db.monitor\n"), std::string::npos);
  EXPECT_EQ(text.find("Problems Summary:"), std::string::npos);
  EXPECT_EQ(text.find("NUL"), std::string::npos);
}

// A record whose text holds a NUL byte cannot be read back (the text is
// stored NUL-terminated): verification reports it instead of failing.
TEST_F(DbMaintTest, VerifyReportsRecordsItCannotDecode) {
  Put("db.desc", [](DbRecord* r) {
    r->SetIntAt(0, 2);
    // The explicit length 8 keeps the bytes after the NUL, so the stored text does not survive a
    // NUL-terminated read-back.
    r->SetStrAt(1, StrRef("bad\0tail", 8));
  });
  StrBuf out;
  Error e;
  DbVerifyAll(&env, false, &out, &e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  std::string text = out.Text();
  // The only db.desc row is reported as record 1, as a line in the output rather than through e,
  // which stays clear.
  EXPECT_NE(text.find("\tTable db.desc record 1 cannot be decoded."), std::string::npos) << text;
  EXPECT_NE(text.find("Validating db.job\n"), std::string::npos) << text;  // and goes on
}

}  // namespace
