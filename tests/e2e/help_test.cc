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

// What the help says of rights and rules is what the server does: typemap
// needs super rights (an admin is refused), a counter of the server's own
// is set only with -f (whatever the value), and a depot holding files is
// kept, with a message that names no command that would not help.
TEST_F(KxHelp, HelpSaysWhatTheServerDoes) {
  ASSERT_EQ(Kx({"protect", "-i"}, "Protections:\n\tsuper user tester * //...\n\tadmin user ann * //...\n")
                .status,
            0);
  std::string typemap = Kx({"help", "typemap"}).out;
  EXPECT_TRUE(Contains(typemap, "Needs super rights")) << typemap;
  EXPECT_FALSE(Contains(typemap, "admin rights")) << typemap;
  const std::string map = "TypeMap:\n\tbinary //....bin\n";
  EXPECT_EQ(server.Kx({"typemap", "-i"}, map, {{"KXUSER", "ann"}}).err,
            "You don't have permission for this operation.\n");
  EXPECT_EQ(Kx({"typemap", "-i"}, map).status, 0);

  std::string counter = Kx({"help", "counter"}).out;
  EXPECT_TRUE(Contains(counter, "are set only with -f")) << counter;
  EXPECT_FALSE(Contains(counter, "below")) << counter;
  for (const char* value : {"100", "0"})
    EXPECT_EQ(Kx({"counter", "change", value}).err, "Too dangerous to touch counter 'change'.\n");
  EXPECT_EQ(Kx({"counter", "-f", "change", "100"}).status, 0);

  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", "one\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "first"}).status, 0);
  KxResult r = Kx({"depot", "-d", "depot"});
  EXPECT_EQ(r.err,
            "Depot depot isn't empty: it holds file revisions, which can't be removed from a depot, "
            "so it can't be deleted.\n");
  EXPECT_TRUE(Contains(Kx({"depots"}).out, "Depot depot ")) << r.out;
}

// delete's help says what the command does: the local copy stays until
// the submit, which removes it.
TEST_F(KxHelp, DeleteSaysTheLocalCopyGoesAtSubmit) {
  KxResult help = Kx({"help", "delete"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(Contains(help.out, "The local copies stay as they are\n    until the submit, which "))
      << help.out;
  EXPECT_FALSE(Contains(help.out, "removed now")) << help.out;

  ASSERT_TRUE(MakeWorkspace());
  Write("a.txt", "a\n");
  ASSERT_EQ(Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Kx({"submit", "-d", "a"}).status, 0);
  ASSERT_EQ(Kx({"delete", "a.txt"}).status, 0);
  EXPECT_EQ(Read("a.txt"), "a\n");
  ASSERT_EQ(Kx({"submit", "-d", "gone"}).status, 0);
  EXPECT_FALSE(Exists(Ws("a.txt")));
}

}  // namespace
