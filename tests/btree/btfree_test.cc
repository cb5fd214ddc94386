// Tests of the free-space managers: run merging and low-end allocation in
// the free-page tree, the free list, and appending at the end page.
#include <algorithm>
#include <cstring>
#include <functional>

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
  // Stepping back from past the last run visits every run in reverse, from
  // the middle of a leaf and across leaves and levels alike.
  {
    char past[4];
    BTFreeData::Encode(past, last + 1);
    BTree::TreePath path;
    ASSERT_EQ(t.Search(t.AltCtx(), past, 4, &path, &e), 0);
    std::vector<std::pair<uint32_t, uint32_t>> back;
    int r;
    while ((r = t.Retreat(t.AltCtx(), &path, &e)) > 0) {
      StrBuf k, v;
      ASSERT_TRUE(t.ReadEntry(t.AltCtx(), path, &k, &v, &e));
      back.emplace_back(BTFreeData::Decode(k.Text()), BTFreeData::Decode(v.Text()));
    }
    ASSERT_EQ(r, 0) << Str(e.Text());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, runs);
  }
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

// A free-page tree of 200 one-page runs (pages 2, 4, ... 400 free, the odd
// pages in use) with 512-byte pages: a root over a row of leaves.  Each case
// damages a copy of the file on disk, reopens it and runs one manager step;
// the step that meets the damage names itself in the error, above
// "BTree is corrupt!".
class BTFreeDamageTest : public ::testing::Test {
 protected:
  static constexpr int kPage = 512;
  struct Leaf {
    uint32_t pgno;
    uint32_t firstKey, lastKey;
    long firstData, lastData;  // file offsets of the first and last run lengths
  };

  void SetUp() override {
    path_ = dir_.File("db.damage");
    BTree t;
    BTOptions opt;
    opt.pageSize = kPage;
    OpenTree(&t, path_, BT_READWRITE, opt);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    ASSERT_EQ(BTAppendFreeMgr(&t).Allocate(400, &e), 2u);
    for (uint32_t pg = 2; pg <= 401; pg++) {
      BTPage* p = t.Cache()->Fresh(pg, &e);
      BTNode(p->data, kPage).Init(pg, 1, 4);
      t.Cache()->Release(p);
    }
    BTTreeFreeMgr mgr(&t);
    for (uint32_t pg = 2; pg <= 400; pg += 2) ASSERT_TRUE(mgr.Free(pg, 1, &e)) << pg;
    root_ = t.FreeTreeRoot();
    bool missing;
    BTPage* rp = t.Cache()->Get(root_, &missing, &e);
    ASSERT_TRUE(rp);
    BTNode rn(rp->data, kPage);
    ASSERT_TRUE(rn.IsInternal());
    for (int i = 0; i < rn.Count(); i++) {
      BTPage* lp = t.Cache()->Get(rn.Child(i), &missing, &e);
      ASSERT_TRUE(lp);
      BTNode ln(lp->data, kPage);
      ASSERT_TRUE(ln.IsLeaf());  // two levels: root and leaves
      long base = (long)rn.Child(i) * kPage;
      int n = ln.Count();
      leaves_.push_back({rn.Child(i), BTFreeData::Decode(ln.Key(0)),
                         BTFreeData::Decode(ln.Key(n - 1)), base + (ln.Data(0) - lp->data),
                         base + (ln.Data(n - 1) - lp->data)});
      t.Cache()->Release(lp);
    }
    sep1_ = (long)root_ * kPage + (rn.Key(1) - rp->data);
    t.Cache()->Release(rp);
    ASSERT_GE(leaves_.size(), 4u);
    // The managers change pages beneath the tree's own bookkeeping: written
    // out here as a commit would.
    ASSERT_EQ(t.Flush(true, &e), BT_OK) << Str(e.Text());
    ASSERT_TRUE(t.Unlock(&e));
    t.Close(&e);
    ASSERT_FALSE(e.Test()) << Str(e.Text());
    pristine_ = ReadFile(path_);
  }

