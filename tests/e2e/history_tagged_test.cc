// kx -Z tag on the file listing commands: one record per file (or per
// view line), as many as the plain output has lines.
#include <string>
#include <vector>

#include "revfixture.h"

namespace {

size_t Records(const std::string& out) {
  size_t n = 0;
  for (size_t at = 0; (at = out.find("\n\n", at)) != std::string::npos; at += 2) n++;
  return n;
}

size_t Lines(const std::string& out) {
  size_t n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

class TaggedFiles : public RevTest {};

TEST_F(TaggedFiles, OneRecordPerRow) {
  Commit({{"a.txt", "one\n", 0}, {"d/b.txt", "two\n", 0}, {"d/c.txt", "three\n", 0}});
  Commit({{"a.txt", "one more\n"}});
  ASSERT_EQ(Sync({}).status, 0);

  struct Case {
    std::vector<std::string> args;
    size_t rows;
    const char* firstRecordHas;
  } cases[] = {
      {{"files", "//depot/..."}, 3, "depotFile //depot/a.txt\n"},
      {{"files", "-a", "//depot/a.txt"}, 2, "rev 2\n"},
      {{"have"}, 3, "depotFile //depot/a.txt\n"},
      {{"where", "//depot/..."}, 1, "clientFile //tester-ws/...\n"},
      {{"sizes", "//depot/..."}, 3, "fileSize 9\n"},
      {{"dirs", "//depot/*"}, 1, "dir //depot/d\n"},
  };
  for (const Case& c : cases) {
    KxResult plain = Kx(c.args);
    std::vector<std::string> targs = {"-Z", "tag"};
    targs.insert(targs.end(), c.args.begin(), c.args.end());
    KxResult tagged = Kx(targs);
    ASSERT_EQ(tagged.status, 0) << c.args[0] << ": " << tagged.err;
    EXPECT_EQ(Lines(plain.out), c.rows) << c.args[0] << ":\n" << plain.out;
    EXPECT_EQ(Records(tagged.out), c.rows) << c.args[0] << ":\n" << tagged.out;
    EXPECT_EQ(tagged.out.find(c.firstRecordHas) < tagged.out.find("\n\n"), true)
        << c.args[0] << ":\n" << tagged.out;
  }

  // fstat is tagged by nature: one record per file either way.
  KxResult f = Kx({"fstat", "//depot/..."});
  ASSERT_EQ(f.status, 0) << f.err;
  KxResult ft = Kx({"-Z", "tag", "fstat", "//depot/..."});
  EXPECT_EQ(Records(ft.out), 3u) << ft.out;
}

}  // namespace
