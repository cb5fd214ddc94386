// The serving side of remote depots, spoken to in raw frames as another
// server (or a forger) would: rmt-DbPipe and rmt-FileFetch answer user
// "remote" only, within its protections, from the tables and archives a
// remote depot reads and nothing else.
#include <cstring>

#include "harness.h"
#include "common/server_wire.h"

namespace {

// A db.rev start key: REdfile, its NUL, RErev (native order).
std::string RevKey(const std::string& dfile, int rev = 0x7fffffff) {
  std::string k = dfile;
  k += '\0';
  k.append((const char*)&rev, 4);
  return k;
}

WireVars RemoteVars(const std::string& user = "remote") {
  return {{"os", ""}, {"cwd", ""}, {"client", ""}, {"user", user}};
}

// The key bytes of a row value: 4-byte little-endian length, then the key.
std::string RowKey(const std::string& v) {
  if (v.size() < 4) return "";
  uint32_t k = (unsigned char)v[0] | ((unsigned char)v[1] << 8) | ((unsigned char)v[2] << 16) |
               ((uint32_t)(unsigned char)v[3] << 24);
  if (k > v.size() - 4) return "";
  return v.substr(4, k);
}

class RemoteServeTest : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    std::string ws = server.Workspace();
    ASSERT_TRUE(MakeWorkspace());
    Write("pub/a.txt", "public text\n");
    Write("secret/s.txt", "secret text\n");
    ASSERT_EQ(Kx({"add", ws + "/pub/a.txt", ws + "/secret/s.txt"}).status, 0);
    KxResult r = Kx({"submit", "-d", "two files"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  void Protect(const std::string& lines) {
    KxResult r = Kx({"protect", "-i"}, "Protections:\n" + lines);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  WireOutcome Request(const std::string& func, WireVars vars, const std::string& user = "remote") {
    WireClient c;
    WireMsg proto;
    EXPECT_TRUE(c.ConnectTcp(server.Port()) && c.ReadProtocol(&proto));
    WireVars all = RemoteVars(user);
    all.insert(all.end(), vars.begin(), vars.end());
    return c.Command(func, all);
  }

  static std::vector<std::string> Rows(const WireOutcome& o, const std::string& func) {
    std::vector<std::string> rows;
    for (const WireMsg& m : o.messages)
      if (m.func == func && m.Get("data")) rows.push_back(*m.Get("data"));
    return rows;
  }
};

TEST_F(RemoteServeTest, RevRowsOnlyWhereRemoteMayRead) {
  Protect("\tsuper user tester * //...\n\tread user remote * //depot/pub/...\n");
  // The whole depot by prefix: only the readable file's row.
  WireOutcome o = Request("rmt-DbPipe", {{"table", "db.rev"},
                                         {"keyVal", RevKey("//depot/")},
                                         {"prefix", ""},
                                         {"confirm", "dmr-DbPipe"},
                                         {"version", "7"}});
  ASSERT_TRUE(o.released) << o.AllText();
  std::vector<std::string> rows = Rows(o, "dmr-DbPipe");
  ASSERT_EQ(rows.size(), 1u) << o.AllText();
  EXPECT_EQ(RowKey(rows[0]).substr(0, 18), std::string("//depot/pub/a.txt\0", 18));
  const std::string* v = o.messages[0].Get("version");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "7");
  // An older version asked for is answered in that version.
  o = Request("rmt-DbPipe", {{"table", "db.rev"},
                             {"keyVal", RevKey("//depot/pub/a.txt")},
                             {"confirm", "dmr-DbPipe"},
                             {"version", "3"}});
  rows = Rows(o, "dmr-DbPipe");
  ASSERT_EQ(rows.size(), 1u) << o.AllText();
  EXPECT_EQ(*o.messages[0].Get("version"), "3");
  EXPECT_EQ(rows[0][4 + RowKey(rows[0]).size()], '\3');
  // Without the prefix flag only rows of exactly the start key's file.
  o = Request("rmt-DbPipe", {{"table", "db.rev"},
                             {"keyVal", RevKey("//depot/")},
                             {"confirm", "dmr-DbPipe"},
                             {"version", "7"}});
  EXPECT_TRUE(Rows(o, "dmr-DbPipe").empty()) << o.AllText();
  // The secret file itself: nothing.
  o = Request("rmt-DbPipe", {{"table", "db.rev"},
                             {"keyVal", RevKey("//depot/secret/s.txt")},
                             {"confirm", "dmr-DbPipe"},
                             {"version", "7"}});
  EXPECT_TRUE(Rows(o, "dmr-DbPipe").empty()) << o.AllText();
}

TEST_F(RemoteServeTest, RemoteRefusedByProtections) {
  Protect("\tsuper user tester * //...\n");
  WireOutcome o = Request("rmt-DbPipe", {{"table", "db.rev"},
                                         {"keyVal", RevKey("//depot/")},
                                         {"prefix", ""},
                                         {"confirm", "dmr-DbPipe"},
                                         {"version", "7"}});
  EXPECT_TRUE(Rows(o, "dmr-DbPipe").empty());
  EXPECT_NE(o.AllText().find("Access for user 'remote' has not been enabled by 'kx protect'."),
            std::string::npos)
      << o.AllText();
  o = Request("rmt-FileFetch", {{"lbrFile", "//depot/pub/a.txt"},
                                {"lbrRev", "1.1"},
                                {"lbrType", "0"},
                                {"confirm", "dmr-FileFetch"}});
  EXPECT_TRUE(Rows(o, "dmr-FileFetch").empty());
  EXPECT_NE(o.AllText().find("has not been enabled"), std::string::npos) << o.AllText();
}

TEST_F(RemoteServeTest, FileFetchOnlyArchivesOfReadableRevisions) {
  Protect("\tsuper user tester * //...\n\tread user remote * //depot/pub/...\n");
  // What the revision records name as its archive.
  WireOutcome rows = Request("rmt-DbPipe", {{"table", "db.rev"},
                                            {"keyVal", RevKey("//depot/pub/a.txt")},
                                            {"confirm", "dmr-DbPipe"},
                                            {"version", "7"}});
  ASSERT_EQ(Rows(rows, "dmr-DbPipe").size(), 1u) << rows.AllText();
  std::string row = Rows(rows, "dmr-DbPipe")[0];
  ASSERT_NE(row.find("1.1"), std::string::npos);
  auto fetch = [&](const std::string& file, const std::string& rev, const std::string& type,
                   const std::string& confirm = "dmr-FileFetch") {
    return Request("rmt-FileFetch", {{"lbrFile", file},
                                     {"lbrRev", rev},
                                     {"lbrType", type},
                                     {"confirm", confirm}});
  };
  // The default text type is stored as RCS (kind 0).
  WireOutcome o = fetch("//depot/pub/a.txt", "1.1", "0");
  std::string content;
  for (const std::string& b : Rows(o, "dmr-FileFetch")) content += b;
  EXPECT_EQ(content, "public text\n") << o.AllText();

  struct Case {
    const char* file;
    const char* rev;
    const char* type;
    const char* confirm;
    const char* message;
  } cases[] = {
      {"//depot/secret/s.txt", "1.1", "0", "dmr-FileFetch", "No revision readable by remote"},
      {"//depot/pub/a.txt", "1.2", "0", "dmr-FileFetch", "No revision readable by remote"},
      {"//depot/pub/a.txt", "1.1", "1", "dmr-FileFetch", "No revision readable by remote"},
      {"../../etc/passwd", "1.1", "1", "dmr-FileFetch", "No revision readable by remote"},
      {"/etc/passwd", "1.1", "1", "dmr-FileFetch", "No revision readable by remote"},
      {"//depot/pub/a.txt", "1.1", "0", "client-WriteFile", "only the remote-depot answer"},
  };
  for (const Case& c : cases) {
    o = fetch(c.file, c.rev, c.type, c.confirm);
    EXPECT_TRUE(Rows(o, "dmr-FileFetch").empty()) << c.file;
    EXPECT_TRUE(Rows(o, "client-WriteFile").empty()) << c.file;
    EXPECT_NE(o.AllText().find(c.message), std::string::npos) << c.file << ": " << o.AllText();
  }
}

TEST_F(RemoteServeTest, ForgedRequestsRefused) {
  struct Case {
    std::string func, user;
    WireVars vars;
    const char* message;
  } cases[] = {
      {"rmt-DbPipe", "remote",
       {{"table", "db.protect"}, {"keyVal", ""}, {"confirm", "dmr-DbPipe"}, {"version", "1"}},
       "Table db.protect is not served to remote depots."},
      {"rmt-DbPipe", "remote",
       {{"table", "db.trigger"}, {"keyVal", ""}, {"confirm", "dmr-DbPipe"}, {"version", "1"}},
       "Table db.trigger is not served to remote depots."},
      {"rmt-DbPipe", "remote",
       {{"table", "db.rev"}, {"keyVal", "x"}, {"confirm", "dmr-DbPipe"}, {"version", "7"}},
       "has a damaged start key"},
      {"rmt-DbPipe", "remote",
       {{"table", "db.rev"}, {"keyVal", RevKey("//depot/")}, {"confirm", "client-OutputText"},
        {"version", "7"}},
       "only the remote-depot answer functions"},
      {"rmt-DbPipe", "remote", {{"table", "db.rev"}, {"confirm", "dmr-DbPipe"}, {"version", "7"}},
       "Required parameter 'keyVal' not set!"},
      {"rmt-DbPipe", "tester",
       {{"table", "db.rev"}, {"keyVal", RevKey("//depot/")}, {"confirm", "dmr-DbPipe"},
        {"version", "7"}},
       "Remote depot requests are served to user 'remote' only."},
      {"rmt-FileFetch", "tester",
       {{"lbrFile", "//depot/pub/a.txt"}, {"lbrRev", "1.1"}, {"lbrType", "0"},
        {"confirm", "dmr-FileFetch"}},
       "Remote depot requests are served to user 'remote' only."},
      {"user-counters", "remote", {}, "User 'remote' is not allowed direct access to commands."},
  };
  for (const Case& c : cases) {
    WireOutcome o = Request(c.func, c.vars, c.user);
    EXPECT_TRUE(Rows(o, "dmr-DbPipe").empty()) << c.message;
    EXPECT_TRUE(Rows(o, "dmr-FileFetch").empty()) << c.message;
    EXPECT_TRUE(Rows(o, "client-OutputText").empty()) << c.message;
    EXPECT_NE(o.AllText().find(c.message), std::string::npos) << c.message << ": " << o.AllText();
  }
}

// Changelists and their descriptions go out only when "remote" may read a
// revision of theirs: neither a changelist wholly under a path it may not
// read nor pending work is served.
TEST_F(RemoteServeTest, ChangesOnlyWithARevisionRemoteMayRead) {
  std::string ws = server.Workspace();
  ASSERT_EQ(Kx({"edit", ws + "/secret/s.txt"}).status, 0);
  Write("secret/s.txt", "more secret\n");
  ASSERT_EQ(Kx({"submit", "-d", "hidden plan"}).status, 0);  // change 2
  KxResult r = Kx({"change", "-i"}, "Change: new\nClient: tester-ws\nUser: tester\nStatus: new\n"
                                    "Description:\n\tpending thought\n");
  ASSERT_EQ(r.out, "Change 3 created.\n") << r.err;
  Protect("\tsuper user tester * //...\n\tread user remote * //depot/pub/...\n");
  auto ask = [&](const char* table, int change) {
    std::string key((const char*)&change, 4);  // the number, native order
    return Request("rmt-DbPipe", {{"table", table},
                                  {"keyVal", key},
                                  {"confirm", "dmr-DbPipe"},
                                  {"version", "9"}});
  };
  for (const char* table : {"db.change", "db.desc"}) {
    SCOPED_TRACE(table);
    WireOutcome o = ask(table, 1);
    ASSERT_TRUE(o.released) << o.AllText();
    std::vector<std::string> rows = Rows(o, "dmr-DbPipe");
    ASSERT_EQ(rows.size(), 1u) << o.AllText();
    EXPECT_NE(rows[0].find("two files"), std::string::npos);
    for (int hidden : {2, 3}) {
      o = ask(table, hidden);
      EXPECT_TRUE(o.released) << o.AllText();
      EXPECT_TRUE(Rows(o, "dmr-DbPipe").empty()) << hidden << ": " << o.AllText();
      EXPECT_EQ(o.AllText().find("hidden plan"), std::string::npos);
      EXPECT_EQ(o.AllText().find("pending thought"), std::string::npos);
    }
  }
  // Given read of the secret files, change 2 is served too.
  Protect("\tsuper user tester * //...\n\tread user remote * //depot/...\n");
  EXPECT_EQ(Rows(ask("db.desc", 2), "dmr-DbPipe").size(), 1u);
  EXPECT_TRUE(Rows(ask("db.desc", 3), "dmr-DbPipe").empty());
}

// db.user rows go out with the password, ticket and their marks empty.
TEST_F(RemoteServeTest, UserRowsWithoutPasswords) {
  ASSERT_EQ(Kx({"passwd", "-P", "Secret99"}).status, 0);
  KxResult login = Kx({"login"}, "Secret99\n");
  ASSERT_EQ(login.status, 0) << login.err;
  WireOutcome o = Request("rmt-DbPipe", {{"table", "db.user"},
                                         {"keyVal", std::string("\0", 1)},
                                         {"prefix", ""},
                                         {"confirm", "dmr-DbPipe"},
                                         {"version", "3"}});
  std::vector<std::string> rows = Rows(o, "dmr-DbPipe");
  ASSERT_GE(rows.size(), 1u) << o.AllText();
  bool sawTester = false;
  for (const std::string& row : rows) {
    std::string key = RowKey(row);
    // Data of version 3 after the version byte: USemail, USjobview (texts),
    // USupdate, USaccess (int32), USfullname, USpassword (texts),
    // USstrength (int32), USticket (text), USenddate (int32).
    size_t p = 4 + key.size();
    ASSERT_LT(p, row.size());
    ASSERT_EQ(row[p++], '\3');
    auto text = [&]() {
      size_t nul = row.find('\0', p);
      EXPECT_NE(nul, std::string::npos);
      std::string t = row.substr(p, nul - p);
      p = nul + 1;
      return t;
    };
    auto int32 = [&]() {
      int v;
      std::memcpy(&v, row.data() + p, 4);
      p += 4;
      return v;
    };
    text();
    text();
    int32();
    int32();
    text();
    EXPECT_EQ(text(), "") << "password of " << key;
    EXPECT_EQ(int32(), 0) << "strength of " << key;
    EXPECT_EQ(text(), "") << "ticket of " << key;
    EXPECT_EQ(int32(), 0) << "ticket end of " << key;
    EXPECT_EQ(p, row.size());
    if (key == std::string("tester\0", 7)) sawTester = true;
  }
  EXPECT_TRUE(sawTester);
}

}  // namespace