  // A 32-bit value (native order, as the file holds it) written at an offset.
  using Poke = std::pair<long, uint32_t>;
  // A page whose header names another page.
  static Poke Misnumber(uint32_t pgno) { return {(long)pgno * kPage, pgno + 1000}; }

  // Damages a fresh copy of the file, reopens it for writing and runs the
  // step, which must fail with the step's message.
  void ExpectStepFails(const char* step, std::vector<Poke> damage,
                       const std::function<bool(BTree*, Error*)>& run) {
    SCOPED_TRACE(step);
    std::string bytes = pristine_;
    for (auto [offset, v] : damage) {
      ASSERT_LE(offset + 4, (long)bytes.size());
      std::memcpy(bytes.data() + offset, &v, 4);
    }
    WriteFile(path_, bytes);
    BTree t;
    BTOptions opt;
    opt.pageSize = kPage;
    OpenTree(&t, path_, BT_READWRITE, opt);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e)) << Str(e.Text());
    EXPECT_FALSE(run(&t, &e));
    EXPECT_EQ(Str(e.Text()), std::string(step) + "\nBTree is corrupt!");
    EXPECT_TRUE(t.IsCorrupt());
  }

  TestDir dir_;
  std::string path_;
  std::string pristine_;
  uint32_t root_ = 0;
  long sep1_ = 0;  // file offset of the root's first separator key
  std::vector<Leaf> leaves_;
};

TEST_F(BTFreeDamageTest, EachStepThatMeetsDamageNamesItself) {
  auto allocate = [](int count) {
    return [count](BTree* t, Error* e) { return BTTreeFreeMgr(t).Allocate(count, e) != 0; };
  };
  auto free = [](uint32_t pg) {
    return [pg](BTree* t, Error* e) { return BTTreeFreeMgr(t).Free(pg, 1, e); };
  };
  const Leaf &l0 = leaves_[0], &l1 = leaves_[1], &l2 = leaves_[2];
  // The root itself.
  ExpectStepFails("find for find failed!", {Misnumber(root_)}, allocate(1));
  ExpectStepFails("find for insert failed!", {Misnumber(root_)}, free(3));
  // The second leaf: reached by a search for a run of two pages (there is
  // none before it), as the successor of the page after the first leaf's
  // last run, as the predecessor of the third leaf's first run.
  ExpectStepFails("move next failed!", {Misnumber(l1.pgno)}, allocate(2));
  ExpectStepFails("move next failed!", {Misnumber(l1.pgno)}, free(l0.lastKey + 1));
  ExpectStepFails("move to previous entry on free list failed", {Misnumber(l1.pgno)},
                  [&](BTree* t, Error* e) {
                    // The third leaf's first run is taken and given back: it
                    // goes before everything in that leaf.
                    char k[4];
                    BTFreeData::Encode(k, l2.firstKey);
                    if (t->Remove(t->AltCtx(), k, 4, e) != BT_OK) return false;
                    return BTTreeFreeMgr(t).Free(l2.firstKey, 1, e);
                  });
  // Runs of no pages where a run is read.
  ExpectStepFails("retrieve failed!", {{l0.firstData, 0}}, allocate(1));
  ExpectStepFails("retrieve failed!", {{l0.lastData, 0}}, free(l1.firstKey - 1));
  ExpectStepFails("retrieve next failed!", {{l1.firstData, 0}}, free(l0.lastKey + 1));
  // The second leaf's separator claims every key from page 2 on: the first
  // run is read from the first leaf but cannot be found again to go.
  ExpectStepFails("find for remove failed!", {{sep1_, 2}}, allocate(1));
  // Taking runs from the front empties the first leaf until it is merged
  // with its damaged neighbour.
  ExpectStepFails("delete failed!", {Misnumber(l1.pgno)}, [&](BTree* t, Error* e) {
    for (uint32_t want = 2; want <= l0.lastKey; want += 2)
      if (BTTreeFreeMgr(t).Allocate(1, e) != want) return false;
    return true;
  });
  // The free list's head names a page in use: the first split of a leaf of
  // the growing free tree cannot get a page for its new half.
  ExpectStepFails("insert failed!", {{12, 3}}, [](BTree* t, Error* e) {
    for (int i = 0; i < 400; i++) {
      uint32_t pg = BTAppendFreeMgr(t).Allocate(2, e);
      BTPage* p = pg ? t->Cache()->Fresh(pg, e) : nullptr;
      if (!p) return false;
      BTNode(p->data, kPage).Init(pg, 1, 4);
      t->Cache()->Release(p);
      if (!BTTreeFreeMgr(t).Free(pg + 1, 1, e)) return false;
    }
    return true;
  });
}

}  // namespace

