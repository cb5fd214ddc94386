// The upgrade operations of kxd on a temporary root: -xu on a new and on an
// old database, -xU with a known and an unknown step name, and -xx finding
// inconsistencies whose repair file -jr replays.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Each test gets its own temporary directory with a "root" subdirectory as the server root, so no
// database state carries over between tests.
class UpgradeMaint : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ + "/root";
    MakeDirs(root_);
  }

  // Runs kxd with "-r root_" ahead of the given arguments, empty input and no extra environment,
  // passing dir_ as the last argument of Run.
  KxResult Kxd(std::vector<std::string> args) {
    std::vector<std::string> argv = {KxdServer::KxdPath(), "-r", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    return KxdServer::Run(argv, "", {}, dir_);
  }
  // Loads journal text into the database.
  void Load(const std::string& text) {
    // The ASSERT inside this void helper only returns from Load; the calling test keeps running
    // after a failed load.
    KxdServer::WriteFile(dir_ + "/load.jnl", text);
    KxResult r = Kxd({"-J", "off", "-jr", dir_ + "/load.jnl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Checkpoints the database into dump.txt and returns its text. A failed dump is only an EXPECT,
  // so the caller then searches whatever the file holds.
  std::string Dump() {
    KxResult r = Kxd({"-jd", dir_ + "/dump.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    return KxdServer::ReadFile(dir_ + "/dump.txt");
  }

  // tmp_ must be declared before dir_: members are initialised in declaration order, and dir_
  // reads tmp_.path().
  TestDir tmp_{"kxupgrade"};
  std::string dir_ = tmp_.path(), root_;
};

// The exact -xu output for an empty database: fourteen steps, then the done line. After it the
// upgrade counter is 15.
const char* const kAllSteps =
    "2001.1: splitting db.integ into db.integed/db.resolve.\n"
    "2001.1: splitting db.have into db.have and db.label.\n"
    "2002.1: splitting pending db.change into db.changex.\n"
    "2002.2: upgrading tempobj filetype in db.rev.\n"
    "2002.2: upgrading tempobj filetype in db.working.\n"
    "2003.1: initialize default depot.\n"
    "2003.2: upgrading db.user.\n"
    "2005.1: building db.revhx (headrev) table.\n"
    "2005.1: building db.locks from db.working.\n"
    "2005.2: building db.revdx (delrev) table.\n"
    "2005.2: building haveMap from db.have/db.working.\n"
    "2005.2: moving spec depot entries into db.revsx.\n"
    "2006.2: building db.archmap (lazy-copy map) table.\n"
    "2006.2: removing old db.archive.\n"
    "...upgrades done\n";

TEST_F(UpgradeMaint, UpgradeNewAndOldDatabases) {
  KxResult r = Kxd({"-xu"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAllSteps);
  EXPECT_NE(Dump().find("@db.counters@ @upgrade@ 15 "), std::string::npos);
  r = Kxd({"-xu"});
  EXPECT_EQ(r.out, "...upgrades done\n");

  // An old, large database: the remaining steps run, journalled.
  FreshDir(root_);
  // FreshDir empties the root. A counter of 12 plus 2000 changes makes an old, large database, so
  // only the last three steps remain to run.
  Load("@pv@ 0 @db.counters@ @upgrade@ 12 \n@pv@ 0 @db.counters@ @change@ 2000 \n@ex@ 1 1 \n");
  r = Kxd({"-xu"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2005.2: moving spec depot entries into db.revsx.\n"
            "2006.2: building db.archmap (lazy-copy map) table.\n"
            "2006.2: removing old db.archive.\n"
            "...upgrades done\n");
  // The new counter has to reach the journal, not just the tables.
  EXPECT_NE(KxdServer::ReadFile(root_ + "/journal").find("@db.counters@ @upgrade@ 15 "), std::string::npos);

  // Past this server's level.
  Load("@pv@ 0 @db.counters@ @upgrade@ 16 \n@ex@ 1 1 \n");
  r = Kxd({"-xu"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Database is at upgrade level 16 past this server's level 15."), std::string::npos) << r.err;
}

TEST_F(UpgradeMaint, NamedSteps) {
  // One db.working row. BuildLocks should derive a db.locks row from its depot path, client and
  // user.
  Load("@pv@ 7 @db.working@ @//ws/a@ @//d/a@ @ws@ @bob@ 1 1 0 0 1 0 0 1 "
       "00000000000000000000000000000000 0 0 0 \n@ex@ 1 1 \n");
  KxResult r = Kxd({"-xU", "BuildLocks"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2005.1: building db.locks from db.working.\n");
  std::string dump = Dump();
  EXPECT_NE(dump.find("@db.locks@ @//d/a@ @ws@ @bob@"), std::string::npos) << dump;
  // A named step leaves the upgrade counter unset, so no counter row appears in the dump at all.
  EXPECT_EQ(dump.find("@upgrade@"), std::string::npos);  // the counter stays

  r = Kxd({"-xU", "NoSuchStep"});
  EXPECT_NE(r.status, 0);
  // rfind(..., 0) == 0 checks that the output starts with the option list.
  EXPECT_EQ(r.out.rfind("Upgrade options are:\n\tSplitInteg: 2001.1: splitting db.integ into db.integed/db.resolve.\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\tRemoveArchiveTable: 2006.2: removing old db.archive.\n"), std::string::npos);
}

TEST_F(UpgradeMaint, ConsistencyCheckAndReplay) {
  // A have row of a revision that does not exist.
  Load("@pv@ 2 @db.have@ @//ws/q@ @//d/q@ 3 0 \n@ex@ 1 1 \n");
  // jnl.fix is seeded with "old" so that the prefix check below proves -xx replaces the file
  // rather than appending to it.
  KxdServer::WriteFile(root_ + "/jnl.fix", "old\n");
  KxResult r = Kxd({"-xx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Check db.have/db.rev...\ndb.have/db.rev inconsistencies found.\n"), std::string::npos) << r.out;
  std::string fix = KxdServer::ReadFile(root_ + "/jnl.fix");
  EXPECT_EQ(fix.rfind("@dv@ 2 @db.have@ @//ws/q@ @//d/q@ 3 0 \n@ex@ ", 0), 0u) << fix;

  // Replaying the @dv@ repair deletes the row. The second check, limited to db.have, then finds
  // nothing and leaves jnl.fix empty.
  r = Kxd({"-jr", "jnl.fix"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Kxd({"-xx", "db.have"});
  EXPECT_EQ(r.out, "Check db.have/db.rev...\n");
  EXPECT_EQ(KxdServer::ReadFile(root_ + "/jnl.fix"), "");
}

}  // namespace
