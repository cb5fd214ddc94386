// End-to-end harness: a real kxd on a free loopback port with a temporary
// root, driven by the real kx client.
//
//   KxdServer server;                 // makes a fresh temporary directory
//   ASSERT_TRUE(server.Start());      // kxd -r <root> -p 127.0.0.1:<port> -L <log>
//   KxResult r = server.Kx({"info"});  // runs kx, waits, captures everything
//   EXPECT_EQ(r.status, 0) << r.err;
//
// The server runs with its root in <tmp>/root and its log in <tmp>/kxd.log
// (read with ServerLog()).  kx runs with KXPORT, KXUSER ("tester") and
// KXCLIENT ("tester-ws") set, in <tmp>/ws unless another directory is given.
// Stop() (also run by the destructor) sends SIGTERM, waits for the server
// (SIGKILL after 10 seconds) and the temporary directory is removed.  The
// binaries come from KX_BINARY_DIR: src/server/kxd and client/kx.
// When the tests run as root, kxd (started here or through Run) runs as
// the unprivileged user of tests/common/server_user.h, owning the temporary
// directory; kx keeps running as the invoking user.
//
// KxdTest is a GoogleTest fixture that starts a server in SetUp.
//
// For the offline runs of the database tests: Kxd(args) runs kxd without a
// server (-jc, -jd, -jr, -xv ...), FreshDir makes an empty directory for a
// rebuilt root (WithoutMarkers of tests/common drops the transaction markers
// of a dump so that a live and a rebuilt one compare).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "common/testfile.h"

struct KxResult {
  int status = -1;   // exit status; 128+N for signal N; -1 if it timed out
  std::string out;   // standard output
  std::string err;   // standard error
};

class KxdServer {
 public:
  KxdServer();
  ~KxdServer();
  KxdServer(const KxdServer&) = delete;
  KxdServer& operator=(const KxdServer&) = delete;

  // Starts kxd with extra flags (after -r, -p and -L); false (with the
  // reason in StartError()) when it did not come up within 10 seconds.
  bool Start(const std::vector<std::string>& extraArgs = {},
             const std::map<std::string, std::string>& env = {});
  void Stop();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  std::string PortText() const;  // "127.0.0.1:<port>"
  const std::string& Dir() const { return dir_; }
  std::string Root() const { return dir_ + "/root"; }
  std::string Workspace() const { return dir_ + "/ws"; }
  std::string ServerLog() const;
  const std::string& StartError() const { return startError_; }

  // Runs kx with arguments, standard input text and extra environment
  // (a value overrides the defaults; an empty value unsets the variable).
  KxResult Kx(const std::vector<std::string>& args, const std::string& input = "",
              const std::map<std::string, std::string>& env = {},
              const std::string& cwd = "");

  // Runs any program the same way (absolute path or looked up in PATH).
  static KxResult Run(const std::vector<std::string>& argv, const std::string& input,
                      const std::map<std::string, std::string>& env, const std::string& cwd,
                      int timeoutSeconds = 60);

  static std::string KxdPath();
  static std::string KxPath();
  static std::string ReadFile(const std::string& path);
  static void WriteFile(const std::string& path, const std::string& text);

 private:
  TestDir tmp_{"kxe2e"};
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string startError_;
};

// Runs kxd with `args` (as Run does: as the server user when the tests run
// as root) and waits up to `timeoutSeconds`.
KxResult Kxd(const std::vector<std::string>& args, int timeoutSeconds = 300);
// Makes `path` an empty directory (removing whatever was there); a failure
// fails the test.
void FreshDir(const std::string& path);

class KxdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start()) << server.StartError();
  }
  KxResult Kx(const std::vector<std::string>& args, const std::string& input = "",
              const std::map<std::string, std::string>& env = {}) {
    return server.Kx(args, input, env);
  }
  KxdServer server;
};
