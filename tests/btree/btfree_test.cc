// Tests of the free-space managers: run merging and low-end allocation in
// the free-page tree, the free list, and appending at the end page.
#include "bttest_util.h"
#include "btree/btfree.h"
#include "btree/btnode.h"

namespace {

// The runs in the free-page tree as (last page, length).
std::vector<std::pair<uint32_t, uint32_t>> Runs(BTree* t) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  BTree::TreePath path;
  Error e;
  int r = t->First(t->AltCtx(), &path, &e);
  while (r > 0) {
    StrBuf k, d;
    EXPECT_TRUE(t->ReadEntry(t->AltCtx(), path, &k, &d, &e));
    runs.emplace_back(BTFreeData::Decode(k.Text()), BTFreeData::Decode(d.Text()));
    r = t->Advance(t->AltCtx(), &path, &e) ? 1 : 0;
  }
  EXPECT_FALSE(e.Test()) << Str(e.Text());
  return runs;
}

class BTFreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenTree(&t_, dir_.File("db.free"));
    ASSERT_TRUE(t_.Lock(true, &e_));
    // Pages 2..20 exist and are in use (as far as the managers know).
    BTAppendFreeMgr app(&t_);
    ASSERT_EQ(app.Allocate(19, &e_), 2u);
    ASSERT_EQ(t_.EndPage(), 20u);
    for (uint32_t pg = 2; pg <= 20; pg++) {
      BTPage* p = t_.Cache()->Fresh(pg, &e_);
      BTNode(p->data, t_.PageSize()).Init(pg, 1, 4);
      t_.Cache()->Release(p);
    }
  }
  TestDir dir_;
  BTree t_;
  Error e_;
};

TEST_F(BTFreeTest, RunsMergeAndAllocateFromTheLowEnd) {
  BTTreeFreeMgr mgr(&t_);
  EXPECT_EQ(mgr.Allocate(1, &e_), 0u);  // nothing free yet
  ASSERT_TRUE(mgr.Free(10, 3, &e_));
  ASSERT_TRUE(mgr.Free(13, 1, &e_));
  using Runs_t = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Runs(&t_), (Runs_t{{13, 4}}));  // one run 10-13 keyed by 13
  ASSERT_TRUE(mgr.Free(5, 2, &e_));
  ASSERT_TRUE(mgr.Free(8, 1, &e_));
  EXPECT_EQ(Runs(&t_), (Runs_t{{6, 2}, {8, 1}, {13, 4}}));
  ASSERT_TRUE(mgr.Free(7, 1, &e_));  // joins both neighbours
  ASSERT_TRUE(mgr.Free(9, 1, &e_));
  EXPECT_EQ(Runs(&t_), (Runs_t{{13, 9}}));
  EXPECT_EQ(mgr.Allocate(10, &e_), 0u);  // no run that long
  EXPECT_EQ(mgr.Allocate(1, &e_), 5u);
  EXPECT_EQ(mgr.Allocate(3, &e_), 6u);
  EXPECT_EQ(Runs(&t_), (Runs_t{{13, 5}}));
  EXPECT_EQ(mgr.Allocate(5, &e_), 9u);
  EXPECT_TRUE(Runs(&t_).empty());
  // Released pages carry the released flag.
  bool missing;
  BTPage* p = t_.Cache()->Get(12, &missing, &e_);
  ASSERT_TRUE(p);
  EXPECT_TRUE(BTNode(p->data, t_.PageSize()).IsFreed());
  t_.Cache()->Release(p);
  // Freeing a page twice is damage, not a second run.
  ASSERT_TRUE(mgr.Free(15, 1, &e_));
  EXPECT_FALSE(mgr.Free(15, 1, &e_));
  EXPECT_EQ(Str(e_.Text()), "BTree is corrupt!");
}

