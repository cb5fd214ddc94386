// Tests of the B-tree file: put/get/delete results, entry limits and
// overflow rules, the header format, byte order, upgrades, locks between
// processes, damaged files and failing writes, and a randomized comparison
// against std::map with the structure verified after every batch.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "bttest_util.h"
#include "btree/btformat.h"
#include "btree/btnode.h"
#include "sys/filelock.h"
#include "sys/syscalls.h"

namespace {

TEST(BTreeTest, PutGetReplaceDelete) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.test"));
  Error e;
  StrBuf data;
  EXPECT_EQ(t.Put(S("a"), S("1"), &e), BT_NOLOCK);  // needs the write lock
  ASSERT_TRUE(t.Lock(true, &e));
  EXPECT_EQ(t.Get(S("a"), &data, &e), BT_NOTFOUND);
  EXPECT_EQ(t.Put(S("a"), S("1"), &e), BT_OK);
  EXPECT_EQ(t.Put(S("b"), S("2"), &e), BT_OK);
  EXPECT_EQ(t.Put(S("a"), S("one"), &e), BT_REPLACED);
  EXPECT_EQ(t.Get(S("a"), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), "one");
  EXPECT_EQ(t.Delete(S("a"), &e), BT_OK);
  EXPECT_EQ(t.Delete(S("a"), &e), BT_NOTFOUND);
  EXPECT_EQ(t.Get(S("a"), &data, &e), BT_NOTFOUND);
  EXPECT_EQ(t.Put(S(""), S("empty key"), &e), BT_OK);
  EXPECT_EQ(t.Get(S(""), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), "empty key");
  EXPECT_TRUE(t.Unlock(&e));
  EXPECT_FALSE(e.Test()) << Str(e.Text());
  t.Close(&e);

  BTree r;
  OpenTree(&r, d.File("db.test"), BT_READ);
  ASSERT_TRUE(r.Lock(false, &e));
  EXPECT_EQ(r.Get(S("b"), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), "2");
  EXPECT_EQ(r.Put(S("c"), S("3"), &e), BT_ERROR);  // a reader never writes
  r.Unlock(&e);
}


// Random keys of varied length, data from empty to several pages (overflow
// chains), deletes in bursts so that nodes merge; after every batch the
// structure is verified and the whole content compared with std::map.  A
// small page size makes the tree deep and the free space busy.
TEST(BTreeTest, RandomizedAgainstMap) {
  TestDir d;
  for (int pageSize : {1024, 8192}) {
    SCOPED_TRACE(pageSize);
    std::string path = d.File("db.rand" + std::to_string(pageSize));
    BTree t;
    BTOptions opt;
    opt.pageSize = pageSize;
    opt.cacheBudget = 16 * pageSize;  // small: pages are evicted and re-read
    OpenTree(&t, path, BT_READWRITE, opt);
    std::mt19937 rng(12345 + pageSize);
    std::map<std::string, std::string> model;
    auto randKey = [&] {
      int n = (int)(rng() % 40);
      std::string k = "k" + std::to_string(rng() % 3000);
      k.append((size_t)n, (char)('a' + rng() % 26));
      return k;
    };
    auto randData = [&] {
      int kind = (int)(rng() % 10);
      size_t n = kind < 6 ? rng() % 40 : kind < 9 ? rng() % 600 : rng() % (3 * pageSize);
      std::string v(n, '\0');
      for (auto& ch : v) ch = (char)(rng() & 0xff);
      return v;
    };
    Error e;
    int next = 0;  // ascending keys, loaded like a restore would
    for (int batch = 0; batch < 24; batch++) {
      ASSERT_TRUE(t.Lock(true, &e));
      bool deleting = batch % 4 == 3;
      bool ascending = batch % 4 == 1;
      for (int i = 0; i < 400; i++) {
        std::string k = randKey();
        if (ascending) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "s%07d", next++);
          k = buf;
        }
        if (deleting || (!ascending && rng() % 5 == 0)) {
          auto it = model.lower_bound(k);
          if (it != model.end()) k = it->first;
          int want = model.count(k) ? BT_OK : BT_NOTFOUND;
          ASSERT_EQ(t.Delete(S(k), &e), want) << Str(e.Text());
          model.erase(k);
        } else {
          std::string v = randData();
          int want = model.count(k) ? BT_REPLACED : BT_OK;
          ASSERT_EQ(t.Put(S(k), S(v), &e), want) << Str(e.Text());
          model[k] = v;
        }
      }
      VerifyClean(&t);
      auto all = ScanAll(&t);
      ASSERT_EQ(all.size(), model.size());
      size_t at = 0;
      for (auto& kv : model) {
        ASSERT_EQ(all[at].first, kv.first);
        ASSERT_EQ(all[at].second, kv.second) << kv.first;
        at++;
      }
      for (int i = 0; i < 50; i++) {
        std::string k = randKey();
        StrBuf data;
        int r = t.Get(S(k), &data, &e);
        auto it = model.find(k);
        ASSERT_EQ(r, it == model.end() ? BT_NOTFOUND : BT_OK);
        if (it != model.end()) {
          ASSERT_EQ(Str(data), it->second);
        }
      }
      ASSERT_TRUE(t.Unlock(&e)) << Str(e.Text());
    }
    // Empty it completely: the tree shrinks back to a root leaf and every
    // other page is accounted for as free.
    ASSERT_TRUE(t.Lock(true, &e));
    for (auto& kv : model) ASSERT_EQ(t.Delete(S(kv.first), &e), BT_OK);
    std::string rep = VerifyClean(&t);
    EXPECT_NE(rep.find("items: 0\t"), std::string::npos) << rep;
    EXPECT_NE(rep.find("missing pages: 0\t"), std::string::npos) << rep;
    ASSERT_TRUE(t.Unlock(&e));
    t.Close(&e);
    ASSERT_FALSE(e.Test()) << Str(e.Text());
  }
}