// Overflow chains meet damage: a new chain cannot get its pages from a
// damaged free-page tree, an old one cannot give them back to it, and a
// damaged page of a chain cannot be released; each change fails with the
// chain's diagnostic in the error, above the cause.  A leaf filled in key
// order cannot get the page of its own that the next key starts either.
TEST(BTOverflowDamageTest, ChainsThatCannotBeWrittenOrReleasedSayWhy) {
  constexpr int kPage = 512;
  TestDir d;
  const std::string path = d.File("db.chains");
  BTOptions opt;
  opt.pageSize = kPage;
  {
    BTree t;
    OpenTree(&t, path, BT_READWRITE, opt);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    for (int i = 0; i < 60; i++)
      ASSERT_EQ(t.Put(S("k" + std::to_string(100 + i)), S(std::string(100, 'x')), &e), BT_OK);
    for (int i = 10; i < 60; i++) ASSERT_EQ(t.Delete(S("k" + std::to_string(100 + i)), &e), BT_OK);
    ASSERT_EQ(t.Put(S("big"), S(std::string(2000, 'b')), &e), BT_OK);  // a chain of 5 pages
    ASSERT_TRUE(t.Unlock(&e));
    ASSERT_NE(t.FreeTreeRoot(), 0u);
    t.Close(&e);
    ASSERT_FALSE(e.Test()) << Str(e.Text());
  }
  const std::string pristine = ReadFile(path);
  uint32_t freeRoot, lastChainPage = 0;
  std::memcpy(&freeRoot, pristine.data() + 20, 4);
  for (uint32_t pg = 2; (pg + 1) * kPage <= pristine.size(); pg++) {
    uint32_t flags;
    std::memcpy(&flags, pristine.data() + pg * kPage + 12, 4);
    if (flags == 4) lastChainPage = pg;  // an overflow page in use
  }
  ASSERT_NE(lastChainPage, 0u);
  struct Case {
    const char* want;
    uint32_t misnumbered;
    std::function<BTResult(BTree*, Error*)> change;
  };
  const Case cases[] = {
      {"insert - Unable to write overflow data to disk\nfind for find failed!\nBTree is corrupt!",
       freeRoot, [](BTree* t, Error* e) { return t->Put(S("big2"), S(std::string(2000, 'c')), e); }},
      {"Can't rewrite overflow page\nfind for insert failed!\nBTree is corrupt!", freeRoot,
       [](BTree* t, Error* e) { return t->Delete(S("big"), e); }},
      {"Can't rewrite overflow page\nBTree is corrupt!", lastChainPage,
       [](BTree* t, Error* e) { return t->Delete(S("big"), e); }},
      {"insert - Unable to inorder split\nfind for find failed!\nBTree is corrupt!", freeRoot,
       [](BTree* t, Error* e) {
         for (int i = 0; i < 100; i++) {
           BTResult r = t->Put(S("z" + std::to_string(100 + i)), S("in order"), e);
           if (r != BT_OK) return r;
         }
         return BT_OK;
       }},
  };
  for (const Case& c : cases) {
    std::string bytes = pristine;
    uint32_t wrong = c.misnumbered + 1000;
    std::memcpy(bytes.data() + (size_t)c.misnumbered * kPage, &wrong, 4);
    WriteFile(path, bytes);
    BTree t;
    OpenTree(&t, path, BT_READWRITE, opt);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    EXPECT_EQ(c.change(&t, &e), BT_ERROR) << c.want;
    EXPECT_EQ(Str(e.Text()), c.want);
  }
}
