// The files the server keeps for itself, with a real server run as an
// ordinary user: the live journal stays writable across rotations and
// offline runs, a restore refuses to replay the journal it writes to, and
// debug traces never reach the connection of an inetd-started server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "common/server_user.h"

namespace {

class JournalFiles : public KxdTest {};

// Rotations and server restarts close and reopen the journal many times;
// each later change must still reach it, so a restore keeps every one.
TEST_F(JournalFiles, JournalStaysWritableAcrossRotations) {
  std::string root = server.Root();
  ASSERT_EQ(Kx({"counter", "one", "1"}).status, 0);
  server.Stop();
  for (int i = 0; i < 2; i++) {
    KxResult r = Kxd({"-r", root, "-jj"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // With journalling off there is no journal to save, and the numbering
  // stays: the next checkpoint is still number 3.
  KxResult off = Kxd({"-r", root, "-J", "off", "-jj"});
  EXPECT_EQ(off.status, 255);
  EXPECT_NE(off.err.find("Journalling is off (-J off): there is no journal to save."),
            std::string::npos)
      << off.out << off.err;
  KxResult ck = Kxd({"-r", root, "-jc"});
  EXPECT_NE(ck.out.find("checkpoint.3"), std::string::npos) << ck.out << ck.err;
  KxResult fix = Kxd({"-r", root, "-xx"});
  ASSERT_EQ(fix.status, 0) << fix.out << fix.err;
  for (const char* f : {"journal", "journal.1", "jnl.fix"}) {
    int mode = ModeOf(root + "/" + f);
    EXPECT_EQ(mode & 0600, 0600) << f << " mode " << std::oct << mode;
  }
  ASSERT_TRUE(server.Start()) << server.StartError();
  KxResult set = Kx({"counter", "two", "2"});
  EXPECT_EQ(set.status, 0) << set.err;
  server.Stop();
  std::string journal = KxdServer::ReadFile(root + "/journal");
  EXPECT_NE(journal.find("@db.counters@ @two@ 2 "), std::string::npos) << journal;
}

// A restore whose input is the journal it appends to (default journalling)
// is refused; with journalling off the same file replays.
TEST_F(JournalFiles, RestoreFromTheLiveJournalIsRefused) {
  std::string root = server.Root();
  ASSERT_EQ(Kx({"counter", "c", "5"}).status, 0);
  server.Stop();
  std::string before = KxdServer::ReadFile(root + "/journal");
  for (const std::string& input : {root + "/journal", std::string("journal")}) {
    KxResult r = Kxd({"-r", root, "-jr", input});
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("Can't restore from '" + input +
                                   "': it is the journal this restore writes to"),
              std::string::npos)
        << r.out << r.err;
  }
  EXPECT_EQ(KxdServer::ReadFile(root + "/journal"), before);
  KxdServer::WriteFile(server.Dir() + "/copy", before);
  std::string fresh = server.Dir() + "/fresh";
  MakeDirs(fresh);
  KxResult ok = Kxd({"-r", fresh, "-J", "off", "-jr", server.Dir() + "/copy"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
}

// Under -i standard output is the connection: table traces at any level
// go to standard error, and the client still gets its answers.
TEST_F(JournalFiles, TracesUnderInetdLeaveTheConnectionAlone) {
  server.Stop();
  // kx starts this server: as the server user, as every kxd of the tests.
  std::string port = "rsh:" + ServerUserCommandLine() + KxdServer::KxdPath() + " -i -r " +
                     server.Root() +
                     " -v db=3 -v lbr=1 -L " + server.Dir() + "/inetd.log";
  KxResult set = Kx({"counter", "traced", "9"}, "", {{"KXPORT", port}});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(set.out, "Counter traced set.\n");
  KxResult get = Kx({"counter", "traced"}, "", {{"KXPORT", port}});
  EXPECT_EQ(get.out, "9\n") << get.err;
  // The traces themselves were written, to standard error.
  EXPECT_NE(get.err.find("dbget db.counters: "), std::string::npos) << get.err;
}

}  // namespace
