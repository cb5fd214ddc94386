// Tests of the cursors: positioning, key-order scans across leaves,
// scanning while the table changes, and the sequential cursor.
#include <algorithm>
#include <set>

#include "bttest_util.h"

namespace {

std::string Key(int i) {
  char k[16];
  std::snprintf(k, sizeof k, "%05d", i);
  return k;
}

class BTCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenTree(&t_, dir_.File("db.cur"));
    ASSERT_TRUE(t_.Lock(true, &e_));
    for (int i = 0; i < 3000; i += 2) ASSERT_EQ(t_.Put(S(Key(i)), S("d" + Key(i)), &e_), BT_OK);
  }
  TestDir dir_;
  BTree t_;
  Error e_;
};

TEST_F(BTCursorTest, SeekFindsFirstAtOrAfter) {
  struct { const char* seek; const char* first; } cases[] = {
      {"", "00000"}, {"00000", "00000"}, {"00001", "00002"}, {"01501", "01502"},
      {"02998", "02998"}, {"02999", nullptr}, {"9", nullptr},
  };
  for (auto& c : cases) {
    BTCursor cur(&t_);
    ASSERT_TRUE(cur.Seek(S(c.seek), &e_));
    StrBuf k, d;
    bool got = cur.Next(&k, &d, &e_);
    EXPECT_EQ(got, c.first != nullptr) << c.seek;
    if (got && c.first) {
      EXPECT_EQ(Str(k), c.first);
      EXPECT_EQ(Str(d), std::string("d") + c.first);
    }
  }
  BTCursor unpositioned(&t_);
  StrBuf k, d;
  EXPECT_FALSE(unpositioned.Next(&k, &d, &e_));
  EXPECT_EQ(Str(e_.Text()), "Internal BTree system failure!");
}

TEST_F(BTCursorTest, ScanWhileChanging) {
  // Delete what was just returned and add keys behind and ahead.
  BTCursor cur(&t_);
  cur.SeekStart(&e_);
  StrBuf k, d;
  std::vector<std::string> seen;
  while (cur.Next(&k, &d, &e_)) {
    seen.push_back(Str(k));
    int n = std::stoi(Str(k));
    ASSERT_EQ(t_.Delete(k, &e_), BT_OK);
    if (n % 10 == 0) {
      ASSERT_EQ(t_.Put(S(Key(n + 1)), S("ahead"), &e_), BT_OK);   // returned later
      if (n) {
        ASSERT_EQ(t_.Put(S(Key(n - 1)), S("behind"), &e_), BT_OK);  // not
      }
    }
  }
  ASSERT_FALSE(e_.Test()) << Str(e_.Text());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.size(), 1500u + 300u);
  auto left = ScanAll(&t_);
  EXPECT_EQ(left.size(), 299u);  // the "behind" keys
  VerifyClean(&t_);
}

TEST_F(BTCursorTest, SequentialCursorVisitsEveryLeaf) {
  BTSeqCursor seq(&t_);
  EXPECT_FALSE(seq.Seek(S("x"), &e_));
  EXPECT_EQ(Str(e_.Text()), "Internal BTree system failure!");
  Error e;
  ASSERT_EQ(t_.Put(S("big"), S(std::string(20000, 'b')), &e), BT_OK);
  // Keys added in the middle split leaves onto pages at the file's end.
  for (int i = 1; i < 3000; i += 4) ASSERT_EQ(t_.Put(S(Key(i)), S("d" + Key(i)), &e), BT_OK);
  ASSERT_TRUE(t_.Unlock(&e));  // written out: pages in file order
  ASSERT_TRUE(t_.Lock(false, &e));
  BTSeqCursor s2(&t_);
  StrBuf k, d;
  std::set<std::string> keys;
  std::string prev;
  int runs = 0;
  while (s2.Next(&k, &d, &e)) {
    if (Str(k) < prev) runs++;  // a new leaf out of key order
    prev = Str(k);
    keys.insert(Str(k));
    if (Str(k) == "big") {
      EXPECT_EQ(d.Length(), 20000);
    } else {
      EXPECT_EQ(Str(d), "d" + Str(k));
    }
  }
  ASSERT_FALSE(e.Test()) << Str(e.Text());
  EXPECT_EQ(keys.size(), 1501u + 750u);
  EXPECT_GT(runs, 0);  // file order is not key order across leaves
}

}  // namespace
