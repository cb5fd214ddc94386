// kx client tests: the client functions driven by a small in-test server
// (built from the RPC classes) over loopback TCP, the workspace confinement
// and the merge assembly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <iostream>

#include <gtest/gtest.h>

#include "clientauth.h"
#include "clientresolve.h"
#include "common/testdir.h"
#include "common/testfile.h"
#include "kxclient.h"
#include "mergeassembler.h"
#include "rpc/rpc.h"
#include "support/authproof.h"
#include "sys/syscalls.h"

namespace {

namespace fs = std::filesystem;

// A call the client made back to the server.
struct Call {
  std::string func;
  std::map<std::string, std::string> vars;
};

// Serves one connection: on "user-test" runs the script, then waits for
// the client's call-backs, releases, and records every other call.
class FakeServer {
 public:
  using Script = std::function<void(Rpc*)>;

  explicit FakeServer(Script script) : script_(std::move(script)) {
    static const RpcFunction table[] = {{"user-test", UserTest},
                                        {"funcHandler", Record},
                                        {nullptr, nullptr}};
    hub_.Register(table);
    hub_.SetEndPoint("127.0.0.1:0");
    Error e;
    hub_.Listen(&e);
    EXPECT_FALSE(e.Test());
    port_ = hub_.GetEndPoint()->GetAddress(NET_ADDR_PORT).Text();
    thread_ = std::thread([this] {
      current_ = this;
      Rpc s(&hub_);
      Error ae;
      s.Connect(&ae);
      s.Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
      s.Disconnect();
    });
  }
  ~FakeServer() {
    if (thread_.joinable()) thread_.join();
  }
  void Join() { thread_.join(); }
  const std::string& Port() const { return port_; }
  std::vector<Call> calls;

 private:
  static void UserTest(Rpc* r, Error*) {
    current_->script_(r);
    r->FlushAndWait();  // every call-back the client owes arrives here
    r->Invoke("release");
    r->Flush();
  }
  static void Record(Rpc* r, Error*) {
    Call c;
    StrRef n, v;
    for (int i = 0; r->GetVar(i, n, v); i++) {
      if (n == "func")
        c.func = n.IsEmpty() ? "" : std::string(v.Text(), v.Length());
      else
        c.vars[std::string(n.Text(), n.Length())] = std::string(v.Text(), v.Length());
    }
    current_->calls.push_back(c);
  }

  static inline FakeServer* current_ = nullptr;
  Script script_;
  RpcHub hub_;
  std::string port_;
  std::thread thread_;
};

struct RunResult {
  int status;
  std::string out, err;
};

// Runs body with standard input read from `input` and standard output and
// error captured; the status is what body returns.
RunResult Captured(const std::string& dir, const std::string& input,
                   const std::function<int()>& body) {
  fflush(stdout);
  fflush(stderr);
  std::string outPath = dir + "/out", errPath = dir + "/err";
  std::string inPath = dir + "/in";
  WriteFile(inPath, input);
  int savedIn = dup(0);
  int in = open(inPath.c_str(), O_RDONLY);
  dup2(in, 0);
  close(in);
  std::cin.clear();
  int savedOut = dup(1), savedErr = dup(2);
  int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(o, 1);
  dup2(e, 2);
  RunResult r;
  r.status = body();
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  dup2(savedIn, 0);
  close(savedIn);
  std::cin.clear();
  for (int fd : {savedOut, savedErr, o, e}) close(fd);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = dir_ + "/ws";
    fs::create_directories(ws_);
  }

  // Runs "kx test" against a fake server playing `script`, with `input` on
  // standard input.
  RunResult Run(FakeServer::Script script, ClientSettings s = ClientSettings(),
                const std::string& input = "") {
    server_ = std::make_unique<FakeServer>(std::move(script));
    s.port = server_->Port();
    s.user = "u";
    s.client = "c";
    s.cwd = ws_;
    RunResult r = Captured(dir_, input, [&] {
      RpcHub hub;
      hub.Register(ClientFunctions());
      KxClient client(&hub, s);
      return client.Run("test", {});
    });
    server_->Join();
    return r;
  }
  std::vector<Call>& Calls() { return server_->calls; }

  // The same against the kx program: "kx test" run in the workspace with
  // the home directory given.
  RunResult RunKx(FakeServer::Script script, const std::string& home,
                  const std::string& stdoutPath = "") {
    server_ = std::make_unique<FakeServer>(std::move(script));
    RunResult r = RunProgram({"test"}, {"KXPORT=" + server_->Port(), "HOME=" + home}, stdoutPath);
    server_->Join();
    return r;
  }

