// kx help through a real server: the list, one command's help with the
// usage line of the command table, other names, and unknown topics.
#include <string>

#include "harness.h"

namespace {

class KxHelp : public KxdTest {};

TEST_F(KxHelp, ListsCommandsAndExplainsEach) {
  KxResult list = Kx({"help"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "    info           print what the server knows")) << list.out;
  EXPECT_TRUE(Contains(list.out, "'kx help usage'")) << list.out;
  EXPECT_TRUE(Contains(list.out, "    First steps: info, client")) << list.out;

  KxResult all = Kx({"help", "commands"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(Contains(all.out, "    workspace      another name for client\n")) << all.out;
  EXPECT_TRUE(Contains(all.out, "    sync           bring workspace files up to date")) << all.out;

  KxResult one = Kx({"help", "client"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(Contains(one.out, "client -- create, change or delete a client workspace\n")) << one.out;
  EXPECT_TRUE(Contains(one.out, "    Usage: client [-d -f -i -o -t template] [clientname]\n")) << one.out;
  EXPECT_TRUE(Contains(one.out, "      -o       print the form")) << one.out;

  KxResult alias = Kx({"help", "workspace"});
  EXPECT_TRUE(Contains(alias.out, "workspace is another name for client.")) << alias.out;
  EXPECT_TRUE(Contains(alias.out, "Usage: workspace ")) << alias.out;

  KxResult topic = Kx({"help", "filetypes"});
  ASSERT_EQ(topic.status, 0) << topic.err;
  EXPECT_TRUE(Contains(topic.out, "filetypes -- the types of files")) << topic.out;
  EXPECT_TRUE(Contains(topic.out, "    +x   executable")) << topic.out;

  KxResult bad = Kx({"help", "nosuch"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "No help for 'nosuch'; 'kx help' lists the commands.\n");
}

}  // namespace