// Keys of every size up to the largest the page takes (a few bytes to
// thousands: two long names in one key), any mix of puts and deletes.
// Long keys leave room for only a couple of entries per node, so splits
// and merges make nodes with one child; whatever the mix, the verifier
// must find every node valid after each batch, the content must equal a
// std::map, and emptying the tree must leave a lone root leaf.
TEST(BTreeTest, KeysOfEverySizeKeepEveryNodeValid) {
  TestDir d;
  for (int pageSize : {1024, 8192}) {
    SCOPED_TRACE(pageSize);
    std::string path = d.File("db.long" + std::to_string(pageSize));
    BTree t;
    BTOptions opt;
    opt.pageSize = pageSize;
    opt.cacheBudget = 16 * pageSize;
    OpenTree(&t, path, BT_READWRITE, opt);
    const int maxKey = t.MaxKeySize();
    std::mt19937 rng(777 + pageSize);
    std::map<std::string, std::string> model;
    auto randKey = [&] {
      int shape = (int)(rng() % 4);
      size_t n = shape == 0 ? rng() % 16
                 : shape == 1 ? (size_t)maxKey - rng() % 8     // at the limit
                              : rng() % (size_t)(maxKey + 1);  // anywhere
      std::string k = std::to_string(rng() % 200);  // at most 3 bytes
      if (k.size() < n) k.resize(n, 'x');
      return k;
    };
    auto randData = [&] {
      size_t n = rng() % 4 == 0 ? rng() % (2 * (size_t)pageSize) : rng() % 30;
      return std::string(n, (char)('a' + rng() % 26));
    };
    Error e;
    for (int batch = 0; batch < 30; batch++) {
      ASSERT_TRUE(t.Lock(true, &e));
      // Batches lean to growing, then to shrinking, then mixed.
      int delPercent = batch % 3 == 0 ? 20 : batch % 3 == 1 ? 80 : 50;
      for (int i = 0; i < 150; i++) {
        std::string k = randKey();
        if ((int)(rng() % 100) < delPercent && !model.empty()) {
          auto it = model.lower_bound(k);
          if (it == model.end()) it = model.begin();
          if (rng() % 4) k = it->first;
          int want = model.count(k) ? BT_OK : BT_NOTFOUND;
          ASSERT_EQ(t.Delete(S(k), &e), want) << Str(e.Text());
          model.erase(k);
        } else {
          std::string v = randData();
          int want = model.count(k) ? BT_REPLACED : BT_OK;
          ASSERT_EQ(t.Put(S(k), S(v), &e), want) << k.size() << " " << Str(e.Text());
          model[k] = v;
        }
      }
      std::string rep = VerifyClean(&t);
      if (HasFailure()) return;
      auto all = ScanAll(&t);
      ASSERT_EQ(all.size(), model.size());
      size_t at = 0;
      for (auto& kv : model) {
        ASSERT_EQ(all[at].first, kv.first);
        ASSERT_EQ(all[at].second, kv.second);
        at++;
      }
      ASSERT_TRUE(t.Unlock(&e)) << Str(e.Text());
    }
    ASSERT_TRUE(t.Lock(true, &e));
    while (!model.empty()) {
      // Delete from both ends and the middle, verifying as the tree shrinks.
      auto it = model.begin();
      std::advance(it, (long)(rng() % model.size()));
      ASSERT_EQ(t.Delete(S(it->first), &e), BT_OK);
      model.erase(it);
      if (model.size() % 25 == 0) {
        VerifyClean(&t);
        if (HasFailure()) return;
      }
    }
    std::string rep = VerifyClean(&t);
    EXPECT_NE(rep.find("leafs: 1\tinternal: 0\t"), std::string::npos) << rep;
    ASSERT_TRUE(t.Unlock(&e));
    t.Close(&e);
  }
}

uint32_t Word(const std::string& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

void SetWord(std::string* b, size_t off, uint32_t v) {
  std::memcpy(b->data() + off, &v, 4);
}

// Fills a tree with n keys "key%06d" -> 40 bytes of data.
void Fill(BTree* t, int n, int dataLen = 40) {
  Error e;
  ASSERT_TRUE(t->Lock(true, &e));
  for (int i = 0; i < n; i++) {
    char k[32];
    std::snprintf(k, sizeof k, "key%06d", i);
    ASSERT_EQ(t->Put(S(k), S(std::string((size_t)dataLen, (char)('a' + i % 26))), &e), BT_OK);
  }
  ASSERT_TRUE(t->Unlock(&e));
}

// Rewrites a native-order file in the other byte order through the page
// conversion, as a machine of the other order would have written it.
void SwapFile(const std::string& path, int pageSize, bool fromOther = false) {
  auto b = ReadFile(path);
  for (size_t off = 0; off + (size_t)pageSize <= b.size(); off += (size_t)pageSize)
    btfmt::SwapPage((char*)b.data() + off, pageSize, (uint32_t)(off / (size_t)pageSize),
                     fromOther);
  WriteFile(path, b);
}

TEST(BTreeFormatTest, NewFileHeader) {
  TestDir d;
  std::string path = d.File("db.new");
  {
    BTree t;
    OpenTree(&t, path);
    EXPECT_EQ(t.Generation(), 1u);
    EXPECT_EQ(t.PageSize(), 8192);
  }
  auto b = ReadFile(path);
  ASSERT_EQ(b.size(), 8192u);
  const uint32_t want[8] = {0xEDB6, 3, 8192, 0, 0, 0, 0, 1};
  for (int i = 0; i < 8; i++) EXPECT_EQ(Word(b, 4 * i), want[i]) << i;
  for (size_t i = 32; i < b.size(); i++) ASSERT_EQ(b[i], 0) << i;
  // The same header as the other byte order writes it.
  SwapFile(path, 8192);
  b = ReadFile(path);
  const unsigned char be[32] = {0, 0, 0xED, 0xB6, 0, 0, 0, 3, 0, 0, 0x20, 0,
                                0, 0, 0, 0,       0, 0, 0, 0, 0, 0, 0,    0,
                                0, 0, 0, 0,       0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(b.data(), be, 32));
}

TEST(BTreeFormatTest, EntryAndPageSizeLimits) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.limits"));
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  EXPECT_EQ(t.MaxKeySize(), 4067);
  EXPECT_EQ(t.Put(S(std::string(4067, 'k')), S("v"), &e), BT_OK);
  EXPECT_EQ(t.Put(S(std::string(4068, 'k')), S("v"), &e), BT_KEYTOOBIG);
  // The largest key with data beyond the inline limit goes to a chain.
  EXPECT_EQ(t.Put(S(std::string(4067, 'j')), S(std::string(100, 'd')), &e), BT_OK);
  StrBuf data;
  EXPECT_EQ(t.Get(S(std::string(4067, 'j')), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), std::string(100, 'd'));
  ASSERT_TRUE(t.Unlock(&e));
  VerifyClean(&t);
  t.Close(&e);

  BTOptions big;
  big.pageSize = 65536;
  std::string p64 = d.File("db.p64");
  {
    BTree t64;
    OpenTree(&t64, p64, BT_READWRITE, big);
    Fill(&t64, 3);
  }
  auto b = ReadFile(p64);
  ASSERT_GE(b.size(), 2u * 65536);
  EXPECT_EQ(Word(b, 8), 65536u);
  uint16_t upper;
  std::memcpy(&upper, b.data() + 65536 + 18, 2);
  EXPECT_NE(upper, 0);  // three entries: upper below the end
  {
    BTree t64;
    OpenTree(&t64, p64);
    ASSERT_TRUE(t64.Lock(true, &e));
    for (int i = 0; i < 3; i++) {
      char k[32];
      std::snprintf(k, sizeof k, "key%06d", i);
      ASSERT_EQ(t64.Delete(S(k), &e), BT_OK);
    }
    ASSERT_TRUE(t64.Unlock(&e));
  }
  b = ReadFile(p64);
  std::memcpy(&upper, b.data() + 65536 + 18, 2);
  EXPECT_EQ(upper, 0);  // an empty 64K node stores 65536 as 0

  BTOptions huge;
  huge.pageSize = 131072;
  BTree th;
  Error he;
  EXPECT_FALSE(th.Open(S(d.File("db.huge")), BT_READWRITE, huge, &he));
  EXPECT_EQ(Str(he.Text()), "BTree variation is not supported!");
  // A file whose header records more than 65536 is refused the same way.
  auto hb = ReadFile(p64);
  SetWord(&hb, 8, 131072);
  WriteFile(d.File("db.hugehdr"), hb);
  Error he2;
  EXPECT_FALSE(th.Open(S(d.File("db.hugehdr")), BT_READWRITE, BTOptions(), &he2));
  EXPECT_EQ(Str(he2.Text()), "BTree variation is not supported!");
}

