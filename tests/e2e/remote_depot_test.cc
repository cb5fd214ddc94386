// Remote depots, the requesting side: a depot of type remote on one server
// (A) read from a second kxd (B) through kx on A -- files, print, filelog,
// fstat and sync -- writes to it refused, and a remote that is down, silent
// or speaks garbage ending the command with the depot's message in bounded
// time and with nothing changed here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "common/server_wire.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A listening socket on a free loopback port whose one connection a thread
// serves with `serve` (given the connected descriptor).
class FakeServer {
 public:
  template <class F>
  explicit FakeServer(F serve) {
    EXPECT_TRUE(listener_.Ok());
    thread_ = std::thread([this, serve]() {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return;
      int c = accept(listener_.fd(), nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      close(c);
    });
  }
  ~FakeServer() {
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  int Port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  std::thread thread_;
};

class RemoteDepotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(b.Start()) << b.StartError();
    ASSERT_TRUE(a.Start({}, {{"KXREMOTETIMEOUT", "2"}})) << a.StartError();
    // B: two revisions of a text file and a file with keywords.
    std::string bws = b.Workspace();
    ASSERT_TRUE(b.MakeWorkspace());
    b.Write("pub/a.txt", "hello\n");
    b.Write("pub/k.txt", "$Id$ by $Author$\n");
    ASSERT_EQ(b.Kx({"add", bws + "/pub/a.txt"}).status, 0);
    ASSERT_EQ(b.Kx({"add", "-t", "ktext", bws + "/pub/k.txt"}).status, 0);
    ASSERT_EQ(b.Kx({"submit", "-d", "first on B"}).status, 0);
    ASSERT_EQ(b.Kx({"edit", bws + "/pub/a.txt"}).status, 0);
    b.Write("pub/a.txt", "hello\nworld\n");
    ASSERT_EQ(b.Kx({"submit", "-d", "second on B"}).status, 0);
  }

