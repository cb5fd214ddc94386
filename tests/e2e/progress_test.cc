// kxd -jr and -jc report progress on a terminal and stay silent when
// standard error is redirected; kx does the same for submit and sync on
// standard output.  The terminal comes from script(1).
#include <unistd.h>

#include <map>
#include <string>

#include "harness.h"

namespace {

TEST(KxdProgress, OnATerminalOnly) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  KxdServer tmp;  // for its temporary directory
  std::string root = tmp.Root(), jnl = tmp.Dir() + "/many.jnl";
  std::string text;
  for (int i = 0; i < 3000; i++)
    text += "@pv@ 0 @db.counters@ @c" + std::to_string(i) + "@ " + std::to_string(i) + " \n";
  text += "@ex@ 1 1 \n";
  KxdServer::WriteFile(jnl, text);
  std::map<std::string, std::string> env = {{"KX_PROGRESS_EVERY", "0"}};
  std::string kxd = KxdServer::KxdPath();

  // Redirected: the ordinary lines only.
  KxResult quiet = KxdServer::Run({kxd, "-r", root, "-jr", jnl}, "", env, "");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(Contains(quiet.err + quiet.out, "records")) << quiet.err;

  KxResult restore = KxdServer::Run(
      {"/usr/bin/script", "-qec", kxd + " -r " + root + " -jr " + jnl, "/dev/null"}, "", env, "");
  ASSERT_EQ(restore.status, 0) << restore.out;
  EXPECT_TRUE(Contains(restore.out, "Recovering: 1024 records (db.counters)")) << restore.out;
  EXPECT_TRUE(Contains(restore.out, "Recovering: 3000 records in all")) << restore.out;

  KxResult ckp = KxdServer::Run({"/usr/bin/script", "-qec", kxd + " -r " + root + " -jc", "/dev/null"},
                                "", env, "");
  ASSERT_EQ(ckp.status, 0) << ckp.out;
  EXPECT_TRUE(Contains(ckp.out, "Checkpointing: 2048 records (db.counters)")) << ckp.out;

  KxResult ckpQuiet = KxdServer::Run({kxd, "-r", root, "-jc"}, "", env, "");
  ASSERT_EQ(ckpQuiet.status, 0) << ckpQuiet.err;
  EXPECT_FALSE(Contains(ckpQuiet.err + ckpQuiet.out, "records")) << ckpQuiet.err;
}

// kx shows a progress line for submit and sync on a terminal, and none
// when its output is redirected.
TEST(KxProgress, SubmitAndSyncOnATerminalOnly) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  std::string ws = server.Workspace();
  ASSERT_TRUE(server.MakeWorkspace());
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) server.Write(f, std::string(f) + "\n");
  ASSERT_EQ(server.Kx({"add", "a.txt", "b.txt", "c.txt"}).status, 0);
  std::map<std::string, std::string> env = {
      {"KXPORT", server.PortText()}, {"KXUSER", "tester"}, {"KXCLIENT", "tester-ws"}};
  std::string kx = KxdServer::KxPath();
  KxResult sub = KxdServer::Run({"/usr/bin/script", "-qec", kx + " submit -d three", "/dev/null"}, "",
                                env, ws);
  ASSERT_EQ(sub.status, 0) << sub.out;
  EXPECT_TRUE(Contains(sub.out, "submit: 3/3 files, 18 bytes")) << sub.out;
  EXPECT_TRUE(Contains(sub.out, "Change 1 submitted.")) << sub.out;

  // Redirected: no progress line.
  for (const char* f : {"a.txt", "b.txt"}) {
    ASSERT_EQ(server.Kx({"edit", f}).status, 0);
    server.Write(f, "again\n");
  }
  KxResult quiet = server.Kx({"submit", "-d", "two"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(Contains(quiet.out + quiet.err, "files,")) << quiet.out;

  // A second workspace syncs with its progress line.
  std::string ws2 = server.Dir() + "/ws2";
  MakeDirs(ws2);
  ASSERT_TRUE(server.MakeWorkspace({{"KXCLIENT", "second"}}, ws2));
  env["KXCLIENT"] = "second";
  KxResult sync = KxdServer::Run({"/usr/bin/script", "-qec", kx + " sync", "/dev/null"}, "", env, ws2);
  ASSERT_EQ(sync.status, 0) << sync.out;
  EXPECT_TRUE(Contains(sync.out, "sync: 3/3 files, 18/18 bytes")) << sync.out;
}

}  // namespace
