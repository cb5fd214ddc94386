// DmRemotePipe against a fake remote on a socket pair: a remote above
// level 7 answers in one request; an older one answers in pages, which the
// pipe follows from each page's last key, skipping the repeated row and
// stopping at a page of fewer than two rows.
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "dm/remote/dmremote.h"
#include "dm/remote/dmremoterow.h"
#include "net/nettcptransport.h"

namespace {

const DbTableSchema& RevTable() {
  const DbSchema& s = DbSchema::Get();
  return s.Table(s.Find(StrRef("db.rev")));
}

std::vector<DbRecord> g_rows;
int g_requests = 0;
bool g_stuck = false;  // answer the first page whatever the start key
constexpr int kPage = 3;

// Answers rmt-DbPipe with at most kPage rows at or after the start key.
void FakeDbPipe(Rpc* rpc, Error*) {
  const DbTableSchema& t = RevTable();
  DbRecord start(&t.Current());
  const StrPtr* key = rpc->GetVar("keyVal");
  ASSERT_TRUE(key && DbCodec::DecodeKey(t, *key, &start));
  g_requests++;
  int sent = 0;
  for (const DbRecord& r : g_rows) {
    if (sent == kPage) break;
    if (!g_stuck && DbCodec::CompareRecords(t.key, r, start) < 0) continue;
    StrBuf v;
    DmRemoteEncodeRow(t, r, t.Current(), &v);
    rpc->SetVar("data", v);
    rpc->SetVar("version", (long long)t.Current().version);
    rpc->Invoke("dmr-DbPipe");
    sent++;
  }
  rpc->Invoke("release");
}

const RpcFunction kFake[] = {{"rmt-DbPipe", FakeDbPipe}, {nullptr, nullptr}};

std::vector<std::string> Scan(const char* level, std::string* error = nullptr) {
  g_requests = 0;
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  RpcHub fakeHub;
  fakeHub.Register(kFake);
  fakeHub.SetProtocol("server2", level);
  Rpc fake(&fakeHub);
  Error fe;
  fake.ConnectTransport(new NetTcpTransport(sv[1]), &fe);
  std::thread serve([&]() { fake.Dispatch(RPC_DISPATCH_UNTIL_RELEASE); });

  std::vector<std::string> names;
  {
    DmRemoteConnection conn(StrRef("unused"));
    Error e;
    EXPECT_TRUE(conn.Adopt(new NetTcpTransport(sv[0]), &e));
    const DbTableSchema& t = RevTable();
    DbRecord start(&t.Current());
    start.ClearToLowest(t.key);
    start.SetStr(REdfile, "//depot/");
    DmRemotePipe pipe(&conn, StrRef("rd"), t, start, true);
    DbRecord r(&t.Current());
    while (pipe.Get(&r, &e)) names.emplace_back(r.Str(REdfile).Text());
    if (error)
      *error = e.Text().Text();
    else
      EXPECT_FALSE(e.Test()) << e.Text().Text();
  }  // the connection tells the fake it is done
  serve.join();
  return names;
}

class RemotePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rows.clear();
    const DbTableSchema& t = RevTable();
    for (int i = 1; i <= 7; i++) {
      DbRecord r(&t.Current());
      std::string f = "//depot/f" + std::to_string(i);
      r.SetStr(REdfile, f.c_str());
      r.SetInt(RErev, 1);
      r.SetStr(REafile, f.c_str());
      r.SetStr(REarev, "1.1");
      g_rows.push_back(r);
    }
  }
};

TEST_F(RemotePipeTest, OlderRemoteAnswersInPages) {
  std::vector<std::string> got = Scan("7");
  std::vector<std::string> want;
  for (int i = 1; i <= 7; i++) want.push_back("//depot/f" + std::to_string(i));
  EXPECT_EQ(got, want);
  EXPECT_EQ(g_requests, 4);  // f1-f3, f3-f5, f5-f7, f7
}

// An older remote that answers the same page again does not keep the pipe
// going: the second page does not end past the first, and the read fails.
TEST_F(RemotePipeTest, PagesThatDoNotAdvanceEndThePipe) {
  g_stuck = true;
  std::string error;
  std::vector<std::string> got = Scan("7", &error);
  g_stuck = false;
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(g_requests, 2);
  EXPECT_NE(error.find("damaged rmt-DbPipe answer"), std::string::npos) << error;
  EXPECT_NE(error.find("Remote depot 'rd' database access failed."), std::string::npos) << error;
}

TEST_F(RemotePipeTest, NewerRemoteAnswersOnce) {
  std::vector<std::string> got = Scan("22");
  EXPECT_EQ(got, (std::vector<std::string>{"//depot/f1", "//depot/f2", "//depot/f3"}));
  EXPECT_EQ(g_requests, 1);
}

}  // namespace
