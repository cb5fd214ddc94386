// kx end to end: the real client against a real kxd.
#include <string>

#include "harness.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(KxOffline, HelpAndBadOptionsNeedNoServer) {
  std::map<std::string, std::string> env = {{"KXPORT", "127.0.0.1:1"}};
  KxResult help = KxdServer::Run({KxdServer::KxPath(), "help"}, "", env, "/tmp");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "-Z tag")) << help.out;
  EXPECT_TRUE(Contains(help.out, "KXEDITOR"));

  KxResult bad = KxdServer::Run({KxdServer::KxPath(), "-q", "info"}, "", env, "/tmp");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Usage: kx [options] command [args ...]; 'kx help' lists the options.\n"
                     "Unknown option -q.\n");

  KxResult none = KxdServer::Run({KxdServer::KxPath()}, "", env, "/tmp");
  EXPECT_EQ(none.status, 1);

  KxResult refused = KxdServer::Run({KxdServer::KxPath(), "info"}, "", env, "/tmp");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "TCP connect to 127.0.0.1:1 failed.")) << refused.err;
}

class KxClientE2E : public KxdTest {};

TEST_F(KxClientE2E, InfoReportsTheSettings) {
  KxResult r = Kx({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "User name: tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Client name: tester-ws\n"));
  EXPECT_TRUE(Contains(r.out, "Current directory: " + server.Workspace() + "\n"));
  EXPECT_TRUE(Contains(r.out, "Server address: " + server.PortText()));

  // Flags override the environment.
  KxResult f = Kx({"-u", "other", "-c", "other-ws", "-p", server.PortText(), "info"}, "",
                  {{"KXPORT", "127.0.0.1:1"}});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "User name: other\n"));
  EXPECT_TRUE(Contains(f.out, "Client name: other-ws\n"));
}

TEST_F(KxClientE2E, TaggedOutputPrintsNameValueRecords) {
  KxResult r = Kx({"-Z", "tag", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "userName tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "clientName tester-ws\n"));
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // a record ends with an empty line
}

TEST_F(KxClientE2E, ServerErrorsGoToStderrWithFailureStatus) {
  KxResult r = Kx({"nosuchcommand"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown command.  Try 'kx help' for info.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(KxClientE2E, ConnectsThroughACommandOnItsStdio) {
  // The rsh port runs kxd in inetd mode with the client on its stdin/stdout.
  std::string port = "rsh:" + KxdServer::KxdPath() + " -r " + server.Root() + " -i";
  KxResult r = Kx({"-p", port, "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "User name: tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Server root: " + server.Root()));
}

}  // namespace