  void Depot(const std::string& name, const std::string& type, const std::string& address,
             const std::string& map) {
    std::string form = "Depot: " + name + "\nType: " + type + "\n";
    if (!address.empty()) form += "Address: " + address + "\n";
    form += "Map: " + map + "\n";
    KxResult r = a.Kx({"depot", "-i"}, form);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void View(const std::vector<std::string>& view) {
    ASSERT_TRUE(a.MakeWorkspace({}, "", {.view = view}));
  }

  KxdServer b;
  KxdServer a;
};

TEST_F(RemoteDepotTest, ReadThroughTheRemoteDepot) {
  Depot("rd", "remote", b.PortText(), "//depot/pub/...");
  View({"//rd/... //tester-ws/rd/..."});

  KxResult r = a.Kx({"files", "//rd/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//rd/a.txt#2 - edit change 2 (text)\n//rd/k.txt#1 - add change 1 (ktext)\n");
  r = a.Kx({"print", "-q", "//rd/a.txt"});
  EXPECT_EQ(r.out, "hello\nworld\n") << r.err;
  r = a.Kx({"print", "-q", "//rd/a.txt#1"});
  EXPECT_EQ(r.out, "hello\n") << r.err;
  // Keywords expand with this side's path and the remote change's user.
  r = a.Kx({"print", "-q", "//rd/k.txt"});
  EXPECT_EQ(r.out, "$Id: //rd/k.txt#1 $ by $Author: tester $\n") << r.err;
  r = a.Kx({"filelog", "//rd/a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("//rd/a.txt\n... #2 change 2 edit on "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("by tester@tester-ws (text) 'second on B'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("... #1 change 1 add on "), std::string::npos) << r.out;
  r = a.Kx({"fstat", "//rd/a.txt"});
  EXPECT_NE(r.out.find("... depotFile //rd/a.txt\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("... headRev 2\n"), std::string::npos) << r.out;

  // sync fetches the contents; no archive appears on this server.
  r = a.Kx({"sync"}, "", {}, a.Workspace());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(KxdServer::ReadFile(a.Workspace() + "/rd/a.txt"), "hello\nworld\n");
  EXPECT_EQ(KxdServer::ReadFile(a.Workspace() + "/rd/k.txt"),
            "$Id: //rd/k.txt#1 $ by $Author: tester $\n");
  EXPECT_FALSE(fs::exists(a.Root() + "/rd"));
  EXPECT_FALSE(fs::exists(a.Root() + "/depot"));
  r = a.Kx({"sync", "//rd/a.txt#1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(KxdServer::ReadFile(a.Workspace() + "/rd/a.txt"), "hello\n");
  r = a.Kx({"have"});
  EXPECT_NE(r.out.find("//rd/a.txt#1 - "), std::string::npos) << r.out;
  // Its files are opened only on their own server: that is the reason
  // given, not the revisions this server lacks.
  for (std::string action : {"edit", "delete"}) {
    r = a.Kx({action, a.Workspace() + "/rd/a.txt"});
    EXPECT_EQ(r.err, "//rd/a.txt - can only " + action + " file in a local depot\n") << r.out;
  }
  EXPECT_EQ(a.Kx({"opened"}).out, "");
  // Have rows of remote files have no revision here, and need none: the
  // consistency check leaves them alone.
  a.Stop();
  ExpectConsistent(a.Root());
}

TEST_F(RemoteDepotTest, RemoteRefusesUserRemote) {
  ASSERT_EQ(b.Kx({"protect", "-i"}, "Protections:\n\tsuper user tester * //...\n").status, 0);
  Depot("rd", "remote", b.PortText(), "//depot/...");
  View({"//rd/... //tester-ws/rd/..."});
  for (std::vector<std::string> args :
       {std::vector<std::string>{"files", "//rd/..."}, {"sync"}, {"print", "//rd/pub/a.txt"}}) {
    KxResult r = a.Kx(args);
    EXPECT_NE(r.status, 0) << args[0];
    size_t refused = r.err.find("Access for user 'remote' has not been enabled by 'kx protect'.");
    size_t failed = r.err.find("Remote depot 'rd' database access failed.");
    EXPECT_NE(refused, std::string::npos) << args[0] << ": " << r.err;
    EXPECT_NE(failed, std::string::npos) << args[0] << ": " << r.err;
    EXPECT_LT(failed, refused) << r.err;  // the depot's message heads the report
  }
  EXPECT_EQ(a.Kx({"have"}).out, "");
}

TEST_F(RemoteDepotTest, WritesRefused) {
  // Files opened while the depot was local, which then became remote.
  Depot("loc", "local", "", "loc/...");
  View({"//loc/... //tester-ws/..."});
  std::string ws = a.Workspace();
  a.Write("f1", "one\n");
  a.Write("f2", "two\n");
  ASSERT_EQ(a.Kx({"add", ws + "/f1", ws + "/f2"}).status, 0);
  ASSERT_EQ(a.Kx({"submit", "-d", "local"}).status, 0);
  ASSERT_EQ(a.Kx({"edit", ws + "/f1"}).status, 0);
  ASSERT_EQ(a.Kx({"delete", ws + "/f2"}).status, 0);
  a.Write("f3", "three\n");
  ASSERT_EQ(a.Kx({"add", ws + "/f3"}).status, 0);
  Depot("loc", "remote", b.PortText(), "//depot/...");
  KxResult r = a.Kx({"submit", "-d", "to a remote depot"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("//loc/f1 - can't checkin remote file!"), std::string::npos) << r.err;
  // Only the delete left in the change.
  KxResult rv = a.Kx({"revert", "-k", ws + "/f1", ws + "/f3"});
  ASSERT_EQ(rv.status, 0) << rv.out << rv.err;
  r = a.Kx({"submit", "-c", "2"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("//loc/f2 - can't delete remote file!"), std::string::npos) << r.err;
  // Nothing was submitted; the delete stays opened.
  EXPECT_EQ(a.Kx({"changes", "-s", "submitted"}).out.find("Change 2 "), std::string::npos);
  EXPECT_NE(a.Kx({"opened"}).out.find("//loc/f2#1 - delete"), std::string::npos);
  // Opening files of a remote depot is refused by open itself.
  a.Write("f4", "four\n");
  r = a.Kx({"add", ws + "/f4"});
  EXPECT_NE((r.out + r.err).find("//loc/f4 - can only add file in a local depot"),
            std::string::npos)
      << r.out << r.err;
}

// The remote's archive is gone: the content request fails with the depot's
// archive message and the workspace keeps what it had.
TEST_F(RemoteDepotTest, ArchiveFailureLeavesWorkspaceAlone) {
  Depot("rd", "remote", b.PortText(), "//depot/pub/...");
  View({"//rd/... //tester-ws/rd/..."});
  ASSERT_EQ(a.Kx({"sync", "//rd/a.txt#1"}).status, 0);
  ASSERT_TRUE(fs::remove(b.Root() + "/depot/pub/a.txt,v"));
  KxResult r = a.Kx({"print", "-q", "//rd/a.txt"});
  EXPECT_NE(r.err.find("Remote depot 'rd' archive access failed."), std::string::npos) << r.err;
  r = a.Kx({"sync", "//rd/a.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Remote depot 'rd' archive access failed."), std::string::npos) << r.err;
  EXPECT_EQ(KxdServer::ReadFile(a.Workspace() + "/rd/a.txt"), "hello\n");
  EXPECT_NE(a.Kx({"have"}).out.find("//rd/a.txt#1 - "), std::string::npos);
}

// Remotes that cannot serve: each command ends with the depot's message
// within the bounded time and changes nothing here.
TEST_F(RemoteDepotTest, UnusableRemotesEndInBoundedTime) {
  View({"//rd/... //tester-ws/rd/..."});
  auto check = [&](const std::string& address, const std::string& reason) {
    Depot("rd", "remote", address, "//depot/...");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"files", "//rd/..."}, {"sync"}}) {
      auto start = std::chrono::steady_clock::now();
      KxResult r = a.Kx(args);
      double took = Seconds(start);
      EXPECT_NE(r.status, 0) << address;
      EXPECT_NE(r.err.find(reason), std::string::npos) << address << ": " << r.err;
      EXPECT_NE(r.err.find("Remote depot 'rd' database access failed."), std::string::npos)
          << address << ": " << r.err;
      EXPECT_LT(took, 15.0) << address;
      if (args[0] == "sync") break;  // one connection per fake server
    }
    EXPECT_EQ(a.Kx({"have"}).out, "");
  };
  // Down: nothing listens there.
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.Port();
  }
  check("127.0.0.1:" + std::to_string(port), "No server answers at 127.0.0.1:" + std::to_string(port));
  // This server itself.
  check(a.PortText(), "leads back to this server; not followed.");
  // Silent: accepts and never answers.
  {
    std::atomic<bool> done{false};
    FakeServer silent([&](int c) {
      char buf[256];
      pollfd p{c, POLLIN, 0};
      while (!done && poll(&p, 1, 100) >= 0)
        if ((p.revents & POLLIN) && read(c, buf, sizeof buf) <= 0) break;
    });
    Depot("rd", "remote", "127.0.0.1:" + std::to_string(silent.Port()), "//depot/...");
    auto start = std::chrono::steady_clock::now();
    KxResult r = a.Kx({"files", "//rd/..."});
    EXPECT_LT(Seconds(start), 10.0);
    EXPECT_NE(r.err.find("TCP exchange did not end within 2 seconds."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Remote depot 'rd' database access failed."), std::string::npos) << r.err;
    done = true;
  }
  // Garbage instead of frames.
  {
    FakeServer garbage([](int c) {
      std::string junk(64, '\x5a');
      (void)!write(c, junk.data(), junk.size());
      char buf[256];
      pollfd p{c, POLLIN, 0};
      while (poll(&p, 1, 3000) > 0 && read(c, buf, sizeof buf) > 0) {
      }
    });
    Depot("rd", "remote", "127.0.0.1:" + std::to_string(garbage.Port()), "//depot/...");
    KxResult r = a.Kx({"sync"});
    EXPECT_NE(r.err.find("partner is not a Vandrell client/server."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Remote depot 'rd' database access failed."), std::string::npos) << r.err;
  }
  // An error instead of rows: the remote's message is the command's.
  {
    FakeServer erring([](int c) {
      WireClient w;
      w.UseFds(c, c);
      w.Send("protocol", {{"server2", "22"}, {"server", "3"}});
      WireMsg m;
      while (w.Receive(&m, 5000) && m.func != "rmt-DbPipe") {
      }
      w.Send("client-Message", {{"code0", std::to_string((3 << 28) | (6 << 10) | 500)},
                                {"fmt0", "Remote says no to %who%."},
                                {"who", "you"}});
      w.Send("release", {});
      while (w.Receive(&m, 3000)) {
      }
      w.UseFds(-1, -1);
    });
    Depot("rd", "remote", "127.0.0.1:" + std::to_string(erring.Port()), "//depot/...");
    KxResult r = a.Kx({"files", "//rd/..."});
    EXPECT_NE(r.err.find("Remote says no to you."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Remote depot 'rd' database access failed."), std::string::npos) << r.err;
  }
  // A remote that tells this server's process to exit.
  {
    FakeServer exiting([](int c) {
      WireClient w;
      w.UseFds(c, c);
      w.Send("protocol", {{"server2", "22"}});
      WireMsg m;
      while (w.Receive(&m, 5000) && m.func != "rmt-DbPipe") {
      }
      w.Send("exit", {});
      while (w.Receive(&m, 3000)) {
      }
      w.UseFds(-1, -1);
    });
    Depot("rd", "remote", "127.0.0.1:" + std::to_string(exiting.Port()), "//depot/...");
    KxResult r = a.Kx({"files", "//rd/..."});
    EXPECT_NE(r.err.find("The remote server called 'exit', which a remote depot request does not take."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Remote depot 'rd' database access failed."), std::string::npos) << r.err;
  }
  EXPECT_EQ(a.Kx({"have"}).out, "");
  EXPECT_FALSE(fs::exists(a.Workspace() + "/rd"));
}

// An older remote (level 7) whose case handling differs is refused.
TEST_F(RemoteDepotTest, OlderRemoteWithOtherCaseRefused) {
  View({"//rd/... //tester-ws/rd/..."});
  FakeServer old([](int c) {
    WireClient w;
    w.UseFds(c, c);
    w.Send("protocol", {{"server2", "7"}, {"nocase", ""}});
    WireMsg m;
    while (w.Receive(&m, 5000) && m.func != "rmt-DbPipe") {
    }
    w.Send("release", {});
    while (w.Receive(&m, 3000)) {
    }
    w.UseFds(-1, -1);
  });
  Depot("rd", "remote", "127.0.0.1:" + std::to_string(old.Port()), "//depot/...");
  KxResult r = a.Kx({"files", "//rd/..."});
  EXPECT_NE(r.err.find("Remote depot access is not supported between UNIX and NT prior to 99.2."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Remote depot 'rd' database access failed."), std::string::npos) << r.err;
}

}  // namespace
