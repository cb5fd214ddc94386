// kx as a newcomer meets it: where its user and client names come from,
// the .kxconfig file, and the errors that say what to do next.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/server_wire.h"
#include "harness.h"

namespace {

std::string HostName() {
  char h[256] = "";
  gethostname(h, sizeof(h) - 1);
  return h;
}

std::string LoginName() {
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

class KxSettings : public KxdTest {};

TEST_F(KxSettings, UserAndClientNamesFallBackInOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string user, client;
  } cases[] = {
      {"KXUSER and KXCLIENT", {{"KXUSER", "kxu"}, {"USER", "unix"}}, "kxu", "tester-ws"},
      {"USER", {{"KXUSER", ""}, {"USER", "unix"}}, "unix", "tester-ws"},
      {"login name", {{"KXUSER", ""}, {"USER", ""}}, LoginName(), "tester-ws"},
      {"host name", {{"KXCLIENT", ""}}, "tester", HostName()},
  };
  for (const Case& c : cases) {
    KxResult r = Kx({"info"}, "", c.env);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(Contains(r.out, "User name: " + c.user + "\n")) << c.what << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, "Client name: " + c.client + "\n")) << c.what << ": " << r.out;
  }
}

TEST_F(KxSettings, ConfigFileAboveTheWorkingDirectorySetsKxVariables) {
  std::string ws = server.Workspace();
  MakeDirs(ws + "/a/b");
  // The file's KXPORT wins over the environment's (which answers nowhere).
  server.Write(".kxconfig",
               "# this workspace\n"
               "\n"
               "KXPORT=" + server.PortText() + "\n"
               " KXCLIENT = from-file\n"
               "EDITOR=ignored\n");
  std::map<std::string, std::string> env = {{"KXPORT", "127.0.0.1:" + std::to_string(FreeLoopbackPort())}};
  KxResult r = server.Kx({"info"}, "", env, ws + "/a/b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Client name: from-file\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "User name: tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, ws + "/.kxconfig line 5: not a KX* setting")) << r.err;

  // A flag still wins over the file.
  r = server.Kx({"-c", "from-flag", "info"}, "", env, ws + "/a/b");
  EXPECT_TRUE(Contains(r.out, "Client name: from-flag\n")) << r.out;

  // KXCONFIG names another file; the nearer one of that name counts.
  server.Write("a/alt.cfg", "KXPORT=" + server.PortText() + "\nKXUSER=alt-user\n");
  env["KXCONFIG"] = "alt.cfg";
  r = server.Kx({"info"}, "", env, ws + "/a/b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "User name: alt-user\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Client name: tester-ws\n")) << r.out;

  // A file others may write is not trusted: its settings are ignored.
  ASSERT_EQ(chmod((ws + "/a/alt.cfg").c_str(), 0666), 0);
  r = server.Kx({"-p", server.PortText(), "info"}, "", env, ws + "/a/b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "User name: tester\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, ws + "/a/alt.cfg ignored: another user owns it, or others may write it."))
      << r.err;
}