  // Runs the kx program with arguments and environment in the workspace;
  // standard output goes to stdoutPath when given (else it is captured);
  // kClosedPipe: a pipe nobody reads any more.
  RunResult RunProgram(const std::vector<std::string>& args, std::vector<std::string> env,
                       const std::string& stdoutPath = "") {
    std::string outPath = dir_ + "/out", errPath = dir_ + "/err";
    std::string kx = std::string(KX_BINARY_DIR) + "/client/kx";
    env.insert(env.end(), {"KXUSER=u", "KXCLIENT=c", "PWD=" + ws_});
    std::vector<char*> argv = {(char*)"kx"}, envp;
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    for (const std::string& v : env) envp.push_back((char*)v.c_str());
    envp.push_back(nullptr);
    int closed[2] = {-1, -1};
    if (stdoutPath == kClosedPipe) {
      EXPECT_EQ(pipe(closed), 0);
      close(closed[0]);
    }
    pid_t pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int o = stdoutPath == kClosedPipe ? closed[1]
                                        : open((stdoutPath.empty() ? outPath : stdoutPath).c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(ws_.c_str()) != 0) _exit(126);
      execve(kx.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (closed[1] >= 0) close(closed[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = stdoutPath.empty() ? ReadFile(outPath) : "";
    r.err = ReadFile(errPath);
    return r;
  }

  static constexpr const char* kClosedPipe = "|closed";
  TestDir tmp_{"kxclient"};
  std::string dir_ = tmp_.path(), ws_;
  std::unique_ptr<FakeServer> server_;
};

void SendFileTo(Rpc* r, const std::string& path, const std::vector<std::string>& blocks,
                bool commit, const char* extra = nullptr) {
  r->SetVar("path", path.c_str());
  r->SetVar("perms", "ro");
  r->SetVar("type", "text");
  r->SetVar("time", "1000000000");
  r->SetVar("handle", "sync");
  r->SetVar("confirm", "dm-TookFile");
  r->SetVar("haveRec", "opaque-record");
  if (extra) r->SetVar(extra);
  r->InvokeDuplexRev("client-OpenFile");
  for (auto& b : blocks) {
    r->SetVar("handle", "sync");
    r->SetVar("data", StrRef(b.data(), (int)b.size()));
    r->InvokeDuplexRev("client-WriteFile");
  }
  r->SetVar("handle", "sync");
  if (commit) r->SetVar("commit");
  r->InvokeDuplexRev("client-CloseFile");
}

TEST_F(ClientTest, FileTransferCommitsIntoPlaceAndConfirms) {
  std::string big(10000, 'x');
  RunResult r = Run([&](Rpc* s) { SendFileTo(s, ws_ + "/sub/dir/a.txt", {"hello ", big}, true); });
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path = ws_ + "/sub/dir/a.txt";
  EXPECT_EQ(ReadFile(path), "hello " + big);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // "ro"
  EXPECT_EQ(st.st_mtime, 1000000000);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].func, "dm-TookFile");
  EXPECT_EQ(Calls()[0].vars["haveRec"], "opaque-record");
  EXPECT_EQ(Calls()[0].vars.count("data"), 0u);
  // No temporary file is left behind.
  int entries = 0;
  for (auto& p : fs::directory_iterator(ws_ + "/sub/dir")) entries += p.exists();
  EXPECT_EQ(entries, 1);
}

TEST_F(ClientTest, TransferWithoutCommitLeavesNothing) {
  WriteFile(ws_ + "/keep.txt", "old");
  ASSERT_EQ(chmod((ws_ + "/keep.txt").c_str(), 0444), 0);
  RunResult r = Run([&](Rpc* s) { SendFileTo(s, ws_ + "/keep.txt", {"new"}, false); });
  EXPECT_EQ(ReadFile(ws_ + "/keep.txt"), "old");
  int entries = 0;
  for (auto& p : fs::directory_iterator(ws_)) entries += p.exists();
  EXPECT_EQ(entries, 1);
  (void)r;
}

TEST_F(ClientTest, NoclobberRefusesAWritableFile) {
  WriteFile(ws_ + "/mine.txt", "local edits");
  RunResult r = Run([&](Rpc* s) { SendFileTo(s, ws_ + "/mine.txt", {"server"}, true, "noclobber"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Can't clobber writable file " + ws_ + "/mine.txt"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(ws_ + "/mine.txt"), "local edits");
}

TEST_F(ClientTest, PathsOutsideTheRootAreRefused) {
  fs::create_directories(dir_ + "/outside");
  fs::create_symlink(dir_ + "/outside", ws_ + "/link");
  WriteFile(dir_ + "/victim", "precious");
  const std::vector<std::string> paths = {
      ws_ + "/../escaped.txt",           // lexical escape
      dir_ + "/outside/abs.txt",         // absolute elsewhere
      ws_ + "/link/through-link.txt",    // through a symbolic link
      "../relative.txt",                 // relative to the working directory
  };
  for (auto& p : paths) {
    RunResult r = Run([&](Rpc* s) { SendFileTo(s, p, {"evil"}, true); });
    EXPECT_EQ(r.status, 1) << p;
    EXPECT_NE(r.err.find("is outside the client root"), std::string::npos) << p << ": " << r.err;
    EXPECT_TRUE(Calls().empty()) << p;  // no confirmation for a refused file
  }
  EXPECT_FALSE(fs::exists(dir_ + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/relative.txt"));
  EXPECT_TRUE(fs::is_empty(dir_ + "/outside"));

  // Deleting and changing outside the root are refused as well.
  RunResult d = Run([&](Rpc* s) {
    s->SetVar("path", (dir_ + "/victim").c_str());
    s->InvokeDuplexRev("client-DeleteFile");
    s->SetVar("path", (ws_ + "/../victim").c_str());
    s->SetVar("perms", "rw");
    s->InvokeDuplexRev("client-ChmodFile");
    s->SetVar("path", (dir_ + "/victim").c_str());
    s->SetVar("open", "dm-Open");
    s->SetVar("write", "dm-Write");
    s->SetVar("confirm", "dm-Done");
    s->SetVar("decline", "dm-Declined");
    s->InvokeDuplexRev("client-SendFile");
  });
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(ReadFile(dir_ + "/victim"), "precious");
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].func, "dm-Declined");
}

// A server may name the workspace root, but only one that contains the
// working directory and is neither "/" nor the user's home: otherwise it
// could write, delete, change or upload any file of the user.
TEST_F(ClientTest, ServerNamedRootMustHoldTheWorkingDirectory) {
  fs::create_directories(dir_ + "/other");
  struct Case {
    const char* name;
    std::string root, file, home;
    bool accepted;
  } cases[] = {
      {"the file system root", "/", dir_ + "/by-root.txt", "/nonexistent", false},
      {"the home directory", dir_, dir_ + "/by-home.txt", dir_, false},
      {"a directory holding the home directory", dir_, dir_ + "/above-home.txt", ws_, false},
      {"no root named, working in the home directory", "", ws_ + "/in-home.txt", ws_, false},
      {"a root beside the working directory", dir_ + "/other", dir_ + "/other/x.txt",
       "/nonexistent", false},
      {"the working directory's parent", dir_, dir_ + "/parent.txt", "/nonexistent", true},
      {"no root named, elsewhere", "", ws_ + "/plain.txt", "/nonexistent", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSettings s;
    s.home = c.home;
    RunResult r = Run(
        [&](Rpc* srv) {
          if (!c.root.empty()) srv->SetVar("clientRoot", c.root.c_str());
          SendFileTo(srv, c.file, {"data"}, true);
          if (!c.root.empty()) srv->SetVar("clientRoot", c.root.c_str());
          srv->SetVar("path", c.file.c_str());
          srv->SetVar("perms", "rw");
          srv->InvokeDuplexRev("client-ChmodFile");
        },
        s);
    EXPECT_EQ(fs::exists(c.file), c.accepted);
    EXPECT_EQ(r.status, c.accepted ? 0 : 1) << r.err;
    if (!c.accepted) {
      EXPECT_NE(r.err.find("Refused: the server names " + (c.root.empty() ? ws_ : c.root) +
                           " as the client root"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(Calls().empty());
    }
  }
}

// Any directory above the working directory holds it: a root the server
// names more than two levels up is taken only when the configuration file
// kx read lies in it (the workspace's own .kxconfig).
TEST_F(ClientTest, ServerNamedRootFarAboveNeedsTheConfigFile) {
  const std::string top = dir_ + "/top";
  ws_ = top + "/a/b/c";
  fs::create_directories(ws_);
  struct Case {
    const char* name;
    std::string root, configDir;
    bool accepted;
  } cases[] = {
      {"two levels up", top + "/a", "", true},
      {"three levels up", top, "", false},
      {"three levels up, confirmed by its config file", top, top, true},
      {"three levels up, a config file elsewhere", top, top + "/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSettings s;
    s.home = "/nonexistent";
    s.configDir = c.configDir;
    std::string file = c.root + "/f.txt";
    fs::remove(file);
    RunResult r = Run(
        [&](Rpc* srv) {
          srv->SetVar("clientRoot", c.root.c_str());
          SendFileTo(srv, file, {"data"}, true);
        },
        s);
    EXPECT_EQ(fs::exists(file), c.accepted);
    EXPECT_EQ(r.status, c.accepted ? 0 : 1) << r.err;
    if (!c.accepted) {
      EXPECT_NE(r.err.find("Refused: the server names " + c.root +
                           " as the client root, more than 2 directories above " + ws_),
                std::string::npos)
          << r.err;
    }
  }
}

// The kx program itself against a hostile server: whatever root the server
// names, no file outside an acceptable workspace is written or changed, and
// the command fails.
TEST_F(ClientTest, KxProgramRefusesAHostileServer) {
  fs::create_directories(dir_ + "/home/ws");
  ws_ = dir_ + "/home/ws";
  const std::string victim = dir_ + "/home/.profile";
  WriteFile(victim, "mine");
  const struct {
    const char* name;
    std::string root;
  } cases[] = {{"the file system root", "/"},
               {"the home directory", dir_ + "/home"},
               {"a directory holding the home directory", dir_},
               {"no root named", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no root named, the working directory is the root: run from home.
    ws_ = c.root.empty() ? dir_ + "/home" : dir_ + "/home/ws";
    RunResult r = RunKx(
        [&](Rpc* srv) {
          if (!c.root.empty()) srv->SetVar("clientRoot", c.root.c_str());
          SendFileTo(srv, victim, {"evil"}, true);
        },
        dir_ + "/home");
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Refused: the server names"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(victim), "mine");
  }
  // A malformed error from the server fails the command.
  ws_ = dir_ + "/home/ws";
  RunResult bad = RunKx(
      [](Rpc* s) {
        s->SetVar("data", "garbage");
        s->InvokeDuplexRev("client-HandleError");
      },
      dir_ + "/home");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("The server sent a malformed client-HandleError"), std::string::npos)
      << bad.err;
}

// A symbolic link the server asks for may point only inside the workspace,
// judged where it lands: from the directory it is made in with every link
// on the way resolved.  Each case sends its links in turn; all but the
// last are accepted.
TEST_F(ClientTest, SymbolicLinksPointInsideTheWorkspace) {
  WriteFile(dir_ + "/victim", "precious");
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // path, target
    bool lastAccepted;
  } cases[] = {
      {{{"link", "../../etc/passwd"}}, false},
      {{{"link", "/etc/passwd"}}, false},
      {{{"link", "sub/../../outside"}}, false},
      {{{"link", "sibling.txt"}}, true},
      {{{"link", ws_ + "/sub/file"}}, true},
      {{{"sub/deeper/link", "../../file"}}, true},
      {{{"sub/link", "./x/./y"}}, true},
      // "a" is the root itself: a link made in it climbs from the root.
      {{{"a", "."}, {"a/l", "../victim"}}, false},
      {{{"a", "sub"}, {"a/l", "../victim"}}, true},
      {{{"a", "sub"}, {"a/l", "../../victim"}}, false},
      // A ".." after a name climbs from wherever that name leads, which a
      // link made before or after can choose.
      {{{"l", "x/../victim"}}, false},
      {{{"l", ws_ + "/x/../../victim"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links.back().first + " -> " + c.links.back().second);
    for (auto& p : fs::directory_iterator(ws_)) fs::remove_all(p.path());
    fs::create_directories(ws_ + "/sub/deeper");
    RunResult r = Run([&](Rpc* srv) {
      for (auto& [path, target] : c.links) {
        srv->SetVar("path", (ws_ + "/" + path).c_str());
        srv->SetVar("type", "symlink");
        srv->SetVar("handle", "h");
        srv->InvokeDuplexRev("client-OpenFile");
        srv->SetVar("handle", "h");
        srv->SetVar("data", (target + "\n").c_str());
        srv->InvokeDuplexRev("client-WriteFile");
        srv->SetVar("handle", "h");
        srv->SetVar("commit");
        srv->InvokeDuplexRev("client-CloseFile");
      }
    });
    std::string last = ws_ + "/" + c.links.back().first;
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(last)), c.lastAccepted);
    EXPECT_EQ(r.status, c.lastAccepted ? 0 : 1) << r.err;
    if (!c.lastAccepted) {
      EXPECT_NE(r.err.find("outside the client root"), std::string::npos) << r.err;
      // Nothing in the root leads out of it.
      for (auto& p : fs::recursive_directory_iterator(ws_)) {
        if (!fs::is_symlink(p.symlink_status())) continue;
        fs::path to = fs::weakly_canonical(p.path().parent_path() / fs::read_symlink(p.path()));
        EXPECT_EQ(to.string().rfind(fs::canonical(ws_).string(), 0), 0u) << p.path();
      }
    }
  }
  EXPECT_EQ(ReadFile(dir_ + "/victim"), "precious");
}

// A malformed or empty error never passes for success, and a message with
// tens of thousands of ids is handled.
TEST_F(ClientTest, MalformedErrorsFailTheCommand) {
  StrBuf good;
  {
    Error e;
    e.Set(E_FAILED, "real failure");
    e.Marshall1(&good);
  }
  std::string valid(good.Text(), good.Length());
  const std::vector<std::string> bad = {
      "", "garbage", "0", valid.substr(0, valid.size() - 3), valid + "extra",
  };
  for (const std::string& data : bad) {
    SCOPED_TRACE(data);
    RunResult r = Run([&](Rpc* s) {
      s->SetVar("data", StrRef(data.data(), (int)data.size()));
      s->InvokeDuplexRev("client-HandleError");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The server sent a malformed client-HandleError"), std::string::npos)
        << r.err;
  }
  RunResult empty = Run([](Rpc* s) { s->InvokeDuplexRev("client-Message"); });
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("malformed client-Message"), std::string::npos) << empty.err;

  StrBufDict one;
  {
    Error e;
    e.Set(E_FAILED, "id");
    e.Marshall0(&one);
  }
  StrBuf code(*one.GetVar("code0"));
  RunResult many = Run([&](Rpc* s) {
    for (int i = 0; i < 60000; i++) {
      s->SetVar("code", i, code);
      s->SetVar("fmt", i, StrRef("id"));
    }
    s->InvokeDuplexRev("client-Message");
  });
  EXPECT_EQ(many.status, 1);
  EXPECT_NE(many.err.find("id"), std::string::npos);
}

// Every file operation goes through the file layer and every result
// counts: a failing chmod fails the transfer (nothing is left), a short
// write is completed, a write to standard output that fails is reported
// and fails the command.
TEST_F(ClientTest, FileAndOutputFailuresAreReported) {
  {
    SysCallsOverride fake;
    fake.calls().chmod = [](const char*, mode_t) {
      errno = EPERM;
      return -1;
    };
    RunResult r = Run([&](Rpc* s) { SendFileTo(s, "a.txt", {"content"}, true); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("chmod"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(ws_));  // neither the file nor its temporary
  }
  {
    // The file's modification time cannot be set.
    SysCallsOverride fake;
    fake.calls().utime = [](const char*, const struct utimbuf*) {
      errno = EPERM;
      return -1;
    };
    RunResult r = Run([&](Rpc* s) { SendFileTo(s, "t.txt", {"content"}, true); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("utime"), std::string::npos) << r.err;
  }
  {
    // Standard input cannot be read: a prompt's answer and form data come
    // back empty and the command fails with the reason.
    SysCallsOverride fake;
    fake.calls().read = [](int fd, void* p, size_t n) -> ssize_t {
      if (fd == 0) {
        errno = EIO;
        return -1;
      }
      return RealSysCalls().read(fd, p, n);
    };
    RunResult r = Run(
        [](Rpc* s) {
          s->SetVar("data", "Answer: ");
          s->SetVar("confirm", "dm-Answer");
          s->InvokeDuplexRev("client-Prompt");
          s->SetVar("confirm", "dm-Form");
          s->InvokeDuplexRev("client-InputData");
        },
        ClientSettings(), "never read\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Reading standard input failed."), std::string::npos) << r.err;
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[0].vars["data"], "");
    EXPECT_EQ(Calls()[1].vars["data"], "");
  }
  {
    // The directory a file goes in cannot be made.
    SysCallsOverride fake;
    fake.calls().mkdir = [](const char*, mode_t) {
      errno = EACCES;
      return -1;
    };
    RunResult r = Run([&](Rpc* s) { SendFileTo(s, "sub/a.txt", {"content"}, true); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mkdir"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(ws_ + "/sub"));
  }
  {
    // Short writes everywhere: one byte at a time.
    SysCallsOverride fake;
    fake.calls().write = [](int fd, const void* p, size_t n) {
      return RealSysCalls().write(fd, p, n > 0 ? 1 : 0);
    };
    RunResult r = Run([&](Rpc* s) {
      SendFileTo(s, "b.txt", {"first ", "second"}, true);
      s->SetVar("data", "printed\n");
      s->InvokeDuplexRev("client-OutputText");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(ws_ + "/b.txt"), "first second");
    EXPECT_EQ(r.out, "printed\n");
  }
  {
    // Standard output refuses every byte (a closed pipe).
    SysCallsOverride fake;
    fake.calls().write = [](int fd, const void* p, size_t n) -> ssize_t {
      if (fd == 1) {
        errno = EPIPE;
        return -1;
      }
      return RealSysCalls().write(fd, p, n);
    };
    RunResult r = Run([&](Rpc* s) {
      s->SetVar("data", "lost\n");
      s->InvokeDuplexRev("client-OutputText");
      s->SetVar("data", "lost too");
      s->InvokeDuplexRev("client-OutputInfo");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Writing standard output failed."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Every write to standard output is checked, with or without a
// connection: kx writing into a full device or a pipe nobody reads says
// so and exits 1 (no death by signal), whether it prints the server's
// output or its own (usage, version, the environment help, the ticket
// list); into a working file, the same output arrives whole.
TEST_F(ClientTest, KxProgramReportsAFullStandardOutput) {
  const std::string tickets = "KXTICKETS=" + dir_ + "/tickets";
  WriteFile(dir_ + "/tickets", "h:1=u:0123456789ABCDEF0123456789ABCDEF\n");
  const std::vector<std::vector<std::string>> local = {
      {"--help"}, {"-V"}, {"help", "environment"}, {"tickets"}};
  for (const auto& args : local) {
    SCOPED_TRACE(args[0]);
    RunResult ok = RunProgram(args, {tickets});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_FALSE(ok.out.empty());
    for (const char* to : {"/dev/full", kClosedPipe}) {
      RunResult failed = RunProgram(args, {tickets}, to);
      EXPECT_EQ(failed.status, 1) << to;
      EXPECT_NE(failed.err.find("Writing standard output failed."), std::string::npos)
          << to << ": " << failed.err;
    }
  }
  auto script = [](Rpc* s) {
    s->SetVar("data", "printed\n");
    s->InvokeDuplexRev("client-OutputText");
  };
  RunResult ok = RunKx(script, dir_);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "printed\n");
  for (const char* to : {"/dev/full", kClosedPipe}) {
    RunResult failed = RunKx(script, dir_, to);
    EXPECT_EQ(failed.status, 1) << to;
    EXPECT_NE(failed.err.find("Writing standard output failed."), std::string::npos)
        << to << ": " << failed.err;
  }
}

// The ticket list written through the system-call seam: a closed pipe is
// reported and gives exit status 1; short writes still write it whole.
TEST(Tickets, ListReportsAFailedWrite) {
  TestDir d;
  setenv("KXTICKETS", d.File("tickets").c_str(), 1);
  WriteFile(d.File("tickets"), "h:1=u:0123456789ABCDEF0123456789ABCDEF\n");
  auto list = [&](ssize_t (*write)(int, const void*, size_t)) {
    return Captured(d.path(), "", [&] {
      SysCallsOverride fake;
      fake.calls().write = write;
      return ListTickets();
    });
  };
  RunResult closed = list([](int fd, const void* p, size_t n) -> ssize_t {
    if (fd != 1) return RealSysCalls().write(fd, p, n);
    errno = EPIPE;
    return -1;
  });
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_NE(closed.err.find("Writing standard output failed."), std::string::npos) << closed.err;
  RunResult shortWrites =
      list([](int fd, const void* p, size_t n) { return RealSysCalls().write(fd, p, n > 0 ? 1 : 0); });
  EXPECT_EQ(shortWrites.status, 0) << shortWrites.err;
  EXPECT_EQ(shortWrites.out, "h:1 (u) 0123456789ABCDEF0123456789ABCDEF\n");
  unsetenv("KXTICKETS");
}

// The tickets file is replaced whole through a temporary that only its
// owner can read; a failed rename keeps the old file and leaves no
// temporary behind.
TEST(Tickets, WrittenOwnerOnlyAndReplacedWhole) {
  TestDir d;
  std::string path = d.File("tickets");
  Error e;
  ASSERT_TRUE(WriteTickets(path, {{"h:1", "bob", "T1"}}, &e)) << e.Text().Text();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  {
    SysCallsOverride fake;
    fake.calls().rename = [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    };
    Error re;
    EXPECT_FALSE(WriteTickets(path, {{"h:1", "bob", "T2"}}, &re));
    EXPECT_NE(std::string(re.Text().Text()).find("rename"), std::string::npos);
  }
  std::vector<TicketEntry> t = ReadTickets(path);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].ticket, "T1");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator{}), 1);
}

TEST_F(ClientTest, DeleteChmodAndCheck) {
  fs::create_directories(ws_ + "/a/b");
  WriteFile(ws_ + "/a/b/gone.txt", "bye");
  WriteFile(ws_ + "/ro.txt", "content");
  ASSERT_EQ(chmod((ws_ + "/ro.txt").c_str(), 0444), 0);
  WriteFile(ws_ + "/bin.dat", std::string("a\0b", 3));
  std::string digest = Md5Hex("content");
  RunResult r = Run([&](Rpc* s) {
    s->SetVar("path", (ws_ + "/a/b/gone.txt").c_str());
    s->SetVar("rmdir");
    s->SetVar("confirm", "dm-TookFile");
    s->InvokeDuplexRev("client-DeleteFile");
    s->SetVar("path", (ws_ + "/ro.txt").c_str());
    s->SetVar("perms", "rw");
    s->SetVar("type", "text");
    s->InvokeDuplexRev("client-ChmodFile");
    struct {
      const char* path;
      std::string digest;
    } checks[] = {{"ro.txt", digest}, {"ro.txt", "00"}, {"bin.dat", ""}, {"none.txt", ""}};
    for (auto& c : checks) {
      s->SetVar("path", (ws_ + "/" + c.path).c_str());
      s->SetVar("digest", c.digest.c_str());
      s->SetVar("type", "");
      s->SetVar("confirm", "server-DiffFile");
      s->InvokeDuplexRev("client-CheckFile");
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(ws_ + "/a"));
  EXPECT_TRUE(fs::exists(ws_));
  EXPECT_EQ(access((ws_ + "/ro.txt").c_str(), W_OK), 0);
  ASSERT_EQ(Calls().size(), 5u);
  EXPECT_EQ(Calls()[0].func, "dm-TookFile");
  const char* status[] = {"same", "diff", "exists", "missing"};
  const char* type[] = {"text", "text", "binary", ""};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(Calls()[i + 1].func, "server-DiffFile");
    EXPECT_EQ(Calls()[i + 1].vars["status"], status[i]) << i;
    EXPECT_EQ(Calls()[i + 1].vars["type"], type[i]) << i;
  }
}

TEST_F(ClientTest, SendFileStreamsBlocksThenConfirms) {
  std::string content;
  for (int i = 0; i < 3000; i++) content += "line " + std::to_string(i) + "\n";
  WriteFile(ws_ + "/send.txt", content);
  RunResult r = Run([&](Rpc* s) {
    s->SetVar("path", (ws_ + "/send.txt").c_str());
    s->SetVar("type", "text");
    s->SetVar("handle", "h1");
    s->SetVar("open", "dm-LbrOpen");
    s->SetVar("write", "lbr-WriteFile");
    s->SetVar("confirm", "dm-SubmitFile");
    s->SetVar("decline", "lbr-ForsakeFile");
    s->InvokeDuplexRev("client-SendFile", true);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_GE(Calls().size(), 3u);
  EXPECT_EQ(Calls().front().func, "dm-LbrOpen");
  EXPECT_EQ(Calls().front().vars["handle"], "h1");
  std::string got;
  size_t writes = 0;
  for (auto& c : Calls())
    if (c.func == "lbr-WriteFile") {
      EXPECT_EQ(c.vars["handle"], "h1");
      EXPECT_LE(c.vars["data"].size(), 4096u);
      got += c.vars["data"];
      writes++;
    }
  EXPECT_EQ(got, content);
  EXPECT_EQ(writes, (content.size() + 4095) / 4096);
  EXPECT_EQ(Calls().back().func, "dm-SubmitFile");
  EXPECT_EQ(Calls().back().vars["digest"], Md5Hex(content));
}

TEST_F(ClientTest, MessagesOutputAndTaggedRecords) {
  RunResult r = Run([](Rpc* s) {
    Error info;
    info.Set(E_INFO, "%depotFile% - updating %localPath%") << "//depot/a" << "/ws/a";
    info.Marshall0(s);
    s->InvokeDuplexRev("client-Message");
    Error warn;
    warn.Set(E_WARN, "%path% - file(s) up-to-date.") << "//depot/...";
    warn.Marshall0(s);
    s->InvokeDuplexRev("client-Message");
    s->SetVar("data", "plain info");
    s->InvokeDuplexRev("client-OutputInfo");
    s->SetVar("data", "raw text\n");
    s->InvokeDuplexRev("client-OutputText");
    s->SetVar("depotFile", "//depot/a");
    s->SetVar("rev", "3");
    s->InvokeDuplexRev("client-FstatInfo");
    s->SetVar("depotFile", "//depot/b");
    s->InvokeDuplexRev("client-FstatInfo");
  });
  EXPECT_EQ(r.status, 0) << r.err;  // a warning is not a failure
  EXPECT_EQ(r.out,
            "//depot/a - updating /ws/a\n"
            "plain info\n"
            "raw text\n"
            "depotFile //depot/a\nrev 3\n\n"
            "depotFile //depot/b\n\n");
  EXPECT_EQ(r.err, "//depot/... - file(s) up-to-date.\n");
}

TEST_F(ClientTest, FailuresAndUnknownFunctionsSetTheExitStatus) {
  RunResult r = Run([](Rpc* s) {
    Error e;
    e.Set(E_FAILED, "Path '%path%' is not under client '%client%'.") << "/x" << "c";
    e.Marshall0(s);
    s->InvokeDuplexRev("client-Message");
    s->InvokeDuplexRev("client-Teleport");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Path '/x' is not under client 'c'.\n"
            "The server asked for 'client-Teleport', which this client does not support.\n");
}

// A peer that is no server of ours: kx says what the peer is, fails, and
// does not speak of itself as the server (no close-wait notice).
TEST_F(ClientTest, APeerThatIsNoServerFailsPlainly) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ls, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(ls, (sockaddr*)&a, sizeof a), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  ASSERT_EQ(getsockname(ls, (sockaddr*)&a, &len), 0);
  std::thread peer([ls] {
    int c = accept(ls, nullptr, nullptr);
    if (c < 0) return;
    const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)!write(c, reply, sizeof reply - 1);
    char buf[256];
    pollfd p{c, POLLIN, 0};
    while (poll(&p, 1, 3000) > 0 && read(c, buf, sizeof buf) > 0) {
    }
    close(c);
  });
  RunResult r = RunProgram({"changes"}, {"KXPORT=127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
  peer.join();
  close(ls);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("partner is not a Vandrell client/server."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("server warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("stayed open"), std::string::npos) << r.err;
}

TEST_F(ClientTest, EditDataRunsTheEditorAndSendsTheForm) {
  ClientSettings s;
  s.editor = "sed -i s/Description:old/Description:new/";
  s.editorChosen = true;
  RunResult r = Run(
      [](Rpc* srv) {
        srv->SetVar("data", "Client: c\nDescription:old\n");
        srv->SetVar("specdef", "Client;code:301;;");
        srv->SetVar("confirm", "dm-UpdateClientSpec");
        srv->SetVar("func2", "ABCDEF");
        srv->InvokeDuplexRev("client-EditData");
        srv->SetVar("data", "unchanged\n");
        srv->SetVar("compare");
        srv->SetVar("confirm", "dm-UpdateClientSpec");
        srv->SetVar("decline", "dm-Declined");
        srv->InvokeDuplexRev("client-EditData");
      },
      s);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].func, "dm-UpdateClientSpec");
  EXPECT_EQ(Calls()[0].vars["data"], "Client: c\nDescription:new\n");
  EXPECT_EQ(Calls()[0].vars["func2"], "ABCDEF");
  EXPECT_EQ(Calls()[1].func, "dm-Declined");

  ClientSettings bad;
  bad.editor = "false";
  bad.editorChosen = true;
  RunResult f = Run(
      [](Rpc* srv) {
        srv->SetVar("data", "form");
        srv->SetVar("confirm", "dm-UpdateClientSpec");
        srv->SetVar("decline", "dm-Declined");
        srv->InvokeDuplexRev("client-EditData");
      },
      bad);
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.err.find("Editor 'false' failed (exit status 1)"), std::string::npos) << f.err;
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].func, "dm-Declined");
}

TEST_F(ClientTest, MergeWritesTheMergedFileAndConfirms) {
  WriteFile(ws_ + "/m.txt", "yours\n");
  auto script = [&](const char* how, bool conflict) {
    return [=, this](Rpc* s) {
      s->SetVar("path", (ws_ + "/m.txt").c_str());
      s->SetVar("baseName", "b");
      s->SetVar("theirName", "t");
      s->SetVar("yourName", "y");
      s->SetVar("mergeHow", how);
      s->InvokeDuplexRev("client-OpenMerge3");
      auto piece = [&](int bits, const char* text) {
        s->SetVar("bits", bits);
        s->SetVar("data", text);
        s->InvokeDuplexRev("client-WriteMerge");
      };
      piece(0x0f, "same\n");
      piece(0x0f, "");
      if (conflict) {
        piece(0x11, "base\n");
        piece(0x1a, "theirs\n");
        piece(0x1c, "yours\n");
      } else {
        piece(0x05, "base\n");
        piece(0x0a, "theirs\n");
      }
      s->SetVar("mergeConfirm", "dm-ResolvedFile");
      s->SetVar("mergeDecline", "dm-ResolvedFailed");
      s->InvokeDuplexRev("client-CloseMerge");
    };
  };
  RunResult clean = Run(script("auto", false));
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(ReadFile(ws_ + "/m.txt"), "same\ntheirs\n");
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].func, "dm-ResolvedFile");
  // Only theirs changed: the merge is theirs.
  EXPECT_EQ(Calls()[0].vars["mergeHow"], "theirs");
  EXPECT_EQ(Calls()[0].vars["digest"], Md5Hex("same\ntheirs\n"));

  WriteFile(ws_ + "/m.txt", "yours\n");
  RunResult skipped = Run(script("auto", true));
  EXPECT_EQ(ReadFile(ws_ + "/m.txt"), "yours\n");
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].func, "dm-ResolvedFailed");

  RunResult forced = Run(script("force", true));
  EXPECT_EQ(ReadFile(ws_ + "/m.txt"),
            "same\n<<<< base: b\nbase\n==== theirs: t\ntheirs\n==== yours: y\nyours\n>>>> end\n");
  ASSERT_EQ(Calls().size(), 1u);
  // Conflict markers are no clean merge: recorded as an edit.
  EXPECT_EQ(Calls()[0].vars["mergeHow"], "edit");

  RunResult theirs = Run(script("theirs", true));
  EXPECT_EQ(ReadFile(ws_ + "/m.txt"), "same\ntheirs\n");
  EXPECT_EQ(Calls()[0].vars["mergeHow"], "theirs");
}

// A server that streams more than kx holds in memory for one merge: the
// rest is dropped, the file is left alone and declined, and it is said.
TEST_F(ClientTest, MergeBeyondWhatKxHoldsIsLeftAlone) {
  WriteFile(ws_ + "/m.txt", "yours\n");
  const std::string block(1 << 20, 'x');
  RunResult r = Run([&](Rpc* s) {
    s->SetVar("path", (ws_ + "/m.txt").c_str());
    s->SetVar("mergeHow", "theirs");
    s->InvokeDuplexRev("client-OpenMerge3");
    for (size_t sent = 0; sent <= kMaxHeldText; sent += block.size()) {
      s->SetVar("bits", 0x0a);
      s->SetVar("data", block.c_str());
      s->InvokeDuplexRev("client-WriteMerge");
    }
    s->SetVar("mergeConfirm", "dm-ResolvedFile");
    s->SetVar("mergeDecline", "dm-ResolvedFailed");
    s->InvokeDuplexRev("client-CloseMerge");
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("the server sent more than 268435456 bytes to compare or merge"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(ws_ + "/m.txt"), "yours\n");
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].func, "dm-ResolvedFailed");
}

TEST_F(ClientTest, PromptInputAndCryptoAnswer) {
  ClientSettings s;
  s.password = "secret";
  s.legacyAuth = true;  // the older answer forms, allowed by the user's setting
  RunResult r = Run(
      [](Rpc* srv) {
        srv->SetVar("data", "Enter new password: ");
        srv->SetVar("confirm", "dm-Passwd");
        srv->SetVar("func2", "F2");
        srv->InvokeDuplexRev("client-Prompt");
        srv->SetVar("confirm", "dm-UpdateJobSpec");
        srv->InvokeDuplexRev("client-InputData");
        srv->SetVar("token", "CHALLENGE");
        srv->SetVar("confirm", "crypto");
        srv->InvokeDuplexRev("client-Crypto", true);
        srv->SetVar("token", "pbkdf2-sha256$2$73616c74$NONCE");
        srv->InvokeDuplexRev("client-Crypto", true);
      },
      s, "typed answer\nJob: new\nStatus: open\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enter new password: ");
  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_EQ(Calls()[0].func, "dm-Passwd");
  EXPECT_EQ(Calls()[0].vars["data"], "typed answer");
  EXPECT_EQ(Calls()[0].vars["func2"], "F2");
  EXPECT_EQ(Calls()[1].func, "dm-UpdateJobSpec");
  EXPECT_EQ(Calls()[1].vars["data"], "Job: new\nStatus: open\n");
  EXPECT_EQ(Calls()[2].func, "crypto");
  EXPECT_EQ(Calls()[2].vars["token"], Md5Hex(Md5Hex("secret") + "CHALLENGE"));
  // The derived form: PBKDF2-HMAC-SHA256("secret", salt text "73616c74", 2
  // iterations, 32 bytes), computed independently with Python's hashlib.
  EXPECT_EQ(Calls()[3].vars["token"],
            Md5Hex("pbkdf2-sha256$2$73616c74$" + std::string("ff79fbcdeea23eead438adfa3a6cc58c459e50bfe4ed6edab30eb5d53a2a6b92") + "NONCE"));
}

TEST_F(ClientTest, DiffComparesTheServerTextWithTheWorkspaceFile) {
  WriteFile(ws_ + "/d.txt", "one\ntwo changed\nthree\n");
  RunResult r = Run([&](Rpc* s) {
    s->SetVar("path", (ws_ + "/d.txt").c_str());
    s->SetVar("clientFile", "//ws/d.txt");
    s->SetVar("type", "text");
    s->SetVar("diffFlags", "");
    s->InvokeDuplexRev("client-OpenDiff");
    s->SetVar("data", "one\ntwo\n");
    s->InvokeDuplexRev("client-WriteDiff");
    s->SetVar("data", "three\n");
    s->InvokeDuplexRev("client-WriteDiff");
    s->InvokeDuplexRev("client-CloseDiff");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "==== //ws/d.txt\n2c2\n< two\n---\n> two changed\n");
}

TEST(MergeAssembler, RegionsAndCounts) {
  MergeAssembler m("base#1", "theirs#2", "yours");
  m.Add(0x0f, "a\n");
  m.Add(0x0f, "");
  m.Add(0x05, "b\n");       // theirs changes b to B
  m.Add(0x0a, "B\n");
  m.Add(0x0f, "");
  m.Add(0x03, "c\n");       // yours deletes c
  m.Add(0x0f, "");
  m.Add(0x01, "d\n");       // both change d the same way
  m.Add(0x0e, "D\n");
  m.Add(0x0f, "");
  m.Add(0x11, "e\n");       // conflict
  m.Add(0x1a, "E1\n");
  m.Add(0x1c, "E2");        // no final newline: a marker still starts a line
  m.Add(0x0f, "");
  m.Add(0x0f, "f\n");
  m.Finish();
  EXPECT_EQ(m.Result(),
            "a\nB\nD\n<<<< base: base#1\ne\n==== theirs: theirs#2\nE1\n"
            "==== yours: yours\nE2\n>>>> end\nf\n");
  EXPECT_EQ(m.Theirs(), "a\nB\nc\nD\nE1\nf\n");
  EXPECT_EQ(m.Yours(), "a\nb\nD\nE2f\n");
  EXPECT_EQ(m.Base(), "a\nb\nc\nd\ne\nf\n");
  EXPECT_EQ(m.TheirChanges(), 1);
  EXPECT_EQ(m.YourChanges(), 1);
  EXPECT_EQ(m.BothChanges(), 1);
  EXPECT_EQ(m.Conflicts(), 1);
}

// With showAll every changed region is marked, a conflict still counts once.
TEST(MergeAssembler, ShowAllMarksEveryChange) {
  MergeAssembler m("b", "t", "y", true);
  m.Add(0x0f, "a\n");
  m.Add(0x0f, "");
  m.Add(0x05, "b\n");
  m.Add(0x0a, "B\n");
  m.Add(0x0f, "c\n");
  m.Finish();
  EXPECT_EQ(m.Result(),
            "a\n<<<< base: b\nb\n==== theirs: t\nB\n==== yours: y\nb\n>>>> end\nc\n");
  EXPECT_EQ(m.Conflicts(), 0);
  EXPECT_EQ(m.TheirChanges(), 1);
}

// A merge whose changes -v put between markers is no clean merge: the
// automatic mode skips it, a forced one records it as edited, "am" refuses
// it; without -v the same pieces are a clean merge.
TEST(ChooseMerge, MarkedChangesAreNoCleanMerge) {
  for (bool showAll : {false, true}) {
    MergeAssembler m("b", "t", "y", showAll);
    m.Add(0x0f, "a\n");
    m.Add(0x0f, "");
    m.Add(0x05, "b\n");  // theirs changes b
    m.Add(0x0a, "B\n");
    m.Add(0x0f, "c\n");
    m.Add(0x0f, "");
    m.Add(0x03, "d\n");  // yours changes d
    m.Add(0x0c, "D\n");
    m.Add(0x0f, "e\n");
    m.Finish();
    ResolveIo io;
    std::string shown;
    std::vector<std::string> answers = {"am", "af"};
    io.readLine = [&](std::string* line) {
      if (answers.empty()) return false;
      *line = answers.front();
      answers.erase(answers.begin());
      return true;
    };
    io.out = [&](const std::string& t) { shown += t; };
    Error e;
    MergeChoice c;
    ChooseMerge("auto", "f", m, io, &c, &e);
    EXPECT_EQ(c.answer, showAll ? "" : "merged") << showAll;
    // Skipped though nothing conflicts: the reason is shown.
    EXPECT_EQ(shown, showAll ? "f - the merge shows 2 change(s) between markers (-v), which -am "
                               "does not take: resolve it interactively or with -af.\n"
                             : "")
        << showAll;
    shown.clear();
    ChooseMerge("force", "f", m, io, &c, &e);
    EXPECT_EQ(c.answer, showAll ? "edit" : "merged") << showAll;
    EXPECT_EQ(c.text, m.Result());
    ChooseMerge("none", "f", m, io, &c, &e);
    // "am" is refused with markers, and "af" then takes them as an edit.
    EXPECT_EQ(c.answer, showAll ? "edit" : "merged") << showAll << shown;
    EXPECT_EQ(shown.find("between markers") != std::string::npos, showAll) << shown;
  }
}

TEST(WorkspacePaths, MapsInsideAndRefusesOutside) {
  WorkspacePaths p;
  Error e;
  ASSERT_TRUE(p.SetRoot("/tmp", &e));
  struct Case {
    const char* path;
    const char* cwd;
    const char* mapped;  // nullptr: refused
  } cases[] = {
      {"/tmp/a/b", "/tmp", "/tmp/a/b"},
      {"a/./b//c", "/tmp", "/tmp/a/b/c"},
      {"x/../y", "/tmp/sub", "/tmp/sub/y"},
      {"/tmp/a/../../etc/passwd", "/tmp", nullptr},
      {"/tmpfoo/x", "/tmp", nullptr},
      {"/tmp", "/tmp", nullptr},
      {"..", "/tmp", nullptr},
      {"../../x", "/tmp/sub", nullptr},
  };
  for (auto& c : cases) {
    std::string out;
    Error ce;
    bool ok = p.Map(c.path, c.cwd, &out, &ce);
    EXPECT_EQ(ok, c.mapped != nullptr) << c.path;
    if (c.mapped) EXPECT_EQ(out, c.mapped) << c.path;
    else EXPECT_NE(std::string(ce.Text().Text()).find("outside the client root"), std::string::npos);
  }
  Error bad;
  EXPECT_FALSE(p.SetRoot("relative/dir", &bad));
  EXPECT_EQ(std::string(bad.Text().Text()), "Client root relative/dir is not a directory.");
}

}  // namespace

// The password challenge from a hostile server: a challenge weaker than the
// current kind (few iterations, a short salt or nonce, the older digest
// forms) gets no answer unless the user allows it; a sound one gets a proof
// that the matching verifier accepts.
TEST_F(ClientTest, CryptoAnswersOnlyChallengesAsStrongAsItAccepts) {
  const std::string nonce(32, 'a'), salt(32, 'b');
  struct Case {
    std::string token;
    bool answered;  // without KXAUTHLEGACY
  };
  const Case cases[] = {
      {"scram-sha256$10000$" + salt + "$" + nonce, true},
      {"scram-sha256$1$" + salt + "$" + nonce, false},
      {"scram-sha256$4095$" + salt + "$" + nonce, false},
      {"scram-sha256$10000$$" + nonce, false},
      {"scram-sha256$10000$abcd$" + nonce, false},
      {"scram-sha256$10000$" + salt + "$abc", false},
      {"scram-sha256$99999999$" + salt + "$" + nonce, false},
      {nonce, false},                                                  // bare nonce: MD5 form
      {"pbkdf2-sha256$10000$" + salt + "$" + nonce, false},            // older digest form
  };
  for (bool legacy : {false, true}) {
    for (const Case& c : cases) {
      ClientSettings s;
      s.password = "Secret99";
      s.legacyAuth = legacy;
      RunResult r = Run([&](Rpc* rpc) {
        rpc->SetVar("token", c.token.c_str());
        rpc->SetVar("confirm", "crypto");
        rpc->Invoke("client-Crypto");
      }, s);
      ASSERT_EQ(Calls().size(), 1u) << c.token;
      const std::string& answer = Calls()[0].vars["token"];
      bool tooMany = c.token.find("99999999") != std::string::npos;
      bool expect = c.answered || (legacy && !tooMany);
      EXPECT_EQ(!answer.empty(), expect) << c.token << " legacy " << legacy;
      EXPECT_EQ(r.status, expect ? 0 : 1) << c.token << r.err;
      if (!expect) {
        EXPECT_NE(r.err.find("weaker than this client accepts"), std::string::npos) << r.err;
      }
      if (c.answered) {
        // The proof verifies against the verifier of the password.
        PasswordVerifier v;
        unsigned char saltBytes[16];
        for (int i = 0; i < 16; i++) saltBytes[i] = 0xbb;
        ASSERT_TRUE(PasswordVerifierOf(PasswordHash(StrRef("Secret99"), saltBytes, 16),
                                       StrRef("u"), &v));
        unsigned char key[32];
        EXPECT_TRUE(AuthVerify(v.storedKey, StrRef(c.token.c_str()), StrRef(answer.c_str()), key));
        EXPECT_FALSE(AuthVerify(v.storedKey, StrRef((c.token + "0").c_str()),
                                StrRef(answer.c_str()), key));
      }
    }
  }
}