TEST_F(BTFreeTest, ListIsLastInFirstOutAndAppendExtends) {
  BTListFreeMgr list(&t_);
  EXPECT_EQ(list.Allocate(1, &e_), 0u);
  ASSERT_TRUE(list.Free(4, 1, &e_));
  ASSERT_TRUE(list.Free(7, 1, &e_));
  EXPECT_EQ(t_.FreeListHead(), 7u);
  EXPECT_EQ(list.Allocate(1, &e_), 7u);
  EXPECT_EQ(list.Allocate(1, &e_), 4u);
  EXPECT_EQ(list.Allocate(1, &e_), 0u);
  EXPECT_EQ(t_.FreeListHead(), 0u);
  BTAppendFreeMgr app(&t_);
  EXPECT_EQ(app.Allocate(1, &e_), 21u);
  EXPECT_EQ(t_.EndPage(), 21u);
  EXPECT_FALSE(e_.Test()) << Str(e_.Text());
}

// Many separate runs make the free-page tree itself split into several
// levels (its pages come from the list and the end of the file); freeing
// the gaps merges everything into one run and the tree shrinks again.
TEST(BTFreeTreeTest, ManyRunsSplitAndMergeTheFreeTree) {
  TestDir d;
  BTree t;
  BTOptions opt;
  opt.pageSize = 512;
  OpenTree(&t, d.File("db.runs"), BT_READWRITE, opt);
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  const uint32_t last = 801;
  ASSERT_EQ(BTAppendFreeMgr(&t).Allocate((int)last - 1, &e), 2u);
  for (uint32_t pg = 2; pg <= last; pg++) {
    BTPage* p = t.Cache()->Fresh(pg, &e);
    BTNode(p->data, t.PageSize()).Init(pg, 1, 4);
    t.Cache()->Release(p);
  }
  BTTreeFreeMgr mgr(&t);
  for (uint32_t pg = 2; pg <= last; pg += 2) ASSERT_TRUE(mgr.Free(pg, 1, &e)) << pg;
  auto runs = Runs(&t);
  ASSERT_EQ(runs.size(), 400u);
  EXPECT_EQ(runs.front(), std::make_pair(2u, 1u));
  StrBuf dump;
  t.DumpNode(t.FreeTreeRoot(), &dump, &e);
  EXPECT_EQ(Str(dump).rfind("Internal Node Page", 0), 0u) << Str(dump);
  for (uint32_t pg = 3; pg <= last; pg += 2) ASSERT_TRUE(mgr.Free(pg, 1, &e)) << pg;
  runs = Runs(&t);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::make_pair(last, last - 1));
  dump.Clear();
  t.DumpNode(t.FreeTreeRoot(), &dump, &e);
  EXPECT_EQ(Str(dump).rfind("Leaf Node Page", 0), 0u) << Str(dump);
  EXPECT_NE(t.FreeListHead(), 0u);  // the free tree's own released pages
  VerifyClean(&t);  // every page is in a run, in the free tree or listed
  // Allocation now comes from the run's low end, one page at a time.
  EXPECT_EQ(mgr.Allocate(1, &e), 2u);
  EXPECT_EQ(mgr.Allocate(1, &e), 3u);
  ASSERT_FALSE(e.Test()) << Str(e.Text());
  ASSERT_TRUE(t.Unlock(&e));
}

// Pages freed by the main tree are reused before the file grows.
TEST(BTFreeReuseTest, DeletedSpaceIsReused) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.reuse"));
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  for (int i = 0; i < 2000; i++)
    ASSERT_EQ(t.Put(S("k" + std::to_string(i)), S(std::string(200, 'x')), &e), BT_OK);
  uint32_t end = t.EndPage();
  for (int i = 0; i < 2000; i++) ASSERT_EQ(t.Delete(S("k" + std::to_string(i)), &e), BT_OK);
  for (int i = 0; i < 2000; i++)
    ASSERT_EQ(t.Put(S("j" + std::to_string(i)), S(std::string(200, 'y')), &e), BT_OK);
  EXPECT_LE(t.EndPage(), end + 2);
  VerifyClean(&t);
  ASSERT_TRUE(t.Unlock(&e));
}

}  // namespace