// The insert reserve keeps part of each leaf free: the root leaf splits
// sooner.  An existing file is used with the page size it records.
TEST(BTreeFormatTest, ReserveAndRecordedPageSize) {
  TestDir d;
  struct { int reserve; const char* rootAfter90; } cases[] = {
      {0, "Leaf Node Page 1 with 90 entries"},
      {10, "Internal Node Page 1 with 2 entries"},
  };
  for (auto& c : cases) {
    BTree t;
    BTOptions opt;
    opt.reservePercent = c.reserve;
    OpenTree(&t, d.File("db.r" + std::to_string(c.reserve)), BT_READWRITE, opt);
    Fill(&t, 90, 60);  // 82 bytes an entry: 99 fit in an 8K leaf, 89 with 10% kept
    Error e;
    StrBuf dump;
    t.DumpNode(1, &dump, &e);
    EXPECT_EQ(Str(dump).rfind(c.rootAfter90, 0), 0u) << Str(dump);
  }
  BTOptions small;
  small.pageSize = 1024;
  {
    BTree t;
    OpenTree(&t, d.File("db.1k"), BT_READWRITE, small);
    Fill(&t, 200);
  }
  BTree t;
  OpenTree(&t, d.File("db.1k"));  // asks for 8192
  EXPECT_EQ(t.PageSize(), 1024);
  Error e;
  ASSERT_TRUE(t.Lock(false, &e));
  EXPECT_EQ(ScanAll(&t).size(), 200u);
  VerifyClean(&t);
}

TEST(BTreeFormatTest, OverflowDecision) {
  TestDir d;
  BTree t;
  OpenTree(&t, d.File("db.ovf"));
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  std::string key20(20, 'k');
  // Fits in an empty leaf: inline.
  ASSERT_EQ(t.Put(S(key20), S(std::string(3000, 'x')), &e), BT_OK);
  StrBuf dump;
  t.DumpNode(1, &dump, &e);
  EXPECT_NE(Str(dump).find("key size 20 data size 3000\n"), std::string::npos) << Str(dump);
  // Fill the leaf so 3000 bytes no longer fit, but a key and tag do.
  ASSERT_EQ(t.Put(S("a1"), S(std::string(3000, 'y')), &e), BT_OK);
  ASSERT_EQ(t.Put(S("a2"), S(std::string(1500, 'y')), &e), BT_OK);
  ASSERT_EQ(t.Put(S("zz"), S(std::string(3000, 'z')), &e), BT_OK);
  dump.Clear();
  t.DumpNode(1, &dump, &e);
  std::string ds = Str(dump);
  EXPECT_EQ(ds.rfind("Leaf Node Page 1 with 4 entries", 0), 0u) << ds;  // no split
  EXPECT_NE(ds.find("key size 2 data size 8 chain "), std::string::npos) << ds;
  EXPECT_NE(ds.find("datasize 3000"), std::string::npos) << ds;
  StrBuf data;
  ASSERT_EQ(t.Get(S("zz"), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), std::string(3000, 'z'));
  // Replacing frees the chain: the page goes to the free space.
  ASSERT_EQ(t.Put(S("zz"), S("small"), &e), BT_REPLACED);
  StrBuf rep;
  BTVerifyResult r = t.Verify(false, &rep, &e);
  EXPECT_TRUE(r.ok()) << Str(rep);
  EXPECT_EQ(r.overflowChains, 0);
  EXPECT_EQ(r.free, 1);
  // Data too long for any leaf always goes to a chain, and the freed page
  // is reused for it.
  uint32_t end = t.EndPage();
  ASSERT_EQ(t.Put(S("big"), S(std::string(8000, 'b')), &e), BT_OK);
  EXPECT_EQ(t.EndPage(), end);
  ASSERT_TRUE(t.Unlock(&e));
}

TEST(BTreeFormatTest, OtherByteOrderIsReadAndKept) {
  TestDir d;
  std::string path = d.File("db.swap");
  {
    BTree t;
    OpenTree(&t, path);
    Fill(&t, 600);  // several levels of pages
  }
  SwapFile(path, 8192);
  auto b = ReadFile(path);
  ASSERT_EQ(Word(b, 0), 0xB6ED0000u);
  Error e;
  {
    BTree t;
    OpenTree(&t, path);
    EXPECT_TRUE(t.ByteSwapped());
    StrBuf st;
    t.StatText(&st, false, &e);
    EXPECT_EQ(Str(st).rfind("byteSwapped \n\tinternal+leaf 1+", 0), 0u) << Str(st);
    ASSERT_TRUE(t.Lock(true, &e));
    EXPECT_EQ(ScanAll(&t).size(), 600u);
    StrBuf data;
    ASSERT_EQ(t.Get(S("key000321"), &data, &e), BT_OK);
    EXPECT_EQ(Str(data), std::string(40, 'a' + 321 % 26));
    for (int i = 0; i < 600; i += 2) {
      char k[32];
      std::snprintf(k, sizeof k, "key%06d", i);
      ASSERT_EQ(t.Delete(S(k), &e), BT_OK);
    }
    ASSERT_EQ(t.Put(S("long"), S(std::string(20000, 'L')), &e), BT_OK);
    ASSERT_TRUE(t.Unlock(&e));
    VerifyClean(&t);
  }
  // Still in the other order on disk; converting it back gives a native
  // file with the changes.
  b = ReadFile(path);
  EXPECT_EQ(Word(b, 0), 0xB6ED0000u);
  SwapFile(path, 8192, true);
  BTree t;
  OpenTree(&t, path, BT_READ);
  EXPECT_FALSE(t.ByteSwapped());
  ASSERT_TRUE(t.Lock(false, &e));
  auto all = ScanAll(&t);
  ASSERT_EQ(all.size(), 301u);
  EXPECT_EQ(all[0].first, "key000001");
  StrBuf data;
  ASSERT_EQ(t.Get(S("long"), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), std::string(20000, 'L'));
  VerifyClean(&t);
}

