// Query pipes over real tables under real locks, and over arrays: scans,
// positioning, keep-alive calls, merge, uniq, sort, every join kind, the
// switch to "Left" when a map check rejects too much, probes, restrictions,
// buffering and the view-map pipes.
#include "common/dbenv_fixture.h"
#include "db/pipe.h"

#include <algorithm>
#include <random>

#include "db/msgpipe.h"
#include "db/pipefilter.h"
#include "db/pipejoin.h"
#include "db/pipemap.h"
#include "db/pipesort.h"
#include "db/pipesource.h"
#include "dbtestutil.h"
#include "dm/mapdbview.h"

namespace {

// Unlike FieldIndex, TableIndex is not checked here, so an unknown table name reaches Table as -1.
const DbTableSchema& T(const char* name) { return DbSchema::Get().Table(TableIndex(name)); }

// Positions 0, 1 and 2 are the fields the tests later read as HAcfile, HAdfile and HArev. HAtype
// is left at its default.
DbRecord Have(const char* cfile, const char* dfile, int rev) {
  DbRecord r(&T("db.have").Current());
  r.SetStrAt(0, cfile);
  r.SetStrAt(1, dfile);
  r.SetIntAt(2, rev);
  return r;
}

// Only the file, revision and change are set. Every other db.rev field keeps its default.
DbRecord Rev(const char* dfile, int rev, int change = 1) {
  const DbRecordDesc& d = T("db.rev").Current();
  DbRecord r(&d);
  r.SetStr(REdfile, dfile);
  r.SetInt(RErev, rev);
  r.SetInt(REchange, change);
  return r;
}

// "field=value" of each record's named string field and an optional number.
std::vector<std::string> Drain(DbPipe* p, const char* sfield, const char* nfield, Error* e) {
  // One record buffer, shaped by the pipe's own layout, is reused for every Get. Any error stays
  // in e for the caller to check.
  std::vector<std::string> out;
  DbRecord r(p->Desc());
  int s = FieldIndex(p->Desc(), sfield);
  // -1 is only a placeholder. It is never read, because the number is appended only when nfield is
  // given.
  int n = nfield ? FieldIndex(p->Desc(), nfield) : -1;
  while (p->Get(&r, e)) {
    std::string v = r.StrAt(s).Text();
    // For example, file "//d/c" with revision 2 becomes "//d/c#2".
    if (nfield) v += "#" + std::to_string(r.IntAt(n));
    out.push_back(v);
  }
  return out;
}

using Strs = std::vector<std::string>;

// This keep-alive logs every call. Once stopAt is nonzero and a call's count reaches it, the call
// sets MapCheckRejected, and the pipe that called it stops.
class CountingKeepAlive : public DbKeepAlive {
 public:
  void Check(int kind, long long count, Error* e) override {
    calls.push_back({kind, count});
    if (stopAt && count >= stopAt) e->Set(MsgPipe::MapCheckRejected);
  }
  std::vector<std::pair<int, long long>> calls;
  long long stopAt = 0;
};

class PipeTest : public DbEnvTest {
 protected:
  // The fixture fills db.have with 25 rows, //ws/f00 to //ws/f24. Their depot files alternate
  // between the even and odd directories, and their revisions cycle 1, 2, 3. It also writes
  // revisions 1 and 2 for each of three db.rev files, six rows in all.
  void SetUp() override {
    DbEnvTest::SetUp();
    // If the base environment failed to open, nothing is written.
    if (HasFatalFailure()) return;
    Error e;
    DbLockSet ls(&env);
    DbTable* have = ls.Request("db.have", DB_WRITE, &e);
    DbTable* rev = ls.Request("db.rev", DB_WRITE, &e);
    // Request errors land in the same e, so Acquire or the final check below reports them.
    ASSERT_TRUE(ls.Acquire(&e));
    for (int i = 0; i < 25; i++) {
      char c[32], d[32];
      snprintf(c, sizeof c, "//ws/f%02d", i);
      snprintf(d, sizeof d, "//d/%s/f%02d", i % 2 ? "odd" : "even", i);
      have->Put(Have(c, d, 1 + i % 3), &e);
    }
    for (const char* f : {"//d/a", "//d/c", "//d/e"})
      for (int rv = 1; rv <= 2; rv++) rev->Put(Rev(f, rv), &e);
    // The write locks are released before the tests run, so each test's lock set can take its own
    // locks.
    ls.Release(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
};

TEST_F(PipeTest, TableScanPositionKeepAliveAndRelease) {
  Error e;
  DbLockSet ls(&env);
  CountingKeepAlive ka;
  // The pipe is built before Acquire, so the lock set already includes db.have when the locks are
  // taken. The unique_ptr owns the pipe.
  auto* scan = new DbPipeDb(&env, TableIndex("db.have"), &ls, &ka);
  std::unique_ptr<DbPipe> p(scan);
  ASSERT_TRUE(ls.Acquire(&e));
  Strs all = Drain(p.get(), "HAcfile", nullptr, &e);
  ASSERT_EQ(all.size(), 25u);
  // The scan follows the key order. The numbers are zero-padded, so string order matches numeric
  // order.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // Kind 0 every 10 rows.
  EXPECT_EQ(ka.calls, (std::vector<std::pair<int, long long>>{{0, 10}, {0, 20}}));

  // The key record's empty depot file and zero revision only fill the record out. The scan resumes
  // at the first row at or after //ws/f20.
  p->Position(Have("//ws/f20", "", 0), &e);
  EXPECT_EQ(Drain(p.get(), "HAcfile", nullptr, &e), (Strs{"//ws/f20", "//ws/f21", "//ws/f22", "//ws/f23", "//ws/f24"}));

  // Release drops the table's lock while the lock set is still alive, which is why the slot mode
  // reads 0 here.
  p->Release(&e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(env.SlotAt(TableIndex("db.have")).mode, 0);  // the lock went early
  // A second Release is refused with its own error rather than being ignored.
  p->Release(&e);
  EXPECT_TRUE(e.CheckId(MsgPipe::DoubleRelease));
  EXPECT_STREQ(e.Text().Text(), "Double DbPipeDb::Release()!");
}

TEST_F(PipeTest, KeepAliveErrorStopsTheScan) {
  Error e;
  DbLockSet ls(&env);
  CountingKeepAlive ka;
  ka.stopAt = 20;
  DbPipeDb p(&env, TableIndex("db.have"), &ls, &ka);
  ASSERT_TRUE(ls.Acquire(&e));
  // The call at count 20 sets the error, so that row's Get fails. Only 19 rows come out.
  EXPECT_EQ(Drain(&p, "HAcfile", nullptr, &e).size(), 19u);
  EXPECT_TRUE(e.Test());
}

TEST_F(PipeTest, BaseOperationsRefuse) {
  Error e1, e2;
  // The array is built without a key, so it can neither be positioned nor probed.
  DbPipeArray a(&T("db.have").Current(), {});
  a.Position(Have("x", "y", 1), &e1);
  EXPECT_STREQ(e1.Text().Text(), "Position against non-positionable pipe!");
  // Only the Position refusal is checked for being fatal.
  EXPECT_TRUE(e1.IsFatal());
  a.Probe(Have("x", "y", 1), &e2);
  EXPECT_STREQ(e2.Text().Text(), "Probe against non-probing pipe!");
  StrBuf why;
  a.ReasonText(0, &why);
  EXPECT_STREQ(why.Text(), "(no reason)");
}

TEST_F(PipeTest, MergeUniqAndSort) {
  Error e;
  const DbRecordDesc* hd = &T("db.have").Current();
  auto arr = [&](Strs names) {
    std::vector<DbRecord> v;
    for (auto& n : names) v.push_back(Have(n.c_str(), "", 0));
    return new DbPipeArray(hd, v);
  };
  // "c" is in both inputs but comes out once, so the merge emits equal keys a single time.
  DbPipeMerge m(arr({"a", "c", "d"}), arr({"b", "c", "e", "f"}), "HAcfile", &e);
  EXPECT_EQ(Drain(&m, "HAcfile", nullptr, &e), (Strs{"a", "b", "c", "d", "e", "f"}));
  // An empty side simply lets the other side through.
  DbPipeMerge m2(arr({}), arr({"x"}), "HAcfile", &e);
  EXPECT_EQ(Drain(&m2, "HAcfile", nullptr, &e), (Strs{"x"}));

  DbPipeUniq u0(arr({}), "HAcfile", &e);
  EXPECT_EQ(Drain(&u0, "HAcfile", nullptr, &e), Strs{});
  // Uniq drops only adjacent repeats, so the "a" that follows "b" stays.
  DbPipeUniq u1(arr({"a", "a", "a", "b", "a"}), "HAcfile", &e);
  EXPECT_EQ(Drain(&u1, "HAcfile", nullptr, &e), (Strs{"a", "b", "a"}));

  // Sort: every size class of the quicksort, two keys, one descending.
  std::mt19937 rng(5);
  for (int n : {0, 1, 6, 7, 8, 40, 41, 300}) {
    std::vector<DbRecord> v;
    for (int i = 0; i < n; i++) {
      char c[8];
      // Drawing from 7 names and 5 revisions gives many equal keys, which exercises ties in both
      // sort keys.
      snprintf(c, sizeof c, "c%d", (int)(rng() % 7));
      v.push_back(Have(c, "", (int)(rng() % 5)));
    }
    auto want = v;
    // The expected order is ascending by name, then descending by revision. Records equal on both
    // keys print alike, so any order among them matches.
    std::stable_sort(want.begin(), want.end(), [](const DbRecord& a, const DbRecord& b) {
      int c = a.StrAt(0).Compare(b.StrAt(0));
      return c ? c < 0 : a.IntAt(2) > b.IntAt(2);
    });
    // The "=d" suffix makes HArev sort descending.
    DbPipeSort s(new DbPipeArray(hd, v), "HAcfile,HArev=d", &e);
    Strs got = Drain(&s, "HAcfile", "HArev", &e);
    Strs exp;
    for (auto& r : want) exp.push_back(std::string(r.StrAt(0).Text()) + "#" + std::to_string(r.IntAt(2)));
    EXPECT_EQ(got, exp) << n;
  }
  EXPECT_FALSE(e.Test()) << e.Text().Text();
}

TEST_F(PipeTest, SpecificationFaults) {
  const DbRecordDesc* hd = &T("db.have").Current();
  Error e1, e2;
  DbPipeJoin j(new DbPipeArray(hd, {}), new DbPipeArray(&T("db.rev").Current(), {}),
               "HAcfile/RErev", DJK_PROBE, &e1);
  // The key spec pairs a left field with a right field. A string client file against an integer
  // revision is rejected in the constructor.
  EXPECT_STREQ(e1.Text().Text(), "Keys HAcfile RErev have incompatible length/type!");
  DbPipeRestrict r(new DbPipeArray(hd, {}), Have("a", "b", 1),
                   "HAcfile,HAdfile,HArev,HAtype,HAcfile,HAdfile", &e2);
  EXPECT_STREQ(e2.Text().Text(), "Too many keys!");
}

// The seven join kinds over fixtures where they differ.
TEST_F(PipeTest, JoinKinds) {
  const DbRecordDesc* hd = &T("db.have").Current();
  const DbRecordDesc* rd = &T("db.rev").Current();
  const DbKeyDesc* rk = &T("db.rev").key;
  auto left = [&](Strs dfiles) {
    std::vector<DbRecord> v;
    for (auto& d : dfiles) {
      std::string c = "//ws";
      // Characters from index 3 on are appended, so "//d/a" becomes client file "//ws/a".
      c.append(d, 3, std::string::npos);
      v.push_back(Have(c.c_str(), d.c_str(), 1));
    }
    return new DbPipeArray(hd, v, nullptr);
  };
  auto right = [&](std::vector<std::pair<const char*, int>> revs) {
    std::vector<DbRecord> v;
    for (auto& [f, r] : revs) v.push_back(Rev(f, r));
    // The right array gets the db.rev key, so the join can position it at each left record.
    return new DbPipeArray(rd, v, rk);
  };
  struct Case {
    DbJoinKind kind;
    Strs l;
    std::vector<std::pair<const char*, int>> r;
    Strs want;  // "HAcfile|REdfile#RErev" per output record
  } cases[] = {
      // Outer joins: the first match per left record, or the left alone.
      {DJK_PROBE, {"//d/a", "//d/b", "//d/c", "//d/e"}, {{"//d/a", 2}, {"//d/a", 1}, {"//d/c", 1}, {"//d/d", 1}, {"//d/e", 3}},
       {"//ws/a|//d/a#2", "//ws/b|#0", "//ws/c|//d/c#1", "//ws/e|//d/e#3"}},
      {DJK_PROBE, {"//d/a", "//d/b"}, {}, {"//ws/a|#0", "//ws/b|#0"}},
      {DJK_UNSORTED, {"//d/c", "//d/a", "//d/z"}, {{"//d/a", 1}, {"//d/c", 1}},
       {"//ws/c|//d/c#1", "//ws/a|//d/a#1", "//ws/z|#0"}},
      // Subst kinds: right records matching a left one.
      {DJK_SUBST, {"//d/a", "//d/a", "//d/c"}, {{"//d/a", 2}, {"//d/a", 1}, {"//d/c", 1}},
       {"|//d/a#2", "|//d/a#1", "|//d/a#2", "|//d/a#1", "|//d/c#1"}},
      {DJK_SUBST, {"//d/c", "//d/a"}, {{"//d/a", 1}, {"//d/c", 1}}, {"|//d/c#1"}},
      {DJK_SUBST2, {"//d/c", "//d/a"}, {{"//d/a", 1}, {"//d/c", 1}}, {"|//d/c#1", "|//d/a#1"}},
      {DJK_SUBST4, {"//d/c", "//d/b", "//d/a"}, {{"//d/a", 1}, {"//d/c", 1}}, {"|//d/c#1", "|//d/a#1"}},
      {DJK_SUBST3, {"//d/a", "//d/c"}, {{"//d/b", 1}, {"//d/c", 1}}, {"|//d/c#1"}},
      {DJK_LEFT, {"//d/a", "//d/c"}, {{"//d/a", 1}}, {"//ws/a|", "//ws/c|"}},
  };
  for (auto& c : cases) {
    Error e;
    // Subst3 positions its left input: give it one ordered by the join field.
    DbPipe* l = left(c.l);
    // The sort takes the place of the plain array as the join's left input.
    if (c.kind == DJK_SUBST3) l = new DbPipeSort(l, "HAdfile", &e);
    DbPipeJoin j(l, right(c.r), "HAdfile/REdfile", c.kind, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    Strs got;
    DbRecord r(j.Desc());
    // The output has the left fields, the right ones, or both, by kind.
    const bool left = HasField(j.Desc(), "HAcfile"), right = HasField(j.Desc(), "REdfile");
    while (j.Get(&r, &e)) {
      std::string s = left ? r.StrAt(FieldIndex(j.Desc(), "HAcfile")).Text() : "";
      s += "|";
      if (right)
        s += std::string(r.StrAt(FieldIndex(j.Desc(), "REdfile")).Text()) + "#" +
             std::to_string(r.IntAt(FieldIndex(j.Desc(), "RErev")));
      got.push_back(s);
    }
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(got, c.want) << DbPipeJoin::KindName(c.kind);
    // A further Get after the end still returns false.
    EXPECT_FALSE(j.Get(&r, &e)) << "stays done";
  }
}

// The joins as commands build them: both inputs are table scans under one
// lock set, the right one positioned by the join at each left record.
TEST_F(PipeTest, JoinsOverTables) {
  Error e;
  {
    DbLockSet w(&env);
    DbTable* have = w.Request("db.have", DB_WRITE, &e);
    ASSERT_TRUE(w.Acquire(&e));
    for (const char* d : {"//d/a", "//d/b", "//d/e"})
      have->Put(Have((std::string("//ws/") + (d + 4)).c_str(), d, 1), &e);
    w.Release(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  struct {
    DbJoinKind kind;
    Strs want;  // "HAcfile|REdfile#RErev"; Probe's 25 unmatched fNN rows follow
  } cases[] = {
      {DJK_PROBE, {"//ws/a|//d/a#2", "//ws/b|#0", "//ws/e|//d/e#2"}},
      {DJK_SUBST, {"|//d/a#2", "|//d/a#1", "|//d/e#2", "|//d/e#1"}},
      {DJK_SUBST2, {"|//d/a#2", "|//d/a#1", "|//d/e#2", "|//d/e#1"}},
  };
  for (auto& c : cases) {
    DbLockSet ls(&env);
    DbPipeJoin j(new DbPipeDb(&env, TableIndex("db.have"), &ls),
                 new DbPipeDb(&env, TableIndex("db.rev"), &ls), "HAdfile/REdfile", c.kind, &e);
    ASSERT_TRUE(ls.Acquire(&e)) << e.Text().Text();
    Strs got;
    DbRecord r(j.Desc());
    // The output has the left fields, the right ones, or both, by kind.
    const bool left = HasField(j.Desc(), "HAcfile"), right = HasField(j.Desc(), "REdfile");
    while (j.Get(&r, &e)) {
      std::string s = left ? r.StrAt(FieldIndex(j.Desc(), "HAcfile")).Text() : "";
      s += "|";
      if (right) {
        const StrPtr& df = r.StrAt(FieldIndex(j.Desc(), "REdfile"));
        // Empty depot files are left out, so an unmatched row reads "#0".
        if (!df.IsEmpty()) s += df.Text();
        s += "#" + std::to_string(r.IntAt(FieldIndex(j.Desc(), "RErev")));
      }
      got.push_back(s);
    }
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    if (c.kind == DJK_PROBE) {
      ASSERT_EQ(got.size(), 28u);
      EXPECT_EQ(got[27], "//ws/f24|#0");
      got.resize(3);
    }
    EXPECT_EQ(got, c.want) << DbPipeJoin::KindName(c.kind);
    // The join releases its table locks before the lock set itself is released.
    j.Release(&e);
    ls.Release(&e);
    EXPECT_FALSE(e.Test()) << e.Text().Text();
  }
}

TEST_F(PipeTest, JoinSwitchesToLeftWhenMapCheckRejects) {
  Error e;
  const DbRecordDesc* hd = &T("db.have").Current();
  std::vector<DbRecord> lefts;
  // Each left record's client file equals its depot file, so Drain's HAcfile output names the left
  // rows.
  for (const char* d : {"//d/a", "//d/c", "//d/e", "//d/g"}) lefts.push_back(Have(d, d, 1));
  std::vector<DbRecord> revs;
  // None of the 50 //d/xN revisions are in the view, which maps only //d/a, so the check rejects
  // every right record.
  for (int i = 0; i < 50; i++) revs.push_back(Rev(("//d/x" + std::to_string(i)).c_str(), 1));
  MapTable view;
  view.Insert(StrRef("//d/a"));
  MapTableView mv(&view, 0);
  auto* check = new DbPipeMapCheck(new DbPipeArray(&T("db.rev").Current(), revs, &T("db.rev").key),
                                   &mv, "REdfile", &e, 1000, 10);
  DbPipeJoin j(new DbPipeArray(hd, lefts), check, "HAdfile/REdfile", DJK_PROBE, &e);
  // After the switch, each left row comes out once, as in a Left join.
  EXPECT_EQ(Drain(&j, "HAcfile", nullptr, &e), (Strs{"//d/a", "//d/c", "//d/e", "//d/g"}));
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_TRUE(j.SwitchedToLeft());
  // The check had rejected 11 records by the time the join stopped reading it.
  EXPECT_EQ(check->Rejected(), 11);
}

TEST_F(PipeTest, RestrictProbeSelectProjectQuick) {
  Error e;
  DbLockSet ls(&env);
  auto* have = new DbPipeDb(&env, TableIndex("db.have"), &ls);
  // The DbPipeShare wrappers below use this scan without owning it, so it must outlive them.
  std::unique_ptr<DbPipe> haveOwner(have);  // shared below, destroyed last
  auto* revs = new DbPipeDb(&env, TableIndex("db.rev"), &ls);  // owned by rp
  ASSERT_TRUE(ls.Acquire(&e));

  // Restrict with a relation: revisions at or above 2 of one file.
  DbRecord want = Rev("//d/c", 2);
  // RErev=g keeps revisions at or above the bound. Combined with the file key, this leaves only
  // //d/c revision 2.
  DbPipeRestrictPos rp(revs, want, "REdfile,RErev=g", &e);
  rp.Position(want, &e);
  EXPECT_EQ(Drain(&rp, "REdfile", "RErev", &e), (Strs{"//d/c#2"}));

  // Probe: repeated lookups of one file's revisions.
  DbPipeProbe probe(new DbPipeShare(have), &T("db.have").Current(), "HAcfile", &e);
  // The lookups run out of order (f07, f99, f03), so each Probe has to search again rather than
  // continue forward.
  probe.Probe(Have("//ws/f07", "", 0), &e);
  EXPECT_EQ(Drain(&probe, "HAdfile", nullptr, &e), (Strs{"//d/odd/f07"}));
  probe.Probe(Have("//ws/f99", "", 0), &e);
  EXPECT_EQ(Drain(&probe, "HAdfile", nullptr, &e), Strs{});
  probe.Probe(Have("//ws/f03", "", 0), &e);
  EXPECT_EQ(Drain(&probe, "HAdfile", nullptr, &e), (Strs{"//d/odd/f03"}));

  // Select and project: rev-2 have rows, reshaped as db.label records.
  struct Rev2 : DbSelector {
    // Index 2 is HArev. With revisions 1 + i % 3, this is true for i = 1, 4, ..., 22, which makes
    // 8 rows.
    bool Test(const DbRecord& r) override { return r.IntAt(2) == 2; }
  } sel;
  // An all-empty key rewinds the shared scan to the first row before a new consumer reads it.
  have->Position(Have("", "", 0), &e);
  const DbRecordDesc* ld = &T("db.label").Current();
  DbPipeProject proj(new DbPipeSelect(new DbPipeShare(have), &sel), ld);
  // db.label has no same-named fields: projection keeps only what matches
  // by name, here nothing, so count the records instead.
  Strs labels = Drain(&proj, "LAfile", nullptr, &e);
  EXPECT_EQ(labels.size(), 8u);
  EXPECT_EQ(proj.Desc(), ld);

  // QuickDb in memory (sorted by dfile) and over its limit (from the input).
  have->Position(Have("", "", 0), &e);
  // A limit of 100 covers all 25 rows, so they are held and sorted in memory. Sorting descending
  // by depot file puts the odd directory first, led by f23.
  DbPipeQuickDb q(new DbPipeShare(have), "HAdfile=d", 100, &e);
  q.Prepare(&e);
  EXPECT_FALSE(q.FromInput());
  Strs byD = Drain(&q, "HAdfile", nullptr, &e);
  ASSERT_EQ(byD.size(), 25u);
  EXPECT_EQ(byD.front(), "//d/odd/f23");
  // Positioning works on the in-memory order, so output starts at the matching depot file.
  q.Position(Have("", "//d/even/f10", 0), &e);
  EXPECT_EQ(Drain(&q, "HAdfile", nullptr, &e).front(), "//d/even/f10");
  have->Position(Have("", "", 0), &e);
  // A limit of 10 is below 25, so the records are taken from the input instead. All 25 still
  // arrive.
  DbPipeQuickDb q2(new DbPipeShare(have), "HAdfile", 10, &e);
  q2.Prepare(&e);
  EXPECT_TRUE(q2.FromInput());
  EXPECT_EQ(Drain(&q2, "HAcfile", nullptr, &e).size(), 25u);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
}

TEST_F(PipeTest, BufferedPipes) {
  Error e;
  const DbRecordDesc* hd = &T("db.have").Current();
  std::vector<DbRecord> v;
  for (int i = 0; i < 250; i++) {
    char c[16];
    // 37 and 250 share no factor, so the 250 names from c1000 to c1249 are all distinct. For i = 1
    // the name is c1037.
    snprintf(c, sizeof c, "c%d", (i * 37) % 250 + 1000);
    v.push_back(Have(c, "", i));
  }
  DbPipeBack1 b1(new DbPipeArray(hd, v));
  Strs got1 = Drain(&b1, "HAcfile", nullptr, &e);
  EXPECT_EQ(got1.size(), 250u);
  // Back1 keeps the input order.
  EXPECT_EQ(got1[1], "c1037");  // input order kept
  DbPipeBack2 b2(new DbPipeArray(hd, v), "HAcfile", &e);
  Strs got2 = Drain(&b2, "HAcfile", nullptr, &e);
  EXPECT_EQ(got2.size(), 250u);
  // Back2 orders its output by HAcfile.
  EXPECT_TRUE(std::is_sorted(got2.begin(), got2.end()));
}

// The debug pipe forwards every operation unchanged and traces each one.
TEST_F(PipeTest, DebugPipeForwardsAndTraces) {
  Error e;
  const DbRecordDesc* hd = &T("db.have").Current();
  std::vector<DbRecord> v = {Have("//ws/a", "//d/a", 1), Have("//ws/b", "//d/b", 2)};
  ::testing::internal::CaptureStderr();
  Strs got;
  {
    // The array is keyed so that it can be positioned. The inner block ends the pipe's life before
    // the capture is read.
    DbPipeDebug d(new DbPipeArray(hd, v, &T("db.have").key), "dbg");
    got = Drain(&d, "HAcfile", "HArev", &e);
    d.Position(Have("//ws/b", "", 0), &e);
    Strs again = Drain(&d, "HAcfile", nullptr, &e);
    EXPECT_EQ(again, (Strs{"//ws/b"}));
    d.Release(&e);
  }
  std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(got, (Strs{"//ws/a#1", "//ws/b#2"}));
  // One line per operation, in order.
  std::vector<std::string> heads;
  // This splits the trace into lines and keeps each line up to and including its first tab, or the
  // whole line when it has no tab.
  for (size_t at = 0; at < trace.size();) {
    size_t nl = trace.find('\n', at);
    std::string line = trace.substr(at, nl - at);
    heads.push_back(line.substr(0, line.find('\t') == std::string::npos ? line.size() : line.find('\t') + 1));
    at = nl + 1;
  }
  EXPECT_EQ(heads, (Strs{"dbg new", "dbg get:\t", "dbg get:\t", "dbg end", "dbg pos:\t", "dbg get:\t",
                         "dbg end", "dbg thru 3/3: release", "dbg thru ret: ok"}))
      << trace;
  // The positioned record's contents also appear in the trace.
  EXPECT_NE(trace.find("//ws/b"), std::string::npos) << trace;
}

TEST_F(PipeTest, MapPipes) {
  Error e;
  DbLockSet ls(&env);
  auto* have = new DbPipeDb(&env, TableIndex("db.have"), &ls);
  std::unique_ptr<DbPipe> owner(have);
  ASSERT_TRUE(ls.Acquire(&e));

  // //ws/f1* and //ws/f2* map into //d/new, and //ws/f21 is then excluded.
  MapTable ws = [] {
    MapTable m;
    m.Insert(StrRef("//ws/f1*"), StrRef("//d/new/f1*"));
    m.Insert(StrRef("//ws/f2*"), StrRef("//d/new/f2*"));
    m.Insert(StrRef("//ws/f21"), StrRef("//d/new/f21"), MapExclude);
    return m;
  }();
  MapTableView byWs(&ws, 0);

  DbPipeMapScan scan(new DbPipeShare(have), &byWs, "HAcfile", &e);
  Strs scanned = Drain(&scan, "HAcfile", nullptr, &e);
  // That is f10 to f19 plus f20 to f24, 15 rows. The scan covers whole regions, so the exclusion
  // does not apply yet.
  EXPECT_EQ(scanned.size(), 15u);  // the regions //ws/f1 and //ws/f2
  EXPECT_EQ(scanned.front(), "//ws/f10");

  have->Position(Have("", "", 0), &e);
  DbPipeMapCheck check(new DbPipeShare(have), &byWs, "HAcfile", &e);
  // The check drops rows outside the map, f00 to f09, and the excluded f21, which leaves 14.
  EXPECT_EQ(Drain(&check, "HAcfile", nullptr, &e).size(), 14u);  // f21 excluded

  have->Position(Have("", "", 0), &e);
  DbPipeMapTrans trans(new DbPipeShare(have), &byWs, "HAcfile", "HAdfile", &e);
  Strs moved = Drain(&trans, "HAdfile", nullptr, &e);
  ASSERT_EQ(moved.size(), 14u);
  // Each client file is translated through the map into the depot field, so //ws/f10 becomes
  // //d/new/f10.
  EXPECT_EQ(moved.front(), "//d/new/f10");

  have->Position(Have("", "", 0), &e);
  DbPipeSwitch sw(new DbPipeShare(have), &byWs, "HAcfile", &e);
  Strs switched = Drain(&sw, "HAcfile", nullptr, &e);
  ASSERT_EQ(switched.size(), 25u);
  EXPECT_EQ(switched[0], "//ws/f00");
  // All 25 rows are kept. Mapped rows have HAcfile replaced by the translation, while //ws/f00 is
  // unmapped and stays as is.
  EXPECT_EQ(switched[10], "//d/new/f10");

  // MapSets: one map per owner, from protections-like rows.
  const DbRecordDesc* vd = &T("db.view").Current();
  auto line = [&](const char* name, int seq, int flag, const char* path) {
    DbRecord r(vd);
    r.SetStr(VIname, name);
    r.SetInt(VIseq, seq);
    r.SetInt(VImapflag, flag);
    r.SetStr(VIvfile, path);
    return r;
  };
  std::vector<DbRecord> lines = {line("alice", 0, 0, "//ws/f0*"), line("alice", 1, 1, "//ws/f05"),
                                 line("bob", 0, 0, "//ws/f24")};
  have->Position(Have("", "", 0), &e);
  // These pipes get no map of their own, and MapSets supplies one per owner.
  auto* s2 = new DbPipeMapScan(new DbPipeShare(have), nullptr, "HAcfile", &e);
  auto* c2 = new DbPipeMapCheck(s2, nullptr, "HAcfile", &e);
  MapTableViewMaker maker;
  DbPipeMapSets sets(new DbPipeArray(vd, lines), "VIname", "VIvfile", "VImapflag", c2, s2, c2,
                     &maker, &e);
  Strs perOwner;
  DbRecord r(sets.Desc());
  while (sets.Get(&r, &e)) perOwner.push_back(std::string(sets.Owner().Text()) + ":" + r.StrAt(0).Text());
  // Alice gets f00 to f09 without f05, which is 9 rows, and Bob gets f24, 10 rows in all. The
  // missing f05 shows that flag 1 removes a path.
  EXPECT_EQ(perOwner.size(), 10u);
  EXPECT_EQ(perOwner.front(), "alice://ws/f00");
  EXPECT_EQ(std::count(perOwner.begin(), perOwner.end(), "alice://ws/f05"), 0);
  EXPECT_EQ(perOwner.back(), "bob://ws/f24");
  EXPECT_FALSE(e.Test()) << e.Text().Text();
}

// Case mode 2 orders names without regard to case but matches them
// exactly: a scanned region holds every case variant of its prefix, and the
// map check then keeps only the exact matches.
TEST(PipeCaseMode, MapScanRegionsFollowTheTableOrder) {
  // The global case mode is saved here and restored after the inner block. This way the
  // environment and directory are closed first.
  int old = StrPtr::CaseMode();
  StrPtr::SetCaseMode(2);
  {
    TestDir root;
    DbEnv env;
    Error e;
    env.Open(StrRef(root.path().c_str()), nullptr, false, &e);
    {
      DbLockSet ls(&env);
      DbTable* t = ls.Request("db.have", DB_WRITE, &e);
      ASSERT_TRUE(ls.Acquire(&e));
      for (const char* c : {"//ws/A1", "//ws/a2", "//ws/A3", "//ws/b1"}) t->Put(Have(c, "//d/x", 1), &e);
      ls.Release(&e);
    }
    MapTable m;
    m.Insert(StrRef("//ws/a..."));
    MapTableView v(&m, 0);
    DbLockSet ls(&env);
    auto* scan = new DbPipeMapScan(new DbPipeDb(&env, TableIndex("db.have"), &ls), &v, "HAcfile", &e);
    DbPipeMapCheck check(scan, &v, "HAcfile", &e);
    ASSERT_TRUE(ls.Acquire(&e));
    Strs got;
    DbRecord r(check.Desc());
    int scanned = 0;
    while (check.Get(&r, &e)) got.push_back(r.StrAt(0).Text());
    // Count reads the rows the scan produced, which were A1, a2 and A3. b1 lies outside the
    // case-insensitive region.
    scanned = (int)scan->Count();
    EXPECT_FALSE(e.Test()) << e.Text().Text();
    EXPECT_EQ(scanned, 3);
    // Of the three rows scanned, only the lowercase //ws/a2 matches //ws/a... exactly.
    EXPECT_EQ(got, (Strs{"//ws/a2"}));
  }
  StrPtr::SetCaseMode(old);
}

}  // namespace
