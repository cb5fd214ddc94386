// kx -Z tag on the listing commands: one record per row, each fact under
// its own name, records separated by an empty line; without -Z the same
// rows print as lines.
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::vector<std::string> Records(const std::string& out) {
  std::vector<std::string> r;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find("\n\n", at);
    if (end == std::string::npos) end = out.size();
    r.push_back(out.substr(at, end - at + 1));
    at = end + 2;
  }
  return r;
}

class TaggedLists : public KxdTest {};

TEST_F(TaggedLists, OneRecordPerRow) {
  ASSERT_EQ(Kx({"client", "-i"}, Kx({"client", "-o"}).out).status, 0);
  ASSERT_EQ(Kx({"client", "-i"}, Kx({"client", "-o", "second-ws"}).out).status, 0);
  ASSERT_EQ(Kx({"label", "-i"}, Kx({"label", "-o", "rel1"}).out).status, 0);
  std::string branch = Kx({"branch", "-o", "dev"}).out;
  size_t v = branch.find("//depot/... //depot/...");
  ASSERT_NE(v, std::string::npos) << branch;
  branch.replace(v, 23, "//depot/main/... //depot/dev/...");
  ASSERT_EQ(Kx({"branch", "-i"}, branch).status, 0);
  ASSERT_EQ(Kx({"group", "-i"}, "Group: devs\nUsers:\n\ttester\n").status, 0);
  ASSERT_EQ(Kx({"group", "-i"}, "Group: ops\nUsers:\n\ttester\n").status, 0);
  std::string job = Kx({"job", "-o"}).out;
  size_t d = job.find("<enter description here>");
  ASSERT_NE(d, std::string::npos) << job;
  ASSERT_EQ(Kx({"job", "-i"}, job.replace(d, 24, "redraw bug")).status, 0);

  struct Case {
    const char* command;
    size_t rows;
    const char* firstRecordHas;
  } cases[] = {
      {"users", 1, "user tester\n"},
      {"clients", 2, "domainName second-ws\n"},
      {"workspaces", 2, "domainName second-ws\n"},
      {"labels", 1, "domainName rel1\n"},
      {"branches", 1, "domainName dev\n"},
      {"depots", 1, "depotName depot\n"},
      {"groups", 2, "group devs\n"},
      {"jobs", 1, "description redraw bug\n"},
  };
  for (const Case& c : cases) {
    KxResult plain = Kx({c.command});
    KxResult tagged = Kx({"-Z", "tag", c.command});
    ASSERT_EQ(tagged.status, 0) << c.command << ": " << tagged.err;
    std::vector<std::string> recs = Records(tagged.out);
    EXPECT_EQ(recs.size(), c.rows) << c.command << ":\n" << tagged.out;
    // As many records as plain lines.
    size_t lines = 0;
    for (char ch : plain.out) lines += ch == '\n';
    EXPECT_EQ(lines, c.rows) << c.command << ":\n" << plain.out;
    ASSERT_FALSE(recs.empty()) << c.command;
    EXPECT_NE(recs[0].find(c.firstRecordHas), std::string::npos) << c.command << ":\n" << tagged.out;
  }
}

}  // namespace
