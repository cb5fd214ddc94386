// kx -Z tag on the listing commands: one record per row, each fact under
// its own name, records separated by an empty line; without -Z the same
// rows print as lines.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Splits tagged output at each empty line, keeping the line end that closes each record. For
// example, "a x\n\nb y\n" gives "a x\n" and "b y\n": the first cut finds "\n\n" at 3 and keeps 4
// characters, and the last piece runs to the end of the output. Empty output gives no records, and
// a trailing "\n\n" adds none.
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
  ASSERT_TRUE(MakeWorkspace());
  // A second workspace is what makes clients and workspaces list 2 rows.
  ASSERT_TRUE(server.MakeWorkspace({{"KXCLIENT", "second-ws"}}));
  // The label form printed by -o is saved back unchanged through -i, so that labels has a row.
  ASSERT_EQ(Kx({"label", "-i"}, Kx({"label", "-o", "rel1"}).out).status, 0);
  std::string branch = Kx({"branch", "-o", "dev"}).out;
  // The branch form's default view is rewritten before it is saved.
  branch = ReplaceFirst(branch, "//depot/... //depot/...", "//depot/main/... //depot/dev/...");
  ASSERT_EQ(Kx({"branch", "-i"}, branch).status, 0);
  // Two groups, each holding the tester user, give groups its 2 rows.
  ASSERT_EQ(Kx({"group", "-i"}, "Group: devs\nUsers:\n\ttester\n").status, 0);
  ASSERT_EQ(Kx({"group", "-i"}, "Group: ops\nUsers:\n\ttester\n").status, 0);
  std::string job = Kx({"job", "-o"}).out;
  // The job's placeholder description is replaced, so its record must carry "description redraw
  // bug".
  ASSERT_EQ(Kx({"job", "-i"}, ReplaceFirst(job, "<enter description here>", "redraw bug")).status, 0);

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
  // Each command is run both plain and tagged, so the record count can be checked against the
  // plain line count.
  for (const Case& c : cases) {
    KxResult plain = Kx({c.command});
    KxResult tagged = Kx({"-Z", "tag", c.command});
    ASSERT_EQ(tagged.status, 0) << c.command << ": " << tagged.err;
    std::vector<std::string> recs = Records(tagged.out);
    EXPECT_EQ(recs.size(), c.rows) << c.command << ":\n" << tagged.out;
    // As many records as plain lines.
    size_t lines = 0;
    // Counts line ends in the plain output, which is one line per row.
    for (char ch : plain.out) lines += ch == '\n';
    EXPECT_EQ(lines, c.rows) << c.command << ":\n" << plain.out;
    // Stops the case here when there is no record, before recs[0] is read.
    ASSERT_FALSE(recs.empty()) << c.command;
    EXPECT_NE(recs[0].find(c.firstRecordHas), std::string::npos) << c.command << ":\n" << tagged.out;
  }
}

