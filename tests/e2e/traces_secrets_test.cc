// No trace shows a secret: with the rpc traces of every variable (rpc=3),
// the byte dumps of the network layer (net=4) and the record traces of the
// tables (db=3) on, in kxd and in kx, a first password (sent unsealed), a
// changed one, the proofs that answer the challenge and a login ticket
// appear nowhere in the server's error output, its log or kx's output;
// where they were, "***" stands.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

TEST(TracesSecrets, PasswordsProofsAndTicketsAreMasked) {
  KxdServer server;
  const std::vector<std::string> traces = {"-v", "rpc=3", "-v", "net=4", "-v", "db=3"};
  std::vector<std::string> flags = traces;
  flags.insert(flags.end(), {"-v", "server=1"});
  ASSERT_TRUE(server.Start(flags)) << server.StartError();
  auto kx = [&](std::vector<std::string> args, const std::string& password) {
    args.insert(args.begin(), traces.begin(), traces.end());
    return server.Kx(args, "", {{"KXPASSWD", password}});
  };
  std::string clientSide;
  KxResult r = kx({"passwd", "-P", "FirstPw1x"}, "");
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
  clientSide += r.out + r.err;
  r = kx({"passwd", "-O", "FirstPw1x", "-P", "SecondPw2y"}, "");
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
  clientSide += r.out + r.err;
  r = kx({"login", "-p"}, "SecondPw2y");
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
  std::string ticket = r.out.substr(0, r.out.find('\n'));
  ASSERT_EQ(ticket.size(), 32u) << r.out;
  clientSide += r.err;
  r = kx({"counters"}, ticket);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
  clientSide += r.out + r.err;

  std::string serverSide = KxdServer::ReadFile(server.Dir() + "/kxd.stderr") + server.ServerLog();
  for (const std::string* side : {&serverSide, &clientSide}) {
    for (const std::string& secret : {std::string("FirstPw1x"), std::string("SecondPw2y"), ticket})
      EXPECT_EQ(side->find(secret), std::string::npos) << secret;
  }
  // The traces were there, with the secrets masked.
  for (const char* line :
       {"RpcRecvBuffer data = ***", "RpcRecvBuffer token = ***", "RpcSendBuffer ticket = ***",
        "RpcRecvBuffer func = dm-Passwd", "NetBuffer rcv ", "dbput db.user: "})
    EXPECT_NE(serverSide.find(line), std::string::npos) << line;
  for (const char* line : {"RpcSendBuffer data = ***", "RpcSendBuffer token = ***",
                           "RpcRecvBuffer ticket = ***", "NetBuffer snd "})
    EXPECT_NE(clientSide.find(line), std::string::npos) << line;
}

}  // namespace