TEST_F(KxSettings, FormsNeedATerminalOrAChosenEditor) {
  KxResult r = Kx({"client"}, "", {{"KXEDITOR", ""}, {"EDITOR", "vi"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "No terminal to edit the form in: use 'client -o'")) << r.err;

  r = Kx({"client"}, "", {{"KXEDITOR", "exit 3;"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Editor 'exit 3;' failed (exit status 3)")) << r.err;

  // -o needs no editor.
  r = Kx({"client", "-o"}, "", {{"KXEDITOR", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Client:\ttester-ws")) << r.out;
}

TEST(KxErrors, SayWhatIsWrongAndWhatToDo) {
  std::string kx = KxdServer::KxPath();
  int closed = FreeLoopbackPort();
  KxResult r = KxdServer::Run({kx, "-p", "127.0.0.1:" + std::to_string(closed), "info"}, "",
                              {{"KXUSER", "u"}}, "/tmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "No server answers at 127.0.0.1:" + std::to_string(closed))) << r.err;
  EXPECT_TRUE(Contains(r.err, "Check that kxd runs there")) << r.err;

  // A listener that never accepts: connecting succeeds (the kernel
  // completes it) and then nothing is ever said.
  LoopbackListener silent;
  ASSERT_TRUE(silent.Ok());
  std::string at = silent.Address();
  time_t start = time(nullptr);
  r = KxdServer::Run({kx, "-p", at, "info"}, "", {{"KXTIMEOUT", "1"}}, "/tmp", 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(time(nullptr) - start, 10);
  EXPECT_TRUE(Contains(r.err, "The server at " + at + " sent nothing for 1 seconds")) << r.err;

  r = KxdServer::Run({kx, "info"}, "", {{"KXTIMEOUT", "soon"}}, "/tmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "KXTIMEOUT must be a number of seconds")) << r.err;
}

// A host that never answers a connect (here: a listener whose accept
// queue is full, so the kernel drops further connection requests, as a
// filtering firewall does) ends the command after the time limit with a
// message naming the address.
TEST(KxErrors, ConnectToAHostThatNeverAnswersIsBounded) {
  LoopbackListener full(0);
  ASSERT_TRUE(full.Ok());
  sockaddr_in sa = full.SocketAddress();
  std::vector<int> fillers;
  for (int i = 0; i < 4; i++) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, (sockaddr*)&sa, sizeof(sa));  // in progress or queued; never accepted
    fillers.push_back(c);
  }
  std::string at = full.Address();
  time_t start = time(nullptr);
  KxResult r = KxdServer::Run({KxdServer::KxPath(), "-p", at, "info"}, "", {{"KXTIMEOUT", "1"}},
                              "/tmp", 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(time(nullptr) - start, 10);
  EXPECT_TRUE(Contains(r.err, "TCP connect to " + at + " timed out after 1 seconds.")) << r.err;
  EXPECT_TRUE(Contains(r.err, "the host may be down, unreachable or behind a firewall")) << r.err;
  for (int c : fillers) close(c);
}

TEST(KxErrors, HelpAndVersionNeedNoServer) {
  std::map<std::string, std::string> env = {{"KXPORT", "127.0.0.1:1"}};
  struct Case {
    std::vector<std::string> args;
    const char* expect;
  } cases[] = {
      {{"--help"}, "-Z tag"},
      {{"-h"}, "kx help COMMAND"},
      {{"help", "usage"}, "-p port"},
      {{"help", "environment"}, "KXTIMEOUT"},
      {{"-V"}, "Rev. kx/"},
      {{"--version"}, "Rev. kx/"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {KxdServer::KxPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    KxResult r = KxdServer::Run(argv, "", env, "/tmp");
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_TRUE(Contains(r.out, c.expect)) << c.args[0] << ": " << r.out;
  }
  KxResult bad = KxdServer::Run({KxdServer::KxPath(), "--nonsense"}, "", env, "/tmp");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Contains(bad.err, "Unknown option --nonsense.")) << bad.err;
}

// A workspace whose Root is written through a symbolic link: kx run in it
// (the shell's $PWD names the link, the system the real directory) maps
// relative names; run from outside the root, kx refuses the root.
TEST_F(KxSettings, RootThroughASymbolicLinkAndRunsFromOutsideIt) {
  const std::string real = server.Dir() + "/real", link = server.Dir() + "/link";
  const std::string away = server.Dir() + "/away";
  ASSERT_EQ(mkdir(real.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(away.c_str(), 0777), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::map<std::string, std::string> env = {{"KXCLIENT", "linked"}, {"PWD", link}};
  ASSERT_TRUE(server.MakeWorkspace(env, link, {.root = link}));
  KxdServer::WriteFile(real + "/d.txt", "one\n");
  KxResult r = server.Kx({"add", "d.txt"}, "", env, link);
  EXPECT_EQ(r.out, "//depot/d.txt#1 - opened for add\n") << r.err;
  EXPECT_EQ(server.Kx({"submit", "-d", "linked"}, "", env, link).status, 0);
  r = server.Kx({"edit", "d.txt"}, "", env, link);
  EXPECT_EQ(r.out, "//depot/d.txt#1 - opened for edit\n") << r.err;

  // From outside the root kx takes no root the server names, even for a
  // file named under it: a server could otherwise name any root that
  // holds a name the user typed.  The refused revert changes nothing on
  // the server either: the edit stays on disk and the file opened, for
  // the user to revert where kx takes the root.
  KxdServer::WriteFile(real + "/d.txt", "two\n");
  const std::map<std::string, std::string> outside = {{"KXCLIENT", "linked"}, {"PWD", away}};
  const std::string refused = "Refused: the server names " + link + " as the client root";
  r = server.Kx({"revert", link + "/d.txt"}, "", outside, away);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, refused)) << r.err;
  EXPECT_EQ(KxdServer::ReadFile(real + "/d.txt"), "two\n");
  r = server.Kx({"opened"}, "", env, link);
  EXPECT_EQ(r.out, "//depot/d.txt#1 - edit default change (text)\n") << r.err;
  r = server.Kx({"revert", "d.txt"}, "", env, link);
  EXPECT_EQ(r.out, "//depot/d.txt#1 - was edit, reverted\n") << r.err;
  EXPECT_EQ(KxdServer::ReadFile(real + "/d.txt"), "one\n");
  EXPECT_EQ(server.Kx({"opened"}, "", env, link).err, "File(s) not opened on this client.\n");

  ASSERT_EQ(chmod((real + "/d.txt").c_str(), 0644), 0);
  KxdServer::WriteFile(real + "/d.txt", "three\n");
  r = server.Kx({"sync", "-f", "//depot/d.txt"}, "", outside, away);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, refused)) << r.err;
  EXPECT_EQ(KxdServer::ReadFile(real + "/d.txt"), "three\n");
}

// A server could name any directory above the working directory as the
// root: more than two levels above it, kx takes the root only when the
// .kxconfig it reads lies in the root.
TEST_F(KxSettings, WorkingDeepInTheWorkspaceNeedsItsConfigFile) {
  const std::string ws = server.Workspace(), deep = ws + "/a/b/c";
  ASSERT_TRUE(server.MakeWorkspace());
  MakeDirs(deep);
  server.Write("a/b/c/f.txt", "deep\n");
  KxResult r = server.Kx({"add", "f.txt"}, "", {}, deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Refused: the server names " + ws +
                                  " as the client root, more than 2 directories above " + deep))
      << r.err;
  EXPECT_EQ(server.Kx({"opened"}).err, "File(s) not opened on this client.\n");
  // Two levels down, or with the workspace's .kxconfig, it is taken.
  r = server.Kx({"add", "c/f.txt"}, "", {}, ws + "/a/b");
  EXPECT_EQ(r.out, "//depot/a/b/c/f.txt#1 - opened for add\n") << r.err;
  ASSERT_EQ(server.Kx({"revert", "c/f.txt"}, "", {}, ws + "/a/b").status, 0);
  server.Write(".kxconfig", "KXPORT=" + server.PortText() + "\n");
  r = server.Kx({"add", "f.txt"}, "", {}, deep);
  EXPECT_EQ(r.out, "//depot/a/b/c/f.txt#1 - opened for add\n") << r.err;
}

}  // namespace
