// Start-up and upgrades with a real server: a new database is upgraded to
// the current level silently; an old large one is refused until 'kxd -xu'
// has run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

KxResult Kxd(const std::string& root, std::vector<std::string> args) {
  std::vector<std::string> argv = {KxdServer::KxdPath(), "-r", root};
  argv.insert(argv.end(), args.begin(), args.end());
  return KxdServer::Run(argv, "", {}, "");
}

std::string Dump(KxdServer& server) {
  std::string file = server.Dir() + "/dump.txt";
  KxResult r = Kxd(server.Root(), {"-jd", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return KxdServer::ReadFile(file);
}

TEST(UpgradeStartup, NewDatabaseIsUpgradedSilently) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError() << server.ServerLog();
  server.Stop();
  EXPECT_NE(Dump(server).find("@pv@ 0 @db.counters@ @upgrade@ 15 "), std::string::npos);
  EXPECT_EQ(server.ServerLog().find("upgrading"), std::string::npos);
}

TEST(UpgradeStartup, OldLargeDatabaseWaitsForExplicitUpgrade) {
  KxdServer server;
  KxdServer::WriteFile(server.Dir() + "/old.jnl",
                       "@pv@ 0 @db.counters@ @upgrade@ 8 \n"
                       "@pv@ 0 @db.counters@ @change@ 2000 \n@ex@ 1 1 \n");
  KxResult load = Kxd(server.Root(), {"-J", "off", "-jr", server.Dir() + "/old.jnl"});
  ASSERT_EQ(load.status, 0) << load.err;

  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.ServerLog().find(
                "Database is at old upgrade level 8.  Use 'kxd -xu' to upgrade to level 15."),
            std::string::npos)
      << server.ServerLog();
  EXPECT_NE(Dump(server).find("@db.counters@ @upgrade@ 8 "), std::string::npos);

  KxResult up = Kxd(server.Root(), {"-xu"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out.rfind("2005.1: building db.locks from db.working.\n", 0), 0u) << up.out;
  ASSERT_TRUE(server.Start()) << server.StartError() << server.ServerLog();
  server.Stop();
  EXPECT_NE(Dump(server).find("@db.counters@ @upgrade@ 15 "), std::string::npos);
}

}  // namespace
