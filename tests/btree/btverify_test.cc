// Tests of the statistics text, the node dump and verification/repair.
#include <cstring>

#include "bttest_util.h"

namespace {

TEST(BTVerifyTest, StatisticsText) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.stats"));
  Error e;
  StrBuf st;
  t.StatText(&st, false, &e);
  EXPECT_EQ(Str(st),
            "\tinternal+leaf 0+0\n\tpage size 8k end page 0\n"
            "\tgeneration 1 levels 0 fanout 0\n\tmisordered leaves: 0%\n");
  ASSERT_TRUE(t.Lock(true, &e));
  // Ascending keys: leaves are appended in order.
  for (int i = 0; i < 1000; i++) {
    char k[16];
    std::snprintf(k, sizeof k, "%06d", i);
    ASSERT_EQ(t.Put(S(k), S(std::string(60, 'v')), &e), BT_OK);
  }
  ASSERT_TRUE(t.Unlock(&e));
  st.Clear();
  t.StatText(&st, true, &e);
  ASSERT_FALSE(e.Test());
  std::string s = Str(st);
  // 1000 entries of 78 bytes, 104 to a full leaf: keys in order fill each
  // leaf and continue on a new page, so 10 leaves, each at the page after
  // its predecessor.
  EXPECT_EQ(s.rfind("\tinternal+leaf 1+10\n\tpage size 8k end page 11\n"
                    "\tgeneration 2 levels 2 fanout 10\n\tmisordered leaves: 0%\n", 0), 0u) << s;
  EXPECT_NE(s.find("\t            1         9\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n\n\t .... : -1000         0\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t 1000 :  ....         0\n"), std::string::npos) << s;
}

// Two interleaved ascending streams defeat the in-order path: every full
// leaf is split, towards the insertion point, leaving 78 of 104 entries on
// the left.
TEST(BTVerifyTest, SplitLeansTowardsTheInsertionPoint) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.split"));
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  for (int i = 0; i < 500; i++) {
    for (char c : {'a', 'b'}) {
      char k[16];
      std::snprintf(k, sizeof k, "%c%05d", c, i);
      ASSERT_EQ(t.Put(S(k), S(std::string(60, 'v')), &e), BT_OK);
    }
  }
  ASSERT_TRUE(t.Unlock(&e));
  StrBuf st;
  t.StatText(&st, false, &e);
  EXPECT_EQ(Str(st).rfind("\tinternal+leaf 1+13\n", 0), 0u) << Str(st);  // 1000 / 78
  StrBuf dump;
  t.DumpNode(2, &dump, &e);
  EXPECT_EQ(Str(dump).rfind("Leaf Node Page 2 with 78 entries", 0), 0u) << Str(dump);
}

TEST(BTVerifyTest, NodeDump) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.dump"));
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  ASSERT_EQ(t.Put(S("abc"), S("12345"), &e), BT_OK);
  ASSERT_EQ(t.Put(S("big"), S(std::string(9000, 'b')), &e), BT_OK);
  StrBuf out;
  t.DumpNode(1, &out, &e);
  EXPECT_EQ(Str(out),
            "Leaf Node Page 1 with 2 entries (8128 bytes free):\n"
            "hdr: pgno 1 treeid 1 nextpg 0 flags 2 lower 24 upper 8152\n"
            " 0: index 8172 flags 0 key size 3 data size 5\n"
            " 1: index 8152 flags 1 key size 3 data size 8 chain 2 datasize 9000\n");
  out.Clear();
  t.DumpNode(2, &out, &e);
  EXPECT_EQ(Str(out).rfind("Overflow Node Page 2 with 0 entries", 0), 0u) << Str(out);
  EXPECT_NE(Str(out).find("nextpg 3 flags 4 "), std::string::npos) << Str(out);
  ASSERT_TRUE(t.Unlock(&e));
}

