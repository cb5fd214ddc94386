#include "harness.h"

#include "common/server_user.h"
#include "common/testfile.h"
#include "common/server_wire.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

void KxdServer::WriteWorkFile(const std::string& path, const std::string& text) {
  MakeDirs(std::filesystem::path(path).parent_path().string());
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::permissions(path, std::filesystem::perms(0644),
                                 std::filesystem::perm_options::replace, ec);
    EXPECT_FALSE(ec) << "making " << path << " writable: " << ec.message();
  }
  ::WriteFile(path, text);
}

std::string KxdServer::Script(const std::string& name, const std::string& body) {
  std::string path = dir_ + "/" + name;
  ::WriteFile(path, "#!/bin/sh\n" + body + "\n");
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms(0755),
                               std::filesystem::perm_options::replace, ec);
  EXPECT_FALSE(ec) << "making " << path << " executable: " << ec.message();
  return path;
}

bool KxdServer::MakeWorkspace(const std::map<std::string, std::string>& env,
                              const std::string& cwd) {
  KxResult form = Kx({"client", "-o"}, "", env, cwd);
  EXPECT_EQ(form.status, 0) << "client -o: " << form.out << form.err;
  if (form.status != 0) return false;
  KxResult saved = Kx({"client", "-i"}, form.out, env, cwd);
  EXPECT_EQ(saved.status, 0) << "client -i: " << saved.out << saved.err << "\nthe form:\n" << form.out;
  return saved.status == 0;
}

void FreshDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  EXPECT_FALSE(ec) << "removing " << path << ": " << ec.message();
  std::filesystem::create_directories(path, ec);
  EXPECT_FALSE(ec) << "making " << path << ": " << ec.message();
}

KxdServer::KxdServer() : dir_(tmp_.path()) {
  MakeDirs(Root());
  MakeDirs(Workspace());
}

KxdServer::~KxdServer() { Stop(); }

std::string KxdServer::PortText() const { return "127.0.0.1:" + std::to_string(port_); }

std::string KxdServer::ServerLog() const { return ReadFile(dir_ + "/kxd.log"); }

bool KxdServer::Start(const std::vector<std::string>& extraArgs,
                      const std::map<std::string, std::string>& env) {
  Stop();
  startError_.clear();
  for (int attempt = 0; attempt < 5; attempt++) {
    port_ = FreeLoopbackPort();
    if (!port_) {
      startError_ = "no free port";
      return false;
    }
    std::vector<std::string> argv = {KxdPath(), "-r", Root(), "-p", PortText(),
                                     "-L", dir_ + "/kxd.log"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<std::string> envv = EnvironmentWith(env);
    std::string errPath = dir_ + "/kxd.stderr";
    GiveToServerUser(dir_);

    pid_t pid = fork();
    if (pid < 0) {
      startError_ = "fork failed";
      return false;
    }
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(in, 0);
      dup2(err, 1);
      dup2(err, 2);
      BecomeServerUser();
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      for (auto& s : envv) e.push_back(const_cast<char*>(s.c_str()));
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    pid_ = pid;
    long long deadline = MonotonicMs() + 10000;
    while (MonotonicMs() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        startError_ = "kxd exited at start-up: " + ReadFile(errPath) + ServerLog();
        break;
      }
      if (WireClient::Answers(port_)) return true;
      usleep(20000);
    }
    if (pid_ > 0) {
      startError_ = "kxd did not accept within 10 seconds";
      Stop();
      return false;
    }
    // Exited: perhaps the port was taken meanwhile; try another.
  }
  return false;
}

void KxdServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  long long deadline = MonotonicMs() + 10000;
  int status;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (MonotonicMs() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
}

KxResult KxdServer::Kx(const std::vector<std::string>& args, const std::string& input,
                       const std::map<std::string, std::string>& env, const std::string& cwd) {
  std::map<std::string, std::string> all = {
      {"KXPORT", PortText()}, {"KXUSER", "tester"}, {"KXCLIENT", "tester-ws"},
      {"KXPASSWD", ""}, {"KXEDITOR", ""}, {"KXTICKETS", dir_ + "/tickets"}};
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> argv = {KxPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input, all, cwd.empty() ? Workspace() : cwd);
}

KxResult KxdServer::Run(const std::vector<std::string>& argv, const std::string& input,
                        const std::map<std::string, std::string>& env, const std::string& cwd,
                        int timeoutSeconds) {
  bool asServer = !argv.empty() && argv[0] == KxdPath();
  return RunProgram(argv, input, env, cwd, timeoutSeconds, asServer);
}