TEST(BTreeFormatTest, OlderHeadersUpgradedByFirstWriter) {
  TestDir d;
  std::string base = d.File("db.base");
  {
    BTree t;
    OpenTree(&t, base);
    Fill(&t, 50);
  }
  struct Case {
    const char* name;
    uint32_t magic, version, word5, gen;
    uint32_t wantWord5;
  } cases[] = {
      {"v1", 0xEDB6, 1, 32, 77, 0},
      {"v2", 0xEDB6, 2, 0, 77, 0},
      {"old", 0x53162, 3, 99, 77, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = d.File(std::string("db.") + c.name);
    auto b = ReadFile(base);
    SetWord(&b, 0, c.magic);
    SetWord(&b, 4, c.version);
    SetWord(&b, 20, c.word5);
    SetWord(&b, 28, c.gen);
    WriteFile(path, b);
    Error e;
    {
      BTree r;  // a reader reads it as it is and writes nothing
      OpenTree(&r, path, BT_READ);
      EXPECT_TRUE(r.NeedsUpgrade());
      StrBuf st;
      r.StatText(&st, false, &e);
      EXPECT_EQ(Str(st).rfind("needsUpgrade\n", 0), 0u) << Str(st);
      ASSERT_TRUE(r.Lock(false, &e));
      EXPECT_EQ(ScanAll(&r).size(), 50u);
      r.Unlock(&e);
      r.Close(&e);
      EXPECT_TRUE(ReadFile(path) == b);
    }
    BTree w;
    OpenTree(&w, path);
    EXPECT_FALSE(w.NeedsUpgrade());
    auto u = ReadFile(path);
    EXPECT_EQ(Word(u, 0), 0xEDB6u);
    EXPECT_EQ(Word(u, 4), 3u);
    EXPECT_EQ(Word(u, 20), c.wantWord5);
    EXPECT_EQ(Word(u, 28), 1u);
    ASSERT_TRUE(w.Lock(false, &e));
    EXPECT_EQ(ScanAll(&w).size(), 50u);
    w.Unlock(&e);
  }
}

// Runs `writer` in a child process, which it ends itself with _exit, as a
// process that dies does: nothing it opened is closed or committed on the
// way out.  The child must end with 0.
void InChild(const std::function<void()>& writer) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    writer();
    _exit(99);  // returned instead of dying
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Two processes take turns writing the same file through the locks; each
// sees everything the other wrote, with the cache revalidated through the
// generation word.
TEST(BTreeLockTest, TwoProcessesTakeTurns) {
  TestDir d;
  std::string path = d.File("db.shared");
  std::string baton = d.File("baton");
  {
    BTree t;
    OpenTree(&t, path);
  }
  auto turn = [&](int who, int round) {
    // Wait for our turn: the baton file holds the next writer's number.
    for (int spin = 0; spin < 20000; spin++) {
      auto b = ReadFile(baton);
      int next = b.empty() ? 0 : (unsigned char)b[0];
      if (next == who + 2 * round) return true;
      usleep(500);
    }
    return false;
  };
  auto pass = [&](int v) { WriteFile(baton, std::string(1, (char)v)); };
  pass(0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  int who = pid == 0 ? 1 : 0;
  BTree t;
  Error e;
  bool ok = t.Open(S(path), BT_READWRITE, BTOptions(), &e);
  int failures = ok ? 0 : 1;
  for (int round = 0; round < 5 && ok; round++) {
    if (!turn(who, round)) { failures++; break; }
    if (!t.Lock(true, &e)) { failures++; break; }
    // Everything both processes wrote so far is there.
    size_t seen = ScanAll(&t).size();
    if (seen != (size_t)(20 * (2 * round + who))) failures++;
    for (int i = 0; i < 20; i++) {
      char k[40];
      std::snprintf(k, sizeof k, "p%d-r%d-%02d", who, round, i);
      if (t.Put(S(k), S(std::string(300, 'x')), &e) != BT_OK) failures++;
    }
    if (!t.Unlock(&e)) failures++;
    pass(who + 2 * round + 1);
  }
  t.Close(&e);
  if (pid == 0) _exit(failures ? 1 : 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  BTree r;
  OpenTree(&r, path, BT_READ);
  ASSERT_TRUE(r.Lock(false, &e));
  EXPECT_EQ(ScanAll(&r).size(), 200u);
  EXPECT_EQ(r.Generation(), 11u);  // created at 1, ten changed unlocks
  VerifyClean(&r);
}

// A reader's lock waits while another process holds the write lock, and
// then sees what that process wrote.
TEST(BTreeLockTest, ReaderWaitsForWriter) {
  TestDir d;
  std::string path = d.File("db.wait");
  BTree t;
  OpenTree(&t, path);
  Fill(&t, 5);
  Error e;
  ASSERT_TRUE(t.Lock(false, &e));
  ASSERT_EQ(ScanAll(&t).size(), 5u);  // pages cached here
  ASSERT_TRUE(t.Unlock(&e));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    BTree w;
    Error ce;
    bool ok = w.Open(S(path), BT_READWRITE, BTOptions(), &ce) && w.Lock(true, &ce);
    char c = ok ? 'L' : 'F';
    if (write(fds[1], &c, 1) != 1) _exit(2);
    usleep(200 * 1000);
    ok = ok && w.Put(S("late"), S("written while you waited"), &ce) == BT_OK;
    ok = ok && w.Delete(S("key000000"), &ce) == BT_OK && w.Unlock(&ce);
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  ASSERT_TRUE(t.Lock(false, &e));  // blocks until the child unlocks
  StrBuf data;
  EXPECT_EQ(t.Get(S("late"), &data, &e), BT_OK);
  EXPECT_EQ(Str(data), "written while you waited");
  EXPECT_EQ(t.Get(S("key000000"), &data, &e), BT_NOTFOUND);
  EXPECT_EQ(ScanAll(&t).size(), 5u);
  t.Unlock(&e);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fds[0]);
  close(fds[1]);
}

// A reader of a file that has no header yet sees an empty table, writes
// nothing, and picks the table up once a writer has created it.
TEST(BTreeLockTest, ReaderOfANewFile) {
  TestDir d;
  std::string path = d.File("db.empty");
  WriteFile(path, "");
  BTree r;
  OpenTree(&r, path, BT_READ);
  Error e;
  ASSERT_TRUE(r.Lock(false, &e));
  StrBuf data;
  EXPECT_EQ(r.Get(S("a"), &data, &e), BT_NOTFOUND);
  EXPECT_TRUE(ScanAll(&r).empty());
  std::string rep = VerifyClean(&r);
  EXPECT_EQ(rep.rfind("tree stats:\tleafs: 0\t", 0), 0u) << rep;
  ASSERT_TRUE(r.Unlock(&e));
  EXPECT_TRUE(ReadFile(path).empty());
  {
    BTree w;
    OpenTree(&w, path);
    Fill(&w, 3);
  }
  ASSERT_TRUE(r.Lock(false, &e));
  EXPECT_EQ(ScanAll(&r).size(), 3u);
  r.Unlock(&e);
  EXPECT_FALSE(e.Test()) << Str(e.Text());
}

TEST(BTreeLockTest, LockModesAndMisuse) {
  TestDir d;
  std::string path = d.File("db.locks");
  BTree t;
  OpenTree(&t, path);
  Error e;
  ASSERT_TRUE(t.Lock(false, &e));
  EXPECT_EQ(t.LockMode(), BT_LOCK_READ);
  EXPECT_EQ(t.Put(S("k"), S("v"), &e), BT_NOLOCK);
  EXPECT_EQ(t.Delete(S("k"), &e), BT_NOLOCK);
  EXPECT_EQ(t.Flush(false, &e), BT_NOLOCK);
  ASSERT_TRUE(t.Unlock(&e));
  EXPECT_FALSE(t.Unlock(&e));  // "Unlocking unlocked file"
  // An exclusive lock held here is seen by another process.
  ASSERT_TRUE(t.Lock(true, &e));
  InChild([&] {
    BlockFile f;
    Error ce;
    f.Open(S(path), false, &ce);
    _exit(WholeFileLockConflicts(f.Fd(), FileLockMode::kShared) ? 0 : 1);
  });
  t.Unlock(&e);
  EXPECT_FALSE(e.Test()) << Str(e.Text());

  BTree w;
  Error we;
  EXPECT_FALSE(w.Open(S(d.File("db.wo")), BT_WRITEONLY, BTOptions(), &we));
  EXPECT_EQ(Str(we.Text()), "Internal BTree usage is not supported!");
  Error oe;
  EXPECT_FALSE(w.Open(S(d.File("no/such/db.x")), BT_READWRITE, BTOptions(), &oe));
  EXPECT_NE(Str(oe.Text()).find("open: "), std::string::npos) << Str(oe.Text());
}


// ---- Damaged files ----

struct PageInfo {
  uint32_t pgno, treeid, nextpg, flags;
  uint16_t lower, upper;
};

PageInfo Page(const std::string& b, int ps, uint32_t pg) {
  PageInfo p;
  std::memcpy(&p, b.data() + (size_t)pg * ps, sizeof p);
  return p;
}

// A main-tree page of the given kind other than the root.
uint32_t FindPage(const std::string& b, int ps, uint32_t kind) {
  for (uint32_t pg = 2; (size_t)(pg + 1) * ps <= b.size(); pg++) {
    PageInfo p = Page(b, ps, pg);
    if (p.treeid == 1 && (p.flags & 0x47) == kind) return pg;
  }
  return 0;
}

TEST(BTreeDamageTest, DamageIsReportedAndNeverWritten) {
  TestDir d;
  const int ps = 1024;
  BTOptions opt;
  opt.pageSize = ps;
  std::string base = d.File("db.base");
  {
    BTree t;
    OpenTree(&t, base, BT_READWRITE, opt);
    Fill(&t, 1500);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    ASSERT_EQ(t.Put(S("key000700x"), S(std::string(5000, 'o')), &e), BT_OK);
    ASSERT_TRUE(t.Unlock(&e));
    StrBuf rep;
    ASSERT_GE(t.Verify(false, &rep, &e).levels, 3);
  }
  const auto good = ReadFile(base);
  uint32_t leaf = FindPage(good, ps, 2);
  uint32_t inner = FindPage(good, ps, 1);
  ASSERT_TRUE(leaf && inner);
  auto entryOff = [&](uint32_t pg, int i) {
    uint16_t off;
    std::memcpy(&off, good.data() + (size_t)pg * ps + 20 + 2 * i, 2);
    return (size_t)pg * ps + off;
  };

  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    bool openFails;
    const char* verifyLine;  // expected in the verification report
  } cases[] = {
      {"truncated", [&](auto* b) { b->resize(b->size() / 2); }, false, "could not read page"},
      {"page number", [&](auto* b) { SetWord(b, (size_t)leaf * ps, leaf + 1); }, false,
       "in tree has corrupt header\n"},
      {"bad magic", [&](auto* b) { SetWord(b, 0, 0x12345678); }, true, nullptr},
      {"unaligned entry",
       [&](auto* b) {
         size_t at = (size_t)leaf * ps + 20;
         uint16_t off;
         std::memcpy(&off, b->data() + at, 2);
         off = (uint16_t)(off + 2);
         std::memcpy(b->data() + at, &off, 2);
       },
       false, "in tree has corrupt header\n"},
      {"entry flags", [&](auto* b) { (*b)[entryOff(leaf, 0) + 8] = 0x06; }, false, "bad flags 6 pg "},
      {"tree cycle to root", [&](auto* b) { SetWord(b, entryOff(inner, 1) + 4, 1); }, false,
       "problem on node 1\n"},
      {"tree cycle to self", [&](auto* b) { SetWord(b, entryOff(inner, 0) + 4, inner); }, false,
       "problem on node"},
      {"internal first key", [&](auto* b) { SetWord(b, entryOff(inner, 0), 3); }, false,
       "internal bad ksize pg "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = d.File("db.damaged");
    auto bad = good;
    c.damage(&bad);
    WriteFile(path, bad);
    BTree t;
    Error e;
    bool opened = t.Open(S(path), BT_READWRITE, opt, &e);
    EXPECT_EQ(opened, !c.openFails);
    if (!opened) {
      EXPECT_EQ(Str(e.Text()), "BTree is corrupt!");
      EXPECT_TRUE(ReadFile(path) == bad);
      continue;
    }
    StrBuf rep;
    BTVerifyResult r = t.Verify(false, &rep, &e);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(Str(rep).find(c.verifyLine), std::string::npos) << Str(rep);
    EXPECT_NE(Str(rep).find("Problems Summary:\n"), std::string::npos) << Str(rep);
    // Reading the whole table meets the damage; then nothing is written.
    ASSERT_TRUE(t.Lock(true, &e));
    BTCursor cur(&t);
    cur.SeekStart(&e);
    StrBuf k, v;
    int n = 0;
    while (cur.Next(&k, &v, &e)) n++;
    EXPECT_EQ(Str(e.Text()), "BTree is corrupt!") << n;
    EXPECT_LT(n, 1501);
    Error pe;
    EXPECT_EQ(t.Put(S("key000001"), S("new"), &pe), BT_ERROR);
    EXPECT_EQ(Str(pe.Text()), "BTree is corrupt!");
    t.Unlock(&e);
    t.Close(&e);
    EXPECT_TRUE(ReadFile(path) == bad);
  }
}

TEST(BTreeDamageTest, FreeListCycleEndsTheWalk) {
  TestDir d;
  std::string path = d.File("db.freecycle");
  {
    BTree t;
    OpenTree(&t, path);
    Fill(&t, 10);
  }
  // Two released pages past the end, each naming the other as next.
  auto b = ReadFile(path);
  uint32_t end = Word(b, 16) ? Word(b, 16) : (uint32_t)(b.size() / 8192 - 1);
  b.resize((size_t)(end + 3) * 8192, 0);
  for (uint32_t i = 0; i < 2; i++) {
    uint32_t pg = end + 1 + i;
    SetWord(&b, (size_t)pg * 8192, pg);
    SetWord(&b, (size_t)pg * 8192 + 8, i ? end + 1 : end + 2);
    SetWord(&b, (size_t)pg * 8192 + 12, 0x40 | 2);
  }
  SetWord(&b, 12, end + 1);
  SetWord(&b, 16, end + 2);
  WriteFile(path, b);
  BTree t;
  OpenTree(&t, path);
  Error e;
  StrBuf rep;
  BTVerifyResult r = t.Verify(false, &rep, &e);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(Str(rep).find("circular loop in free list at page number " + std::to_string(end + 1) +
                          " from " + std::to_string(end + 2) + "!\n"),
            std::string::npos)
      << Str(rep);
  EXPECT_NE(Str(rep).find("\ncircular free list\n"), std::string::npos) << Str(rep);
}

// Damage to the free structures named in the header: a free-list page that
// is not marked free, a free-page tree root that is a page of the main tree,
// and one that cannot be read.
TEST(BTreeDamageTest, FreeStructureDamageIsReported) {
  TestDir d;
  std::string path = d.File("db.freehdr");
  {
    BTree t;
    OpenTree(&t, path);
    Fill(&t, 10);
  }
  const std::string good = ReadFile(path);
  const uint32_t end = Word(good, 16) ? Word(good, 16) : (uint32_t)(good.size() / 8192 - 1);
  const uint32_t extra = end + 1;  // a page added past the end
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    std::string line, summary;
  } cases[] = {
      {"free-list page in use",
       [&](auto* b) {
         // The free list's only page is a leaf (flags 2), not a freed page.
         b->resize((size_t)(extra + 1) * 8192, 0);
         SetWord(b, (size_t)extra * 8192, extra);
         SetWord(b, (size_t)extra * 8192 + 12, 2);
         SetWord(b, 12, extra);
         SetWord(b, 16, extra);
       },
       "freelist page " + std::to_string(extra) + " not typed as free!\n",
       "\nfree list pages which are not marked as free\n"},
      {"free tree root is the main root", [&](auto* b) { SetWord(b, 20, 1); },
       "Alt Root already visited!\n",
       "\npages which are visited multiple times in tree and freelist\n"},
      {"free tree root past the end", [&](auto* b) { SetWord(b, 20, end + 5); },
       "Read error on free page tree root!\n", "\npages which are not readable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    c.damage(&bad);
    WriteFile(path, bad);
    BTree t;
    OpenTree(&t, path);
    Error e;
    StrBuf rep;
    BTVerifyResult r = t.Verify(false, &rep, &e);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(Str(rep).find(c.line), std::string::npos) << Str(rep);
    size_t summary = Str(rep).find("Problems Summary:");
    ASSERT_NE(summary, std::string::npos) << Str(rep);
    EXPECT_NE(Str(rep).find(c.summary, summary), std::string::npos) << Str(rep);
  }
}

// ---- Failing writes (through the system-call seam) ----

int gWritesLeft = 0;
bool gDropWrites = false;

ssize_t FailingPwrite(int fd, const void* buf, size_t n, off_t off) {
  if (gWritesLeft-- > 0) return RealSysCalls().pwrite(fd, buf, n, off);
  if (gDropWrites) return (ssize_t)n;  // "crash": the data never arrives
  if (n > 100 && gWritesLeft == -1) return RealSysCalls().pwrite(fd, buf, n / 2, off);  // short
  errno = ENOSPC;
  return -1;
}


// The order of writes and syncs at each sync level.  Off: nothing is
// synced unless asked (Flush(true)).  Full: the rollback file holds the
// original header before the table is first written and is synced before
// that; the table is synced before the rollback file's header is cleared.
struct SysEvent {
  std::string op, file;
};
std::vector<SysEvent> gEvents;

std::string FdName(int fd) {
  std::string t = FdPath(fd);
  size_t slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

int RecordingFsync(int fd) {
  gEvents.push_back({"fsync", FdName(fd)});
  return RealSysCalls().fsync(fd);
}
ssize_t RecordingPwrite(int fd, const void* buf, size_t n, off_t off) {
  gEvents.push_back({"pwrite", FdName(fd)});
  return RealSysCalls().pwrite(fd, buf, n, off);
}
int RecordingFtruncate(int fd, off_t len) {
  gEvents.push_back({len ? "ftruncate" : "empty", FdName(fd)});
  return RealSysCalls().ftruncate(fd, len);
}

int FirstEvent(const std::string& op, const std::string& file, size_t from = 0) {
  for (size_t i = from; i < gEvents.size(); i++)
    if (gEvents[i].op == op && gEvents[i].file == file) return (int)i;
  return -1;
}
int LastEvent(const std::string& op, const std::string& file) {
  for (size_t i = gEvents.size(); i-- > 0;)
    if (gEvents[i].op == op && gEvents[i].file == file) return (int)i;
  return -1;
}

TEST(BTreeFlushTest, FsyncOnlyWhereDurabilityIsAskedFor) {
  TestDir d;
  std::string path = d.File("db.sync");
  BTOptions off;
  off.sync = BT_SYNC_OFF;
  {
    BTree t;
    OpenTree(&t, path, BT_READWRITE, off);
    SysCallsOverride o;
    o.calls().fsync = RecordingFsync;
    gEvents.clear();
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    ASSERT_EQ(t.Put(S("a"), S("1"), &e), BT_OK);
    ASSERT_TRUE(t.Unlock(&e));
    EXPECT_TRUE(gEvents.empty());
    EXPECT_EQ(t.Generation(), 2u);
    ASSERT_TRUE(t.Lock(true, &e));
    EXPECT_EQ(t.Flush(true, &e), BT_OK);  // nothing dirty
    EXPECT_TRUE(gEvents.empty());
    ASSERT_EQ(t.Put(S("b"), S("2"), &e), BT_OK);
    EXPECT_EQ(t.Flush(true, &e), BT_OK);
    EXPECT_EQ(FirstEvent("fsync", "db.sync"), 0);
    ASSERT_EQ(t.Put(S("c"), S("3"), &e), BT_OK);
    t.Close(&e);  // still locked and changed: committed, not synced
    EXPECT_EQ(gEvents.size(), 1u);
    ASSERT_FALSE(e.Test()) << Str(e.Text());
  }
  BTree r;
  OpenTree(&r, path, BT_READ);
  EXPECT_EQ(r.Generation(), 3u);
  Error e;
  ASSERT_TRUE(r.Lock(false, &e));
  EXPECT_EQ(ScanAll(&r).size(), 3u);
  r.Unlock(&e);
  r.Close(&e);

  // Full: a change to existing pages.
  BTree t;
  OpenTree(&t, path);
  SysCallsOverride o;
  o.calls().fsync = RecordingFsync;
  o.calls().pwrite = RecordingPwrite;
  o.calls().ftruncate = RecordingFtruncate;
  gEvents.clear();
  ASSERT_TRUE(t.Lock(true, &e));
  ASSERT_EQ(t.Put(S("a"), S("changed"), &e), BT_REPLACED);
  ASSERT_TRUE(t.Unlock(&e)) << Str(e.Text());
  int rbWrite = FirstEvent("pwrite", "db.sync.rollback");
  int rbSync = FirstEvent("fsync", "db.sync.rollback");
  int tableWrite = FirstEvent("pwrite", "db.sync");
  int tableSync = LastEvent("fsync", "db.sync");
  int cleared = LastEvent("pwrite", "db.sync.rollback");
  int clearSync = LastEvent("fsync", "db.sync.rollback");
  ASSERT_GE(rbWrite, 0);
  EXPECT_LT(rbWrite, rbSync);
  EXPECT_LT(rbSync, tableWrite);
  EXPECT_LT(tableWrite, tableSync);
  EXPECT_LT(tableSync, cleared);
  EXPECT_LT(cleared, clearSync);
  // One write of the rollback file before the table's pages, one to clear
  // its header, no truncation.
  int rbWrites = 0;
  for (const SysEvent& ev : gEvents) rbWrites += ev.file == "db.sync.rollback" && ev.op == "pwrite";
  EXPECT_EQ(rbWrites, 2);
  EXPECT_EQ(FirstEvent("empty", "db.sync.rollback"), -1);
  t.Close(&e);
  EXPECT_FALSE(BTRollback::IsHot(S(path + ".rollback")));
}

// In `c`, opened for writing and locked: every 200th of the rows k0 to
// k1999 replaced by `value`.  False when a step fails.
bool ChangeEvery200th(BTree* c, const std::string& path, const BTOptions& opt,
                      const std::string& value, Error* e) {
  if (!c->Open(S(path), BT_READWRITE, opt, e) || !c->Lock(true, e)) return false;
  for (int i = 0; i < 2000; i += 200)
    if (c->Put(S("k" + std::to_string(i)), S(value), e) != BT_REPLACED) return false;
  return true;
}

// A writer in a child process that changes every 200th of the rows k0 to
// k1999 to 'c' and adds "new", writes its pages and dies before it commits:
// the table is left with half of a period in it and its rollback file hot.
void DieMidPeriod(const std::string& path, const BTOptions& opt) {
  InChild([&] {
    BTree c;
    Error ce;
    if (!ChangeEvery200th(&c, path, opt, std::string(100, 'c'), &ce)) _exit(3);
    if (c.Put(S("new"), S("x"), &ce) != BT_OK || !c.Prepare(&ce)) _exit(4);
    _exit(BTRollback::IsHot(S(path + ".rollback")) ? 0 : 5);  // dies before Finish
  });
}

// Commits rows k0 to k1999, each 100 bytes of `value`.
void CommitRows(const std::string& path, const BTOptions& opt, char value) {
  BTree t;
  OpenTree(&t, path, BT_READWRITE, opt);
  Error e;
  ASSERT_TRUE(t.Lock(true, &e));
  for (int i = 0; i < 2000; i++)
    t.Put(S("k" + std::to_string(i)), S(std::string(100, value)), &e);
  ASSERT_TRUE(t.Unlock(&e)) << Str(e.Text());
  t.Close(&e);
  ASSERT_FALSE(e.Test()) << Str(e.Text());
}

// Locks `r` for reading and expects the 2000 rows of `value` after exactly
// one restore, the structure valid and the rollback file no longer hot.
void ExpectRestoredRows(BTree* r, const std::string& path, char value) {
  Error e;
  ASSERT_TRUE(r->Lock(false, &e)) << Str(e.Text());
  EXPECT_EQ(r->Recoveries(), 1);
  auto rows = ScanAll(r);
  ASSERT_EQ(rows.size(), 2000u);
  for (auto& kv : rows) ASSERT_EQ(kv.second, std::string(100, value)) << kv.first;
  VerifyClean(r);
  r->Unlock(&e);
  EXPECT_FALSE(BTRollback::IsHot(S(path + ".rollback")));
}

// A writer killed after writing its pages but before its commit, in a
// rollback file reused from earlier, larger periods: the next locker puts
// back exactly the state after the last commit (the earlier periods'
// records, still in the file past the new ones, are not taken for this
// one's), and a file removed while idle is created anew by the next writer.
TEST(BTreeCrashTest, KilledWriterIsRolledBackOverAReusedFile) {
  TestDir d;
  std::string path = d.File("db.killed");
  std::string rbPath = path + ".rollback";
  for (int sync : {BT_SYNC_OFF, BT_SYNC_FULL}) {
    SCOPED_TRACE(sync);
    std::remove(path.c_str());
    std::remove(rbPath.c_str());
    BTOptions opt;
    opt.sync = sync;
    Error e;
    ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'a'));
    // A large committed period: every page changes.
    ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'b'));
    size_t used = ReadFile(rbPath).size();
    ASSERT_GT(used, 20u * 8192);
    EXPECT_FALSE(BTRollback::IsHot(S(rbPath)));
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      if (round == 1) {
        // Removed while idle, as a clean shutdown does.
        ASSERT_TRUE(BTRollback::Remove(S(rbPath), &e));
        EXPECT_LT(ReadFile(rbPath).size(), 1u);
      }
      ASSERT_NO_FATAL_FAILURE(DieMidPeriod(path, opt));
      BTree r;
      OpenTree(&r, path, BT_READ, opt);
      ExpectRestoredRows(&r, path, 'b');
    }
  }
}

