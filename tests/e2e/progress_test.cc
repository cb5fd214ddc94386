// kxd -jr and -jc report progress on a terminal and stay silent when
// standard error is redirected.  The terminal comes from script(1).
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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

}  // namespace
