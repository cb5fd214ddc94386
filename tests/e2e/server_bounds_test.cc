// What one peer may make the server hold: the size of an upload, the
// processes its connections cost, and what the server tells a caller
// who has not proved who he is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "processes.h"
#include "common/server_wire.h"

namespace {

// The regular files under dir whose names begin with prefix.
std::vector<std::string> FilesUnder(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().rfind(prefix, 0) == 0)
      out.push_back(it->path().string());
  return out;
}

// One file's content submitted in many blocks is bounded by maxmessage as
// a whole: past it the submit is refused with the file named, no revision
// is stored, no archive or temporary file is left, and the changelist
// stays pending; content within the bound is stored.
TEST(ServerBounds, ASubmittedFileOverMaxmessageIsRefused) {
  KxdServer server;
  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "maxmessage=200000"}})) << server.StartError();
  ASSERT_TRUE(server.MakeWorkspace());
  std::string text;
  for (int i = 0; text.size() < 600000; i++) text += "line " + std::to_string(i) + "\n";
  std::string binary(600000, '\0');
  for (size_t i = 0; i < binary.size(); i++) binary[i] = (char)(i * 7919 % 251);
  const struct {
    const char* name;
    const std::string* content;
    std::vector<std::string> addFlags;
    std::vector<std::string> submitFlags;
  } cases[] = {
      {"big.txt", &text, {}, {}},
      {"big.bin", &binary, {"-t", "binary"}, {}},
      // Retyped on arrival: its first blocks are held back, not written.
      {"retyped.bin", &binary, {"-t", "text"}, {"-t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Write(c.name, *c.content);
    std::vector<std::string> add = {"add"};
    add.insert(add.end(), c.addFlags.begin(), c.addFlags.end());
    add.push_back(c.name);
    KxResult r = server.Kx(add);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> submit = {"submit", "-d", "too big"};
    submit.insert(submit.end(), c.submitFlags.begin(), c.submitFlags.end());
    r = server.Kx(submit);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE((r.out + r.err).find(std::string("//depot/") + c.name +
                                   " - over the upload limit of 200000 bytes (maxmessage); "
                                   "not submitted."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Submit aborted"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(server.Kx({"files", std::string("//depot/") + c.name}).out, "");
    EXPECT_TRUE(FilesUnder(server.Root(), "tmp.").empty());
    EXPECT_TRUE(FilesUnder(server.Root() + "/depot").empty());
    r = server.Kx({"revert", c.name});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Within the bound (and several files together over it) the submit goes.
  server.Write("a.txt", text.substr(0, 150000));
  server.Write("b.txt", text.substr(150000, 150000));
  ASSERT_EQ(server.Kx({"add", "a.txt", "b.txt"}).status, 0);
  KxResult r = server.Kx({"submit", "-d", "within"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(server.Kx({"print", "-q", "//depot/b.txt"}).out, text.substr(150000, 150000));
}

// Connections that never send a byte are bounded per peer address by
// default (64): the one over it is closed at once, before a process is
// made for it, and logged; another address is still served, and once one
// of the first address's ends, that address is served again.
TEST(ServerBounds, SilentConnectionsAreBoundedPerAddressByDefault) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  std::vector<std::unique_ptr<WireClient>> held;
  for (int i = 0; i < 64; i++) {
    held.push_back(std::make_unique<WireClient>());
    WireMsg m;
    // Read: the server has accepted it (and made its process) before the
    // next one is made.
    ASSERT_TRUE(held.back()->ConnectTcp(server.Port()));
    ASSERT_TRUE(held.back()->ReadProtocol(&m)) << i;
  }
  WireClient over;
  ASSERT_TRUE(over.ConnectTcp(server.Port()));
  EXPECT_TRUE(over.ClosedWithin(10000));
  EXPECT_NE(server.ServerLog().find("Connection from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(server.ServerLog().find(" refused: 64 connections from its address are being "
                                    "served, the limit maxperaddress; 1 refused in a row."),
            std::string::npos)
      << server.ServerLog();
  EXPECT_EQ(ChildrenOf(server.Pid()).size(), 64u);

  WireClient elsewhere;
  ASSERT_TRUE(elsewhere.ConnectTcp(server.Port(), 0, "127.0.0.2"));
  WireOutcome o = elsewhere.Command("user-info", CallerVars());
  EXPECT_TRUE(o.released) << server.ServerLog();
  EXPECT_NE(o.AllText().find("Client address: 127.0.0.2:"), std::string::npos) << o.AllText();

  held[0]->Close();
  bool served = false;
  for (int i = 0; i < 100 && !served; i++) {
    served = server.Kx({"info"}).status == 0;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

// Both bounds are settable, and a connection over the total bound from
// another address is refused too; 0 lifts the per-address bound.
TEST(ServerBounds, TheBoundsAreSettable) {
  KxdServer server;
  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "maxperaddress=2 maxconnections=3"}}))
      << server.StartError();
  std::vector<std::unique_ptr<WireClient>> held;
  auto hold = [&](const char* from) {
    held.push_back(std::make_unique<WireClient>());
    WireMsg m;
    return held.back()->ConnectTcp(server.Port(), 0, from) && held.back()->ReadProtocol(&m);
  };
  ASSERT_TRUE(hold("127.0.0.1"));
  ASSERT_TRUE(hold("127.0.0.1"));
  WireClient third;
  ASSERT_TRUE(third.ConnectTcp(server.Port()));
  EXPECT_TRUE(third.ClosedWithin(10000));
  ASSERT_TRUE(hold("127.0.0.2"));
  WireClient fourth;
  ASSERT_TRUE(fourth.ConnectTcp(server.Port(), 0, "127.0.0.3"));
  EXPECT_TRUE(fourth.ClosedWithin(10000));
  std::string log = server.ServerLog();
  EXPECT_NE(log.find("refused: 2 connections from its address are being served, the limit "
                     "maxperaddress; 1 refused in a row."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused: 3 connections are being served, the limit maxconnections; 1 "
                     "refused in a row."),
            std::string::npos)
      << log;
  held.clear();

  ASSERT_TRUE(server.Start({}, {{"KXLIMITS", "maxperaddress=0"}})) << server.StartError();
  for (int i = 0; i < 70; i++) ASSERT_TRUE(hold("127.0.0.1")) << i;
  EXPECT_EQ(server.Kx({"info"}).status, 0);
}

// info answers anyone, but at security level 1 or more where the
// workspaces and the server keep their files (Client root, Server root, or
// whether a workspace exists at all) only to a caller who proves who he
// is; at level 0 to everyone.
TEST(ServerBounds, InfoShowsRootsOnlyToAProvenCallerWhenSecure) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  ASSERT_TRUE(server.MakeWorkspace());
  auto kx = [&](const std::vector<std::string>& args, const std::string& user,
                const std::string& password) {
    return server.Kx(args, "", {{"KXUSER", user}, {"KXPASSWD", password}});
  };
  const std::string clientRoot = "Client root: " + server.Workspace();
  const std::string serverRoot = "Server root: ";
  KxResult r = kx({"info"}, "stranger", "");
  EXPECT_NE(r.out.find(clientRoot), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(serverRoot), std::string::npos) << r.out;

  ASSERT_EQ(kx({"passwd", "-P", "Secret99"}, "tester", "").status, 0);
  ASSERT_EQ(kx({"counter", "-f", "security", "1"}, "tester", "Secret99").status, 0);
  const struct {
    const char* user;
    const char* password;
    bool shown;
  } cases[] = {
      {"tester", "Secret99", true},   // proved
      {"tester", "wrong", false},     // a proof that fails
      {"tester", "", false},          // none given
      {"stranger", "", false},        // a user without a password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    for (bool tagged : {false, true}) {
      std::vector<std::string> args = {"info"};
      if (tagged) args = {"-Z", "tag", "info"};
      r = kx(args, c.user, c.password);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string root = tagged ? "serverRoot " : serverRoot;
      std::string client = tagged ? "clientRoot " + server.Workspace() : clientRoot;
      EXPECT_EQ(r.out.find(root) != std::string::npos, c.shown) << r.out;
      EXPECT_EQ(r.out.find(client) != std::string::npos, c.shown) << r.out;
      EXPECT_EQ(r.out.find("Client unknown."), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(tagged ? "serverVersion " : "Server version: "), std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