// The file commands that list changelists and opened files.
TEST_F(TaggedLists, ChangesOpenedFilelogDescribe) {
  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  ASSERT_EQ(Kx({"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "two files"}).status, 0);
  ASSERT_EQ(Kx({"edit", "a.txt"}).status, 0);
  Write("a.txt", "a2\n");
  // The empty line inside this description must not split a tagged record. The describe case
  // expects its continuation lines to start with a tab, so no "\n\n" appears inside a record.
  ASSERT_EQ(Kx({"submit", "-d", "second\n\nwith a paragraph"}).status, 0);
  // b.txt is left open for edit, so opened lists exactly one file.
  ASSERT_EQ(Kx({"edit", "b.txt"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    size_t rows;
    const char* has;
  } cases[] = {
      {{"changes"}, 2, "change 2\n"},
      {{"opened"}, 1, "depotFile //depot/b.txt\n"},
      {{"filelog", "a.txt"}, 2, "rev 2\n"},
      {{"describe", "1", "2"}, 2, "desc second\n\t\n\twith a paragraph\nstatus submitted\n"},
      {{"describe", "-s", "1"}, 1, "depotFile1 //depot/b.txt\nrev1 1\naction1 add\ntype1 text\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-Z", "tag"};
    // Every case runs as "-Z tag" followed by its own arguments.
    args.insert(args.end(), c.args.begin(), c.args.end());
    KxResult r = Kx(args);
    ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    // Counts records by empty lines, so multi-line fields must not contain a blank line.
    EXPECT_EQ(Records(r.out).size(), c.rows) << c.args[0] << ":\n" << r.out;
    EXPECT_NE(r.out.find(c.has), std::string::npos) << c.args[0] << ":\n" << r.out;
  }
  // Tagged describe leaves the differences out.
  EXPECT_EQ(Kx({"-Z", "tag", "describe", "2"}).out.find("Differences"), std::string::npos);
}

// The file commands: each run with -Z tag in turn (they build on each
// other's state) gives records holding these fields.
TEST_F(TaggedLists, FileCommandsGiveRecords) {
  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  Write("d/c.txt", "c\n");
  // The workspace root on disk, which is what the tagged "where" output reports as path.
  const std::string ws = server.Workspace();
  struct Case {
    std::vector<std::string> args;
    std::string has;
  } cases[] = {
      {{"add", "a.txt", "b.txt", "d/c.txt"}, "depotFile //depot/b.txt\nworkRev #1\naction add\n"},
      {{"submit", "-d", "x"}, "change 1\nsubmittedChange 1\n"},
      {{"edit", "a.txt"}, "depotFile //depot/a.txt\nworkRev #1\naction edit\n"},
      {{"lock", "a.txt"},
       "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\nworkRev #1\naction edit\nchange 0\ntype text\n"},
      {{"unlock", "a.txt"},
       "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\nworkRev #1\naction edit\nchange 0\ntype text\n"},
      {{"reopen", "-t", "binary", "a.txt"}, "depotFile //depot/a.txt\nworkRev #1\ntype binary\n"},
      {{"revert", "a.txt"}, "depotFile //depot/a.txt\nhaveRev #1\naction edit\noutcome reverted\n"},
      {{"delete", "b.txt"}, "depotFile //depot/b.txt\nworkRev #1\naction delete\n"},
      {{"revert", "b.txt"}, "action delete\noutcome reverted\n"},
      {{"sync", "#none"}, "depotFile //depot/a.txt\n"},
      {{"sync"}, "action added\n"},
      {{"have", "a.txt"}, "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\n"},
      {{"where", "a.txt"}, "depotFile //depot/a.txt\nclientFile //tester-ws/a.txt\npath " + ws + "/a.txt\n"},
      {{"files", "//..."}, "depotFile //depot/d/c.txt\nrev 1\nchange 1\naction add\ntype text\n"},
      {{"print", "//depot/a.txt"}, "depotFile //depot/a.txt\nrev 1\n"},
      {{"fstat", "a.txt"}, "headRev 1\n"},
      {{"dirs", "//depot/*"}, "dir //depot/d\n"},
      {{"sizes", "//depot/a.txt"}, "depotFile //depot/a.txt\nrev 1\nfileSize 2\n"},
      {{"verify", "//depot/a.txt"}, "depotFile //depot/a.txt\nrev 1\n"},
      {{"annotate", "a.txt"}, "depotFile //depot/a.txt\nrev 1\n"},
      {{"diff2", "a.txt#1", "b.txt#1"},
       "depotFile //depot/a.txt\nrev 1\ntype text\ndepotFile2 //depot/b.txt\nrev2 1\ntype2 text\n"
       "status content\n"},
  };
  // The cases run in table order, and each command relies on the state left by those before it.
  // For example, the second revert expects b.txt to be open for delete.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-Z", "tag"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KxResult r = Kx(args);
    // EXPECT rather than ASSERT lets the remaining commands still run after one fails, though
    // later cases may then fail as a result.
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    // Only requires the listed fields, in this order, somewhere in the output; other fields may
    // come before or after them.
    EXPECT_NE(r.out.find(c.has), std::string::npos) << c.args[0] << ":\n" << r.out;
  }
}

}  // namespace
