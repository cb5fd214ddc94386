// RCS archives against the rcs package's own tools: what we write is read
// correctly by "co" and "rlog", and what "ci" writes is read and extended
// by us.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "lbr/lbrrcs.h"
#include "lbrtest.h"

namespace {

bool HavePeers() { return Exists("/usr/bin/co") && Exists("/usr/bin/ci") && Exists("/usr/bin/rlog"); }

// Revision i of a changing text: lines come and go, some hold "@", some
// revisions end without a newline.
std::string Revision(int i) {
  std::string s;
  for (int j = 0; j < 60; j++) {
    if ((j * 7 + i) % 11 == 0) continue;
    s += "line " + std::to_string(j);
    if ((i + j) % 9 == 0) s += " rev" + std::to_string(i) + " @ mail@host";
    s += "\n";
  }
  if (i % 4 == 1) s += "no newline at end";
  if (i == 6) s = "";
  return s;
}

class RcsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePeers()) GTEST_SKIP() << "rcs tools missing: run scripts/install-deps";
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string Co(const std::string& rev, int* status) {
    return ShellOutput("co -q -p -r" + rev + " '" + (dir / "f,v") + "' 2>/dev/null", status);
  }
  void Ours(const std::string& rev, const std::string& content) {
    Error e;
    LbrRcs l(StrRef((dir / "f").c_str()), StrRef(rev.c_str()));
    Store(&l, content, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
  }
  std::string OursOut(const std::string& rev) {
    Error e;
    LbrRcs l(StrRef((dir / "f").c_str()), StrRef(rev.c_str()));
    std::string s = Load(&l, &e);
    EXPECT_FALSE(e.Test()) << rev << ": " << Text(e);
    return s;
  }
  TestDir dir;
};