// A writer that dies in the middle of writing its originals, over a
// rollback file reused from a larger period: the record it was writing is
// half this period's image and half an older one.  The next locker must
// end the file there (a record whose check or closing tag is not of this
// period) and leave the table as it was, at either sync level (the full
// level checks the whole image, the others a closing tag).
size_t gCutAt = 0;
ssize_t DieInRollbackWrite(int fd, const void* buf, size_t n, off_t off) {
  if (FdName(fd).find(".rollback") == std::string::npos)
    return RealSysCalls().pwrite(fd, buf, n, off);
  RealSysCalls().pwrite(fd, buf, gCutAt, off);
  _exit(0);
}

TEST(BTreeCrashTest, WriterKilledWhileSavingOriginalsLeavesTheTableAsItWas) {
  for (int sync : {BT_SYNC_OFF, BT_SYNC_FULL}) {
    SCOPED_TRACE(sync);
    TestDir d;
    std::string path = d.File("db.torn");
    BTOptions opt;
    opt.sync = sync;
    ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'a'));
    ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'b'));
    std::string table = ReadFile(path);
    InChild([&] {
      BTree c;
      Error ce;
      if (!ChangeEvery200th(&c, path, opt, "c", &ce)) _exit(2);
      // Through the middle of the sixth record (after the 64-byte header).
      gCutAt = 64 + 5 * (8 + 8192) + 4000;
      SysCallsOverride o;
      o.calls().pwrite = DieInRollbackWrite;  // exits 0 there
      c.Prepare(&ce);
      _exit(3);
    });
    ASSERT_TRUE(BTRollback::IsHot(S(path + ".rollback")));
    BTree r;
    OpenTree(&r, path, BT_READ, opt);
    Error e;
    ASSERT_TRUE(r.Lock(false, &e)) << Str(e.Text());
    EXPECT_EQ(ReadFile(path), table);
    auto rows = ScanAll(&r);
    ASSERT_EQ(rows.size(), 2000u);
    for (auto& kv : rows) ASSERT_EQ(kv.second, std::string(100, 'b')) << kv.first;
    VerifyClean(&r);
    r.Unlock(&e);
  }
}

