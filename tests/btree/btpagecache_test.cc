// Tests of the page cache: the budget, least-recently-used reuse (writing
// dirty pages first, their originals saved in one go), pinned pages,
// buffers beyond the budget, and reset.
#include <fcntl.h>

#include <cstring>

#include "bttest_util.h"
#include "btree/btpagecache.h"

namespace {

class BTPageCacheTest : public ::testing::Test {
 protected:
  static constexpr int kPs = 512;
  void SetUp() override {
    Error e;
    ASSERT_TRUE(file_.Open(S(dir_.File("pages")), true, &e));
    // Pages 0..19, each filled with its own number.
    std::vector<char> page(kPs);
    for (uint32_t pg = 0; pg < 20; pg++) {
      std::memset(page.data(), (int)pg, kPs);
      ASSERT_TRUE(file_.WriteAt(page.data(), kPs, (off_t)pg * kPs, &e));
    }
  }
  char FirstByteOnDisk(uint32_t pg) {
    char c = 0;
    Error e;
    file_.ReadAt(&c, 1, (off_t)pg * kPs, &e);
    return c;
  }
  TestDir dir_;
  BlockFile file_;
};

TEST_F(BTPageCacheTest, BudgetLruAndPins) {
  BTPageCache cache(&file_, kPs, 8 * kPs);  // eight buffers
  Error e;
  bool missing;
  for (uint32_t pg = 0; pg < 8; pg++) {
    BTPage* p = cache.Get(pg, &missing, &e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data[0], (char)pg);
    if (pg == 1) {
      p->data[0] = 'X';
      cache.MarkDirty(p);
    }
    if (pg != 0) cache.Release(p);  // page 0 stays pinned
  }
  EXPECT_EQ(cache.PagesIn(), 8);
  EXPECT_EQ(cache.PagesCached(), 8);
  // A hit moves page 2 to the recently used end.
  BTPage* p2 = cache.Get(2, &missing, &e);
  cache.Release(p2);
  EXPECT_EQ(cache.PagesIn(), 8);
  // Next misses reuse 1 (written first: it is dirty), then 3; 0 is pinned
  // and 2 was used recently.
  cache.Release(cache.Get(10, &missing, &e));
  EXPECT_EQ(FirstByteOnDisk(1), 'X');
  EXPECT_EQ(cache.PagesOut(), 1);
  cache.Release(cache.Get(11, &missing, &e));
  EXPECT_EQ(cache.PagesCached(), 8);
  long in = cache.PagesIn();
  cache.Release(cache.Get(2, &missing, &e));
  cache.Release(cache.Get(0, &missing, &e));
  EXPECT_EQ(cache.PagesIn(), in);  // still cached
  cache.Release(cache.Get(3, &missing, &e));
  EXPECT_EQ(cache.PagesIn(), in + 1);  // was reused, read again
  // Past the end of the file: missing, no error.
  EXPECT_EQ(cache.Get(20, &missing, &e), nullptr);
  EXPECT_TRUE(missing);
  EXPECT_FALSE(e.Test());
  cache.Release(cache.Get(0, &missing, &e));  // unpin page 0 fully
}

TEST_F(BTPageCacheTest, AllPinnedGrowsBeyondBudgetUntilReset) {
  BTPageCache cache(&file_, kPs, 8 * kPs);
  Error e;
  bool missing;
  std::vector<BTPage*> pinned;
  for (uint32_t pg = 0; pg < 12; pg++) pinned.push_back(cache.Get(pg, &missing, &e));
  EXPECT_EQ(cache.PagesCached(), 12);
  for (uint32_t pg = 0; pg < 12; pg++) EXPECT_EQ(pinned[pg]->data[5], (char)pg);
  BTPage* f = cache.Fresh(19, &e);
  std::memset(f->data, 'F', kPs);
  for (BTPage* p : pinned) cache.Release(p);
  cache.Release(f);
  ASSERT_EQ(cache.Flush(&e), 1);
  EXPECT_EQ(FirstByteOnDisk(19), 'F');
  cache.Reset();
  EXPECT_EQ(cache.PagesCached(), 0);
  long in = cache.PagesIn();
  cache.Release(cache.Get(4, &missing, &e));
  EXPECT_EQ(cache.PagesIn(), in + 1);
}

// Records what the cache announces before it writes.
class CountingGuard : public BTWriteGuard {
 public:
  bool BeforeWrite(uint32_t pgno, Error*) override {
    single.push_back(pgno);
    return true;
  }
  bool BeforeWriteAll(const std::vector<uint32_t>& pgnos, Error*) override {
    batches.push_back(pgnos);
    return true;
  }
  std::vector<uint32_t> single;
  std::vector<std::vector<uint32_t>> batches;
};

// A cache full of dirty pages that must make room writes every unpinned
// dirty page at once, announced as one batch (one save of originals), and
// keeps them cached; a pinned one is left alone.  Without the batch each
// miss paid a save of its own.
TEST_F(BTPageCacheTest, DirtyEvictionWritesUnpinnedPagesAsOneBatch) {
  BTPageCache cache(&file_, kPs, 8 * kPs);
  CountingGuard guard;
  cache.SetGuard(&guard);
  Error e;
  bool missing;
  BTPage* pinned = nullptr;
  for (uint32_t pg = 0; pg < 8; pg++) {
    BTPage* p = cache.Get(pg, &missing, &e);
    ASSERT_TRUE(p);
    p->data[0] = (char)('a' + pg);
    cache.MarkDirty(p);
    if (pg == 3) pinned = p;
    else cache.Release(p);
  }
  for (uint32_t pg = 8; pg < 15; pg++) cache.Release(cache.Get(pg, &missing, &e));
  ASSERT_FALSE(e.Test());
  ASSERT_EQ(guard.batches.size(), 1u);
  EXPECT_EQ(guard.batches[0], (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 7}));
  EXPECT_EQ(cache.PagesOut(), 7);
  for (uint32_t pg : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(FirstByteOnDisk(pg), (char)('a' + pg));
  EXPECT_EQ(FirstByteOnDisk(3), (char)3);
  EXPECT_TRUE(pinned->dirty);
  cache.Release(pinned);
  ASSERT_EQ(cache.Flush(&e), 1);
  EXPECT_EQ(FirstByteOnDisk(3), 'd');
}

}  // namespace