TEST_F(RcsPeerTest, OurArchivesReadByCoAndRlog) {
  const int kRevs = 12;
  for (int i = 1; i <= kRevs; i++) Ours("1." + std::to_string(i), Revision(i));
  // Also a revision checked in between two others.
  Ours("1.14", Revision(14));
  Ours("1.13", Revision(13));
  for (int i = 1; i <= 14; i++) {
    int st = -1;
    EXPECT_EQ(Co("1." + std::to_string(i), &st), Revision(i)) << i;
    EXPECT_EQ(st, 0);
  }
  int st = -1;
  std::string log = ShellOutput("rlog '" + (dir / "f,v") + "'", &st);
  EXPECT_EQ(st, 0) << log;
  EXPECT_NE(log.find("head: 1.14"), std::string::npos) << log;
  EXPECT_NE(log.find("total revisions: 14;"), std::string::npos);
  EXPECT_NE(log.find("revision 1.13\ndate: "), std::string::npos);
  EXPECT_NE(log.find("author: kx;  state: Exp;"), std::string::npos);

  // A deleted revision shows its state; removing the oldest drops it.
  Error e;
  LbrRcs head(StrRef((dir / "f").c_str()), StrRef("1.14"));
  head.Delete(&e);
  LbrRcs oldest(StrRef((dir / "f").c_str()), StrRef("1.1"));
  oldest.Delete(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  log = ShellOutput("rlog '" + (dir / "f,v") + "'", &st);
  EXPECT_EQ(st, 0) << log;
  EXPECT_NE(log.find("total revisions: 13;"), std::string::npos) << log;
  EXPECT_NE(log.find("state: deleted;"), std::string::npos);
  EXPECT_EQ(Co("1.2", &st), Revision(2));
  EXPECT_EQ(st, 0);
}

TEST_F(RcsPeerTest, CiArchivesReadAndExtended) {
  const std::string w = dir / "f";
  const int kRevs = 25;
  for (int i = 1; i <= kRevs; i++) {
    WriteFile(w, Revision(i) + (i == 6 ? "" : "@@ double " + std::to_string(i) + "\n"));
    int st = -1;
    std::string out = ShellOutput("cd '" + dir.path() + "' && ci -q -f -l -t-desc@x -m'log @ " +
                                std::to_string(i) + "' f f,v 2>&1",
                            &st);
    ASSERT_EQ(st, 0) << out;
  }
  ASSERT_EQ(unlink(w.c_str()), 0);
  for (int i = 1; i <= kRevs; i++)
    EXPECT_EQ(OursOut("1." + std::to_string(i)),
              Revision(i) + (i == 6 ? "" : "@@ double " + std::to_string(i) + "\n"))
        << i;

  // Extend it: a new head, and a replaced middle revision.
  Ours("1.26", Revision(26));
  Ours("1.10", "replaced @ 10\n");
  int st = -1;
  EXPECT_EQ(Co("1.26", &st), Revision(26));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(Co("1.10", &st), "replaced @ 10\n");
  for (int i : {1, 9, 11, 25}) {
    EXPECT_EQ(Co("1." + std::to_string(i), &st),
              Revision(i) + (i == 6 ? "" : "@@ double " + std::to_string(i) + "\n"))
        << i;
    EXPECT_EQ(st, 0);
  }
  // The header written by ci (locks, strict, comment, logs) survives.
  std::string log = ShellOutput("rlog '" + (dir / "f,v") + "'", &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(log.find("locks: strict"), std::string::npos) << log;
  EXPECT_NE(log.find("log @ 17"), std::string::npos);
  EXPECT_NE(log.find("total revisions: 26;"), std::string::npos);
}

// Revisions on branches deleted one at a time, in several orders, from an
// archive written by ci: after every delete rlog still reads the archive,
// and co and our check-out agree on every revision it ever held (same
// content, or both refusing).
TEST_F(RcsPeerTest, DeletedBranchRevisionsLeaveArchiveReadable) {
  const std::vector<std::string> revs = {"1.1",     "1.2",     "1.3",     "1.4",
                                         "1.2.1.1", "1.2.1.2", "1.2.2.1", "1.3.1.1"};
  const std::vector<std::vector<std::string>> orders = {
      {"1.2.1.2", "1.2.1.1", "1.3.1.1", "1.2.2.1", "1.4", "1.1"},
      {"1.2.2.1", "1.3.1.1", "1.2.1.1", "1.2.1.2", "1.1", "1.2"},
      {"1.3.1.1", "1.4", "1.2.1.2", "1.2.2.1", "1.2.1.1", "1.3", "1.2"},
  };
  const std::string w = dir / "f";
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0] + " " + order[1]);
    ASSERT_TRUE(unlink((w + ",v").c_str()) == 0 || errno == ENOENT);  // none yet the first time
    for (const std::string& r : revs) {
      WriteFile(w, "content of " + r + "\nshared\n");
      int st = -1;
      std::string out = ShellOutput("cd '" + dir.path() + "' && ci -q -f -r" + r +
                                  " -t-desc -mlog f f,v 2>&1 && rcs -q -U f,v 2>&1",
                              &st);
      ASSERT_EQ(st, 0) << out;
    }
    for (const std::string& del : order) {
      Error e;
      LbrRcs l(StrRef(w.c_str()), StrRef(del.c_str()));
      l.Delete(&e);
      ASSERT_FALSE(e.Test()) << del << ": " << Text(e);
      if (!Exists(w + ",v")) break;
      int st = -1;
      std::string log = ShellOutput("rlog '" + w + ",v' 2>&1", &st);
      ASSERT_EQ(st, 0) << "after deleting " << del << ":\n" << log;
      // The revisions rlog lists are those we must still check out, with
      // co's content; the others are gone for us too.  (co itself falls
      // back to an older revision for a number it lacks.)
      for (const std::string& r : revs) {
        bool listed = log.find("\nrevision " + r + "\n") != std::string::npos;
        Error oe;
        LbrRcs o(StrRef(w.c_str()), StrRef(r.c_str()));
        std::string ours = Load(&o, &oe);
        EXPECT_EQ(listed, !oe.Test()) << "after deleting " << del << ", revision " << r
                                      << ": " << Text(oe) << "\n" << log;
        if (listed) {
          int cst = -1;
          EXPECT_EQ(ours, Co(r, &cst)) << r;
          EXPECT_EQ(cst, 0) << r;
        }
      }
    }
  }
}

}  // namespace