// A reader that had the table open (and pages of it cached) before a
// writer died mid-period restores the dead writer's originals at its next
// lock, before it reads anything.
TEST(BTreeCrashTest, ReaderOpenBeforeTheWriterDiedRestoresAtItsNextLock) {
  TestDir d;
  std::string path = d.File("db.reader");
  BTOptions opt;
  ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'b'));
  BTree r;
  OpenTree(&r, path, BT_READ, opt);
  Error e;
  ASSERT_TRUE(r.Lock(false, &e));
  ASSERT_EQ(ScanAll(&r).size(), 2000u);
  r.Unlock(&e);
  ASSERT_NO_FATAL_FAILURE(DieMidPeriod(path, opt));
  ASSERT_TRUE(BTRollback::IsHot(S(path + ".rollback")));
  ExpectRestoredRows(&r, path, 'b');
}

// A reader that may not write the table file (opened read-only, and the
// system refuses it a writable descriptor) cannot restore a hot rollback:
// it says a rollback is needed instead of reading the half-written pages,
// whether it finds the file hot at open or at a later lock.  Once writing
// is allowed again, the same reader restores it.
int DenyWritableOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  return RealSysCalls().open(path, flags, mode);
}

TEST(BTreeCrashTest, ReaderThatMayNotWriteReportsRollbackNeeded) {
  for (bool openedBefore : {false, true}) {
    SCOPED_TRACE(openedBefore ? "opened before the writer died" : "opened after");
    TestDir d;
    std::string path = d.File("db.readonly");
    BTOptions opt;
    ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'b'));
    BTree r;
    if (openedBefore) OpenTree(&r, path, BT_READ, opt);
    ASSERT_NO_FATAL_FAILURE(DieMidPeriod(path, opt));
    std::string table = ReadFile(path);
    Error e;
    {
      SysCallsOverride o;
      o.calls().open = DenyWritableOpen;
      bool ok = openedBefore ? r.Lock(false, &e) : r.Open(S(path), BT_READ, opt, &e);
      EXPECT_FALSE(ok);
    }
    EXPECT_NE(Str(e.Text()).find(path + " holds an unfinished change of a process that died"),
              std::string::npos)
        << Str(e.Text());
    EXPECT_EQ(ReadFile(path), table);  // nothing read as rows, nothing written
    EXPECT_TRUE(BTRollback::IsHot(S(path + ".rollback")));
    if (!openedBefore) OpenTree(&r, path, BT_READ, opt);
    ExpectRestoredRows(&r, path, 'b');
  }
}

