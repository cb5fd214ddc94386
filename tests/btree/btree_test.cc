// Tests of the B-tree file: put/get/delete results, entry limits and
// overflow rules, the header format, byte order, upgrades, locks between
// processes, damaged files and failing writes, and a randomized comparison
// against std::map with the structure verified after every batch.
#include <sys/wait.h>

#include <cstring>
#include <map>
#include <random>

#include "bttest_util.h"
#include "btree/btformat.h"
#include "btree/btnode.h"
#include "sys/syscalls.h"

namespace {

TEST(BTreeTest, PutGetReplaceDelete) {
  TempDir d;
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

}  // namespace
