// The README's "Using kxd" section, run as a newcomer would type it: every
// line of it that begins with "$ " runs, in order, in one bash shell at the
// top of the checkout, with a fresh home directory.  A command that fails
// fails the test, naming the line, so the README cannot drift from the
// programs.
//
// Three things differ from a person at a terminal, each the least needed:
// the port 1666 becomes a free one (tests run side by side), "$PWD/build"
// becomes this build's directory, and KXEDITOR is "true" (there is no
// terminal: the editor saves the form as it is, as a person would who
// just quits the editor).  When the tests run as root the whole walk runs
// as the server user instead (the servers it starts are never root's):
// the programs are then taken from where that user can run them, and the
// walk starts in the fresh home when the checkout is closed to others.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "harness.h"
#include "common/server_user.h"
#include "common/server_wire.h"

namespace {

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size())
    s->replace(at, from.size(), to);
}

// The "$ " lines of the section that starts with `heading`.
std::vector<std::string> Commands(const std::string& readme, const std::string& heading) {
  std::vector<std::string> out;
  size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return out;
  size_t end = readme.find("\n## ", at + 1);
  std::string section = readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t p = 0;
  while (p < section.size()) {
    size_t nl = section.find('\n', p);
    std::string line = section.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    p = nl == std::string::npos ? section.size() : nl + 1;
    if (line.rfind("    $ ", 0) == 0) out.push_back(line.substr(6));
  }
  return out;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(ReadmeWalkthrough, EveryCommandOfUsingKxdRuns) {
  std::string readme = KxdServer::ReadFile(std::string(KX_SOURCE_DIR) + "/README.md");
  std::vector<std::string> commands = Commands(readme, "## Using kxd");
  ASSERT_GT(commands.size(), 10u) << "no commands found in the Using kxd section";

  KxdServer tmp;  // for its temporary directory, the fresh home
  std::string home = tmp.Dir() + "/home";
  MakeDirs(home);
  GiveToServerUser(tmp.Dir());
  std::string port = std::to_string(FreeLoopbackPort());
  std::string top = !TheServerUser().drop || OthersCanExecute(KX_SOURCE_DIR) ? KX_SOURCE_DIR : home;
  auto dirOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
  std::string script =
      "cd " + Quoted(top) + " || exit 99\n"
      "trap '[ -n \"${kxd_pid:-}\" ] && kill -KILL \"$kxd_pid\" 2>/dev/null' EXIT\n";
  for (std::string c : commands) {
    std::string shown = c;
    ReplaceAll(&c, "127.0.0.1:1666", "127.0.0.1:" + port);
    ReplaceAll(&c, "$PWD/build/client", dirOf(ServerUserProgram(KxdServer::KxPath())));
    ReplaceAll(&c, "$PWD/build/src/server", dirOf(KxdServer::KxdPath()));
    ReplaceAll(&c, "$PWD/build", KX_BINARY_DIR);
    script += "echo " + Quoted("$ " + shown) + "\n" + c +
              "\nst=$?; if [ $st -ne 0 ]; then echo " + Quoted("README command failed: " + shown) +
              " \"(exit status $st)\" >&2; exit 1; fi\n";
  }
  script += "kxd_pid=\necho README-DONE\n";

  std::map<std::string, std::string> env = {
      {"HOME", home},        {"KXEDITOR", "true"}, {"KXPORT", ""},   {"KXUSER", ""},
      {"KXCLIENT", ""},      {"KXPASSWD", ""},     {"KXCONFIG", ""}, {"EDITOR", ""},
  };
  std::vector<std::string> argv = ServerUserCommand();
  argv.insert(argv.end(), {"bash", "-c", script});
  KxResult r = KxdServer::Run(argv, "", env, home, 120);
  EXPECT_EQ(r.status, 0) << r.err << "\n--- output:\n" << r.out;
  EXPECT_NE(r.out.find("README-DONE"), std::string::npos) << r.out;
  if (getenv("KX_SHOW_README_RUN")) std::cout << r.out << r.err;
}

}  // namespace