// A hot rollback file of a version this program does not know (a valid
// header otherwise) is an unfinished change all the same: the table is
// refused with a message naming it, and the file is neither rolled back,
// cleared nor removed.  Every write period draws a transaction id of its
// own, in a forked child as in its parent.
TEST(BTreeCrashTest, UnknownRollbackVersionIsRefusedAndKept) {
  TestDir d;
  std::string path = d.File("db.future");
  std::string rbPath = path + ".rollback";
  BTOptions opt;
  ASSERT_NO_FATAL_FAILURE(CommitRows(path, opt, 'b'));
  ASSERT_NO_FATAL_FAILURE(DieMidPeriod(path, opt));
  std::string hot = ReadFile(rbPath);
  ASSERT_GE(hot.size(), 64u);
  BTRollbackInfo first;
  ASSERT_TRUE(BTRollback::ReadInfo(S(rbPath), &first));
  // The same kind of period again, in another child: another id.
  std::string future = hot;
  {
    BTree r;
    OpenTree(&r, path, BT_READ, opt);
    ExpectRestoredRows(&r, path, 'b');
  }
  ASSERT_NO_FATAL_FAILURE(DieMidPeriod(path, opt));
  BTRollbackInfo second;
  ASSERT_TRUE(BTRollback::ReadInfo(S(rbPath), &second));
  EXPECT_NE(first.txid, second.txid);

  // Version 99 with the header's check made right again.
  uint32_t version = 99;
  std::memcpy(&future[4], &version, 4);
  uint32_t crc = (uint32_t)crc32(0L, reinterpret_cast<const Bytef*>(future.data()), 40);
  std::memcpy(&future[40], &crc, 4);
  WriteFile(rbPath, future);
  std::string table = ReadFile(path);
  EXPECT_TRUE(BTRollback::IsHot(S(rbPath)));
  BTRollbackInfo info;
  EXPECT_FALSE(BTRollback::ReadInfo(S(rbPath), &info));
  BTree r;
  Error e;
  EXPECT_FALSE(r.Open(S(path), BT_READ, opt, &e) && r.Lock(false, &e));
  EXPECT_NE(Str(e.Text()).find(path + " holds an unfinished change in a rollback file of version 99"),
            std::string::npos)
      << Str(e.Text());
  Error re;
  EXPECT_FALSE(BTRollback::Remove(S(rbPath), &re));
  EXPECT_EQ(ReadFile(rbPath), future);
  EXPECT_EQ(ReadFile(path), table);
}

