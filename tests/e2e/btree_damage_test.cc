// A table whose free-page tree is damaged: the operation that needs a page
// fails through the table's error, naming the table and the step of the
// free-space manager that met the damage, and the table is left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "harness.h"

namespace {

// A transaction of counter records with long names, so that few fill a
// page.
std::string Counters(const char* op, int from, int to) {
  std::string text;
  for (int i = from; i < to; i++)
    text += std::string("@") + op + "@ 0 @db.counters@ @" + std::string(900, 'a' + i % 26) +
            std::to_string(i) + "@ " + std::to_string(i) + " \n";
  return text + "@ex@ 1 1 \n";  // one whole transaction
}

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(BtreeDamage, DamagedFreeTreeFailsTheTableOperation) {
  KxdServer server;  // for its directories; kxd runs offline here
  const std::string root = server.Root(), dir = server.Dir();
  FreshDir(root);
  KxdServer::WriteFile(dir + "/fill", Counters("pv", 0, 120));
  KxResult fill = Kxd({"-r", root, "-J", "off", "-jr", dir + "/fill"});
  ASSERT_EQ(fill.status, 0) << fill.out << fill.err;
  // Deleting most of them frees pages into the free-page tree.
  KxdServer::WriteFile(dir + "/drop", Counters("dv", 0, 110));
  KxResult drop = Kxd({"-r", root, "-J", "off", "-jr", dir + "/drop"});
  ASSERT_EQ(drop.status, 0) << drop.out << drop.err;

  const std::string table = root + "/db.counters";
  std::string bytes = KxdServer::ReadFile(table);
  const uint32_t pageSize = Word(bytes, 8), freeRoot = Word(bytes, 20);
  ASSERT_EQ(pageSize, 8192u);
  ASSERT_NE(freeRoot, 0u) << "no free-page tree to damage";
  // The free tree's root now carries another page's number.
  uint32_t wrong = freeRoot + 1000;
  bytes.replace((size_t)freeRoot * pageSize, 4, (const char*)&wrong, 4);
  KxdServer::WriteFile(table, bytes);

  // New rows need pages, which are looked for in the damaged tree.
  KxdServer::WriteFile(dir + "/more", Counters("pv", 200, 260));
  KxResult more = Kxd({"-r", root, "-J", "off", "-jr", dir + "/more"});
  EXPECT_NE(more.status, 0);
  const std::string said = more.out + more.err;
  // One error: the table, the step that met the damage, the damage.
  EXPECT_NE(said.find("\tDatabase write error on db.counters!\n\tfind for find failed!\n"
                      "\tBTree is corrupt!\n"),
            std::string::npos)
      << said;
  // Nothing of the failed change reached the file.
  EXPECT_EQ(KxdServer::ReadFile(table), bytes);
}

}  // namespace
