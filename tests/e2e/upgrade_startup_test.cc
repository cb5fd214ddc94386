// Start-up and upgrades with a real server: a new database is upgraded to
// the current level silently; an old large one is refused until 'kxd -xu'
// has run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

TEST(UpgradeStartup, NewDatabaseIsUpgradedSilently) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError() << server.ServerLog();
  server.Stop();
  EXPECT_NE(DumpOf(server.Root()).find("@pv@ 0 @db.counters@ @upgrade@ 15 "), std::string::npos);
  EXPECT_EQ(server.ServerLog().find("upgrading"), std::string::npos);
}

TEST(UpgradeStartup, OldLargeDatabaseWaitsForExplicitUpgrade) {
  KxdServer server;
  ASSERT_TRUE(server.LoadJournal("@pv@ 0 @db.counters@ @upgrade@ 8 \n"
                                 "@pv@ 0 @db.counters@ @change@ 2000 \n@ex@ 1 1 \n"));

  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.ServerLog().find(
                "Database is at old upgrade level 8.  Use 'kxd -xu' to upgrade to level 15."),
            std::string::npos)
      << server.ServerLog();
  EXPECT_NE(DumpOf(server.Root()).find("@db.counters@ @upgrade@ 8 "), std::string::npos);

  KxResult up = Kxd({"-r", server.Root(), "-xu"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out.rfind("2005.1: building db.locks from db.working.\n", 0), 0u) << up.out;
  ASSERT_TRUE(server.Start()) << server.StartError() << server.ServerLog();
  server.Stop();
  EXPECT_NE(DumpOf(server.Root()).find("@db.counters@ @upgrade@ 15 "), std::string::npos);
}

// A user whose password an older release kept in the clear: the upgrade at
// start-up replaces it by the salted derived form, and the password still
// answers the challenge while a wrong one does not.
TEST(UpgradeStartup, ClearTextPasswordIsDerivedAndStillChecks) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError() << server.ServerLog();
  KxResult form = server.Kx({"user", "-o"});
  ASSERT_EQ(form.status, 0) << form.err;
  KxResult set = server.Kx({"user", "-i"}, form.out + "Password:\tsecret\n");
  ASSERT_EQ(set.status, 0) << set.err;
  server.Stop();

  // Rewrite the user's row with the password in the clear and the upgrade
  // counter before the password step, as an older release left it.
  std::string dump = DumpOf(server.Root());
  size_t at = dump.find("@db.user@ @tester@");
  ASSERT_NE(at, std::string::npos) << dump;
  size_t begin = dump.rfind('\n', at) + 1, end = dump.find('\n', at);
  std::string row = dump.substr(begin, end - begin + 1);
  size_t pw = row.find("@scram-sha256$");
  ASSERT_NE(pw, std::string::npos) << row;
  row.replace(pw, row.find('@', pw + 1) + 1 - pw, "@secret@");
  ASSERT_TRUE(server.LoadJournal(row + "@pv@ 0 @db.counters@ @upgrade@ 6 \n@ex@ 1 1 \n"));
  ASSERT_NE(DumpOf(server.Root()).find("@secret@"), std::string::npos);

  ASSERT_TRUE(server.Start()) << server.StartError() << server.ServerLog();
  EXPECT_EQ(server.Kx({"counters"}, "", {{"KXPASSWD", "secret"}}).status, 0);
  KxResult wrong = server.Kx({"counters"}, "", {{"KXPASSWD", "wrong"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Vandrell password (KXPASSWD) invalid or unset.\n");
  server.Stop();
  dump = DumpOf(server.Root());
  EXPECT_EQ(dump.find("@secret@"), std::string::npos);
  EXPECT_NE(dump.find("@db.counters@ @upgrade@ 15 "), std::string::npos);
  at = dump.find("@db.user@ @tester@");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(dump.substr(at, dump.find('\n', at) - at).find("@scram-sha256$10000$"), std::string::npos);
}

}  // namespace
