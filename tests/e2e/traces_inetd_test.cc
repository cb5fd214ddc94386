// Under -i standard output is the client's connection: every debug trace,
// whatever its area and level, goes to standard error, so a server started
// with all of them on still speaks the protocol cleanly through an add, a
// submit and a print.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "common/server_user.h"

namespace {

class TracesInetd : public KxdTest {
 protected:
  // A client connected to its own kxd -i with the given debug words (run
  // as the server user, as every kxd of the tests is).
  KxResult Traced(const std::string& words, const std::vector<std::string>& args,
                  const std::string& input = "") {
    std::string port = "rsh:" + ServerUserCommandLine() + KxdServer::KxdPath() + " -i -r " +
                       server.Root() + " " +
                       words + " -L " + server.Dir() + "/inetd.log";
    return Kx(args, input, {{"KXPORT", port}});
  }
};

TEST_F(TracesInetd, EveryAreaTracedLeavesTheConnectionAlone) {
  ASSERT_TRUE(MakeWorkspace());
  // "-v 5" sets all sixteen areas; the named words reach past level 5
  // where some traces start.
  const std::string all = "-v 5 -v rpc=9 -v net=9 -v db=9 -v handle=9 -v records=9 -v diff=9";
  Write("a.txt", "one\ntwo\nthree\n");
  KxResult add = Traced(all, {"add", "a.txt"});
  ASSERT_EQ(add.status, 0) << add.out << add.err;
  EXPECT_EQ(add.out, "//depot/a.txt#1 - opened for add\n");
  KxResult sub = Traced(all, {"submit", "-d", "traced"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "Submitting change 1.\nChange 1 submitted.\n");
  KxResult print = Traced(all, {"print", "-q", "//depot/a.txt"});
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_EQ(print.out, "one\ntwo\nthree\n");
  // The traces of each area were written, all of them to standard error.
  for (const char* trace : {"RpcRecvBuffer ", ">>> Dispatch(", "dbget ", "set handle "})
    EXPECT_NE(sub.err.find(trace), std::string::npos) << trace << "\n" << sub.err.substr(0, 2000);
}

}  // namespace
