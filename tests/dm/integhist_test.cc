// Integration history: the pairs submit writes, the credit each how gives
// (directly and through an intermediate branch), and the merge base by
// shortest history path on a criss-cross history.
#include <climits>

#include "dm/dmrow.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dminteghist.h"
#include "dmtestutil.h"

namespace {

class IntegHist : public DmTest {
 protected:
  // One submitted integration: source revisions (sf, ef] into target
  // revision `to` (following to-1).
  void Integ(const char* target, int to, const char* source, int sf, int ef, int how) {
    Error e;
    DbLockSet ls(&env_);
    DbTable* integed = ls.Request("db.integed", DB_WRITE, &e);
    DbTable* resolve = ls.Request("db.resolve", DB_READ, &e);
    ASSERT_TRUE(ls.Acquire(&e)) << e.Text().Text();
    DbRecord p(&resolve->Desc());
    p.SetStr(RStfile, "//ws/x");
    p.SetStr(RSffile, source);
    p.SetInt(RSsfrev, sf);
    p.SetInt(RSefrev, ef);
    p.SetInt(RSstrev, to - 1);
    p.SetInt(RSetrev, to - 1);
    p.SetInt(RShow, how);
    DmIntegedPair(integed, p, StrRef(target), to, 1, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  template <typename F>
  void WithHistory(F f) {
    Error e;
    DbLockSet ls(&env_);
    DbTable* integed = ls.Request("db.integed", DB_READ, &e);
    ASSERT_TRUE(ls.Acquire(&e)) << e.Text().Text();
    DmIntegHistory h(integed);
    f(h, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  static std::string Revs(const DmRevSet& s, int max) {
    std::string out;
    for (int i = 1; i <= max; i++)
      if (s.Has(i)) out += std::to_string(i) + " ";
    return out;
  }
};

TEST_F(IntegHist, PairsAreKeyedByBothFiles) {
  Integ("//d/rel/a", 2, "//d/main/a", 1, 3, DM_HOW_MERGE_FROM);
  WithHistory([&](DmIntegHistory& h, Error* e) {
    const auto& t = h.RowsOf(StrRef("//d/rel/a"), e);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(std::string(t[0].other.Text()), "//d/main/a");
    EXPECT_EQ(t[0].how, DM_HOW_MERGE_FROM);
    EXPECT_EQ(t[0].sf, 1);
    EXPECT_EQ(t[0].ef, 3);
    EXPECT_EQ(t[0].st, 1);
    EXPECT_EQ(t[0].et, 2);
    const auto& s = h.RowsOf(StrRef("//d/main/a"), e);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::string(s[0].other.Text()), "//d/rel/a");
    EXPECT_EQ(s[0].how, DM_HOW_MERGE_INTO);
    EXPECT_EQ(s[0].sf, 1);
    EXPECT_EQ(s[0].ef, 2);
    EXPECT_EQ(s[0].st, 1);
    EXPECT_EQ(s[0].et, 3);
  });
  EXPECT_EQ(std::string(DmIntegRevRange(1, 3).Text()), "#2,#3");
  EXPECT_EQ(std::string(DmIntegRevRange(2, 3).Text()), "#3");
}

// The credit of every how, seen from the target of the recorded
// integration and from its source.
TEST_F(IntegHist, CreditByHow) {
  struct Case {
    int how;
    const char* intoTarget;  // source revisions credited to the target
    const char* backToSource;  // target revisions credited to the source
  } cases[] = {
      {DM_HOW_MERGE_FROM, "3 4 ", "2 "},
      {DM_HOW_BRANCH_FROM, "1 2 3 4 ", "1 2 "},
      {DM_HOW_COPY_FROM, "1 2 3 4 ", "1 2 "},
      {DM_HOW_IGNORED, "3 4 ", ""},
      {DM_HOW_DELETE_FROM, "3 4 ", "2 "},
      {DM_HOW_EDIT_FROM, "3 4 ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DmIntegHowName(c.how));
    std::string t = std::string("//d/t") + std::to_string(c.how);
    std::string s = std::string("//d/s") + std::to_string(c.how);
    Integ(t.c_str(), 2, s.c_str(), 2, 4, c.how);
    WithHistory([&](DmIntegHistory& h, Error* e) {
      EXPECT_EQ(Revs(h.Credit(StrRef(s.c_str()), StrRef(t.c_str()), false, e), 6), c.intoTarget);
      EXPECT_EQ(Revs(h.Credit(StrRef(t.c_str()), StrRef(s.c_str()), false, e), 6), c.backToSource);
    });
  }
}

// main -> dev -> rel: main's revisions reach rel through dev, except with
// -1 (direct only).
TEST_F(IntegHist, CreditThroughAnIntermediateBranch) {
  Integ("//d/dev/a", 1, "//d/main/a", 0, 1, DM_HOW_BRANCH_FROM);
  Integ("//d/dev/a", 2, "//d/main/a", 1, 3, DM_HOW_MERGE_FROM);
  Integ("//d/rel/a", 1, "//d/dev/a", 0, 2, DM_HOW_BRANCH_FROM);
  WithHistory([&](DmIntegHistory& h, Error* e) {
    EXPECT_EQ(Revs(h.Credit(StrRef("//d/main/a"), StrRef("//d/rel/a"), false, e), 5), "1 2 3 ");
    EXPECT_EQ(Revs(h.Credit(StrRef("//d/main/a"), StrRef("//d/rel/a"), true, e), 5), "");
  });
}

// A criss-cross: dev branched from main#1; both edited (main#2, dev#2);
// main#2 merged into dev#3; dev edited again (dev#4).  Merging dev#4 back
// into main#2: the branch point main#1 is a common ancestor, but main#2
// (one integration from theirs, none from yours) is closer and is the
// base, so main's own change is not merged in a second time.
TEST_F(IntegHist, CrissCrossTakesTheShortestPath) {
  Integ("//d/dev/a", 1, "//d/main/a", 0, 1, DM_HOW_BRANCH_FROM);
  Integ("//d/dev/a", 3, "//d/main/a", 1, 2, DM_HOW_MERGE_FROM);
  WithHistory([&](DmIntegHistory& h, Error* e) {
    DmIntegBase b = h.Base(StrRef("//d/dev/a"), 4, StrRef("//d/main/a"), 2, e);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(std::string(b.file.Text()), "//d/main/a");
    EXPECT_EQ(b.rev, 2);
    EXPECT_EQ(b.score, 1);
    // Before the merge, theirs (dev#2) and yours meet at the branch point.
    DmIntegBase early = h.Base(StrRef("//d/dev/a"), 2, StrRef("//d/main/a"), 2, e);
    ASSERT_TRUE(early.found);
    EXPECT_EQ(std::string(early.file.Text()), "//d/main/a");
    EXPECT_EQ(early.rev, 1);
    // Unrelated files have none.
    EXPECT_FALSE(h.Base(StrRef("//d/other"), 1, StrRef("//d/main/a"), 2, e).found);
  });
  // dev#2 merged into main#3 as well: dev#2 and main#2 are both one step
  // away; on a tie the first found (theirs' own line) is taken.
  Integ("//d/main/a", 3, "//d/dev/a", 1, 2, DM_HOW_MERGE_FROM);
  WithHistory([&](DmIntegHistory& h, Error* e) {
    DmIntegBase b = h.Base(StrRef("//d/dev/a"), 4, StrRef("//d/main/a"), 3, e);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(std::string(b.file.Text()), "//d/dev/a");
    EXPECT_EQ(b.rev, 2);
    EXPECT_EQ(b.score, 1);
  });
}

}  // namespace
