// scripts/demo as a newcomer runs it: the server it starts answers the kx
// command line it prints, and it stops on SIGTERM.  The binaries of this
// build are handed over (KX_DEMO_BIN) so nothing is installed or built.
// When the tests run as root the script runs as the server user (the
// server it starts is never root's), with the script and the programs
// taken from where that user can reach them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "common/server_user.h"
#include "common/server_wire.h"

namespace {

// A build directory the server user can run the programs of: this build's
// own when it is open to others, else one made in `dir` whose kxd and kx
// lead to copies of the programs under /tmp.
std::string DemoBin(const std::string& dir) {
  std::string kxd = std::string(KX_BINARY_DIR) + "/src/server/kxd";
  std::string kx = std::string(KX_BINARY_DIR) + "/client/kx";
  if (ServerUserProgram(kxd) == kxd && ServerUserProgram(kx) == kx) return KX_BINARY_DIR;
  std::string bin = dir + "/bin";
  MakeDirs(bin + "/src/server");
  MakeDirs(bin + "/client");
  for (const auto& [program, link] : {std::pair{kxd, bin + "/src/server/kxd"}, {kx, bin + "/client/kx"}}) {
    std::error_code ec;
    std::filesystem::create_symlink(ServerUserProgram(program), link, ec);
    EXPECT_FALSE(ec) << link << ": " << ec.message();
  }
  GiveToServerUser(bin);
  return bin;
}

// The demo script running in the background, its output in a file.
class Demo {
 public:
  Demo(const std::string& dir, const std::vector<std::string>& args, const std::string& kxport)
      : out_(dir + "/demo.out"), bin_(DemoBin(dir)) {
    std::string root = dir + "/root";
    std::string script = ServerUserProgram(std::string(KX_SOURCE_DIR) + "/scripts/demo");
    std::vector<std::string> argv = {"bash", script};
    argv.insert(argv.end(), args.begin(), args.end());
    // (An empty KXPORT is unset.)
    pid_ = StartProgram(argv, {{"KX_DEMO_BIN", bin_}, {"KX_DEMO_ROOT", root}, {"KXPORT", kxport}},
                        dir, true, "/dev/null", out_, out_);
  }
  ~Demo() {
    if (pid_ > 0) StopProgram(pid_, SIGKILL);
  }
  std::string Output() const { return KxdServer::ReadFile(out_); }
  // The build directory the script was given.
  const std::string& Bin() const { return bin_; }

  // Waits until the output holds `text` or the script ends; true if found.
  bool WaitFor(const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 50; i++) {
      if (Output().find(text) != std::string::npos) return true;
      if (Exited()) return Output().find(text) != std::string::npos;
      usleep(20000);
    }
    return false;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return true;
  }
  // Sends SIGTERM and waits up to 10 seconds (then kills it); the exit
  // status or -1.
  int Stop() {
    if (pid_ > 0) status_ = StopProgram(pid_, SIGTERM);
    pid_ = -1;
    return status_;
  }

 private:
  std::string out_;
  std::string bin_;
  pid_t pid_ = -1;
  int status_ = -1;
};

std::string LineAfter(const std::string& text, const std::string& prefix) {
  size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at);
  return text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos
                                                                  : end - at - prefix.size());
}

struct PortCase {
  const char* name;
  bool asArgument;   // else through KXPORT, written as host:port
};

class DemoScript : public ::testing::TestWithParam<PortCase> {};

TEST_P(DemoScript, StartsAnswersThePrintedCommandAndStopsOnSigterm) {
  KxdServer tmp;  // only for its temporary directory
  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string p = std::to_string(port);
  Demo demo(tmp.Dir(), GetParam().asArgument ? std::vector<std::string>{p} : std::vector<std::string>{},
            GetParam().asArgument ? "" : "127.0.0.1:" + p);

  ASSERT_TRUE(demo.WaitFor("try: ", 30)) << demo.Output();
  std::string out = demo.Output();
  EXPECT_NE(out.find("kxd listening on 127.0.0.1:" + p + ", root " + tmp.Dir() + "/root"),
            std::string::npos) << out;
  EXPECT_TRUE(WireClient::Answers(port));

  // The printed command line, run as a user would paste it, from elsewhere.
  std::string cmd = LineAfter(out, "try: ");
  EXPECT_EQ(cmd, demo.Bin() + "/client/kx -p 127.0.0.1:" + p + " info");
  KxResult r = KxdServer::Run({"sh", "-c", cmd}, "", {}, tmp.Workspace());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Server root: " + tmp.Dir() + "/root"), std::string::npos) << r.out;

  EXPECT_EQ(demo.Stop(), 0) << demo.Output();
  EXPECT_FALSE(WireClient::Answers(port));
}

INSTANTIATE_TEST_SUITE_P(Port, DemoScript,
                         ::testing::Values(PortCase{"Argument", true}, PortCase{"Kxport", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoScriptErrors, PortTakenIsReportedAndNeverClaimedAsListening) {
  KxdServer other;
  ASSERT_TRUE(other.Start()) << other.StartError();
  KxdServer tmp;
  Demo demo(tmp.Dir(), {std::to_string(other.Port())}, "");
  ASSERT_TRUE(demo.WaitFor("did not start", 30)) << demo.Output();
  EXPECT_EQ(demo.Stop(), 1);
  EXPECT_EQ(demo.Output().find("listening"), std::string::npos) << demo.Output();
}

TEST(DemoScriptErrors, NotAPortNumber) {
  KxResult r = KxdServer::Run({"bash", std::string(KX_SOURCE_DIR) + "/scripts/demo", "abc"}, "",
                              {{"KX_DEMO_BIN", KX_BINARY_DIR}}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'abc' is not a port number"), std::string::npos) << r.err;
}

}  // namespace