TEST(BTVerifyTest, RepairAddsLostPagesToTheFreeList) {
  TestDir d;
  std::string path = d.File("db.lost");
  {
    BTree t;
    OpenTree(&t, path);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    ASSERT_EQ(t.Put(S("k"), S("v"), &e), BT_OK);
    ASSERT_TRUE(t.Unlock(&e));
  }
  // Two pages past the recorded end that nothing refers to.
  auto b = ReadFile(path);
  uint32_t end;
  std::memcpy(&end, b.data() + 16, 4);
  size_t ps = 8192;
  uint32_t n = (uint32_t)(b.size() / ps);
  b.resize(b.size() + 2 * ps, 0);
  for (uint32_t pg = n; pg < n + 2; pg++) {
    std::memcpy(b.data() + pg * ps, &pg, 4);
    uint32_t flags = 2;
    std::memcpy(b.data() + pg * ps + 12, &flags, 4);
  }
  uint32_t newEnd = n + 1;
  std::memcpy(b.data() + 16, &newEnd, 4);
  WriteFile(path, b);

  BTree t;
  OpenTree(&t, path);
  Error e;
  StrBuf rep;
  BTVerifyResult r = t.Verify(false, &rep, &e);
  EXPECT_EQ(r.missing, 2);
  EXPECT_NE(Str(rep).find("not visited page " + std::to_string(n) + " flags 0x2 num on page " +
                          std::to_string(n) + "\n"),
            std::string::npos)
      << Str(rep);
  EXPECT_NE(Str(rep).find("Problems Summary:\npages which are not connect to tree or freelist\n"),
            std::string::npos)
      << Str(rep);
  rep.Clear();
  EXPECT_EQ(t.Verify(true, &rep, &e).repaired, 0);  // repair needs the write lock
  e.Clear();
  ASSERT_TRUE(t.Lock(true, &e));
  rep.Clear();
  r = t.Verify(true, &rep, &e);
  EXPECT_EQ(r.repaired, 2);
  EXPECT_NE(Str(rep).find("REPAIR: adding page " + std::to_string(n) + " to free list\n"),
            std::string::npos);
  ASSERT_TRUE(t.Unlock(&e));
  std::string clean = VerifyClean(&t);
  EXPECT_NE(clean.find("free: 2\t"), std::string::npos) << clean;
}

// A zeroed page is named by the kind the tree needs at its place, a leaf
// or (in a three-level tree of long keys) an internal page.
TEST(BTVerifyTest, ZeroedPageNamedByTheKindExpected) {
  struct Case {
    int keys;
    int keySize;
    uint32_t kind;  // node flags of the page to zero: 1 internal, 2 leaf
    const char* name;
  };
  for (const Case& c : {Case{1000, 6, 2, "leaf"}, Case{600, 2000, 1, "internal"}}) {
    SCOPED_TRACE(c.name);
    TestDir d;
    std::string path = d.File("db.zero");
    {
      BTree t;
      OpenTree(&t, path);
      Error e;
      ASSERT_TRUE(t.Lock(true, &e));
      for (int i = 0; i < c.keys; i++) {
        char k[16];
        std::snprintf(k, sizeof k, "%06d", i);
        std::string key = k;
        key.resize((size_t)c.keySize, 'k');
        ASSERT_EQ(t.Put(S(key), S(std::string(60, 'v')), &e), BT_OK);
      }
      ASSERT_TRUE(t.Unlock(&e));
    }
    auto b = ReadFile(path);
    const size_t ps = 8192;
    uint32_t victim = 0;
    for (uint32_t pg = 2; !victim && (pg + 1) * ps <= b.size(); pg++) {
      uint32_t flags;
      std::memcpy(&flags, b.data() + pg * ps + 12, 4);
      if (flags == c.kind) victim = pg;
    }
    ASSERT_NE(victim, 0u);
    std::memset(b.data() + victim * ps, 0, ps);
    WriteFile(path, b);
    BTree t;
    OpenTree(&t, path);
    Error e;
    StrBuf rep;
    t.Verify(false, &rep, &e);
    std::string want = std::string(c.name) + " page " + std::to_string(victim) +
                       " in tree has corrupt header\n";
    EXPECT_NE(Str(rep).find(want), std::string::npos) << Str(rep);
  }
}

}  // namespace