// Opening where no file can be made, and running out of memory under a
// process limit, are reported with the B-tree's own messages.
TEST(BTreeFaultTest, OpenAndAllocationFailuresAreReported) {
  TestDir d;
  {
    BTree t;
    Error e;
    EXPECT_FALSE(t.Open(S(d.File("missing/db.x")), BT_READWRITE, BTOptions(), &e));
    EXPECT_NE(Str(e.Text()).find("BTree could not be opened or created!"), std::string::npos)
        << Str(e.Text());
  }
  InChild([&] {
    BTree t;
    BTOptions opt;
    opt.cacheBudget = 1 << 30;  // every page stays cached: memory grows
    Error e;
    if (!t.Open(S(d.File("db.mem")), BT_READWRITE, opt, &e) || !t.Lock(true, &e)) _exit(2);
    std::vector<StrBuf> keys;
    for (int i = 0; i < 20000; i++) keys.push_back(S("key" + std::to_string(i)));
    StrBuf data = S(std::string(2000, 'd'));
    long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld", &pages) != 1) _exit(2);
    std::fclose(f);
    rlim_t room = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + 16 * 1024 * 1024;
    struct rlimit lim = {room, room};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(2);
    for (const StrBuf& k : keys) {
      if (t.Put(k, data, &e) == BT_ERROR)
        _exit(std::strstr(e.Text().Text(), "Allocation failure in db!") ? 0 : 3);
    }
    _exit(4);  // the limit was never reached
  });
}

TEST(BTreeFaultTest, FullDiskIsReported) {
  for (bool viaClose : {false, true}) {
    SCOPED_TRACE(viaClose);
    TestDir d;
    std::string path = d.File("db.full");
    BTree t;
    OpenTree(&t, path);
    Fill(&t, 50);
    Error e;
    ASSERT_TRUE(t.Lock(true, &e));
    for (int i = 0; i < 300; i++)
      ASSERT_EQ(t.Put(S("k" + std::to_string(i)), S(std::string(100, 'x')), &e), BT_OK);
    {
      SysCallsOverride o;
      o.calls().pwrite = FailingPwrite;
      gWritesLeft = 3;
      gDropWrites = false;
      if (viaClose) {
        t.Close(&e);
      } else {
        EXPECT_FALSE(t.Unlock(&e));
      }
    }
    EXPECT_NE(Str(e.Text()).find("pwrite: "), std::string::npos) << Str(e.Text());
    EXPECT_NE(Str(e.Text()).find("No space left on device"), std::string::npos) << Str(e.Text());
    // The change that could not be written whole is rolled back: the file
    // is valid and as it was before.
    if (viaClose) OpenTree(&t, path);
    Error e2;
    ASSERT_TRUE(t.Lock(false, &e2));
    EXPECT_EQ(ScanAll(&t).size(), 50u);
    VerifyClean(&t);
    t.Unlock(&e2);
    // With the disk back the same change goes through.
    ASSERT_TRUE(t.Lock(true, &e2));
    for (int i = 0; i < 300; i++)
      ASSERT_EQ(t.Put(S("k" + std::to_string(i)), S(std::string(100, 'x')), &e2), BT_OK);
    ASSERT_TRUE(t.Unlock(&e2)) << Str(e2.Text());
    t.Close(&e2);
    ASSERT_FALSE(e2.Test()) << Str(e2.Text());
    BTree r;
    OpenTree(&r, path, BT_READ);
    ASSERT_TRUE(r.Lock(false, &e2));
    EXPECT_EQ(ScanAll(&r).size(), 350u);
    VerifyClean(&r);
  }
}

TEST(BTreeFaultTest, LostWritesNeverCrashTheReader) {
  TestDir d;
  for (int keep : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(keep);
    std::string path = d.File("db.crash" + std::to_string(keep));
    {
      BTree t;
      OpenTree(&t, path);
      Fill(&t, 400);
      Error e;
      ASSERT_TRUE(t.Lock(true, &e));
      for (int i = 0; i < 400; i += 3) t.Delete(S("key000" + std::to_string(100 + i)), &e);
      for (int i = 0; i < 200; i++) t.Put(S("new" + std::to_string(i)), S(std::string(900, 'n')), &e);
      SysCallsOverride o;
      o.calls().pwrite = FailingPwrite;
      gWritesLeft = keep;
      gDropWrites = true;
      t.Unlock(&e);
      t.Close(&e);
      gDropWrites = false;
    }
    BTree r;
    Error e;
    if (!r.Open(S(path), BT_READ, BTOptions(), &e)) continue;
    StrBuf rep;
    r.Verify(false, &rep, &e);
    r.Lock(false, &e);
    BTCursor c(&r);
    c.SeekStart(&e);
    StrBuf k, v;
    int n = 0;
    while (c.Next(&k, &v, &e) && n < 100000) n++;
    EXPECT_LT(n, 100000);
    EXPECT_TRUE(!e.Test() || Str(e.Text()) == "BTree is corrupt!") << Str(e.Text());
  }
}

}  // namespace
