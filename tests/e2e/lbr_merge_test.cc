// The merge call-backs of the server, driven over the wire: a command of
// the server hands the client the chain (client-SendFile naming
// lbr-OpenMerge, lbr-WriteFile, lbr-MergeFile3 and lbr-ForsakeFile, a
// handle and the revision records), the client uploads "yours", then
// lbr-MergeFile3 merges it with base and theirs revisions read from
// archives under the server root (RCS archives written by the rcs
// package's ci, plain and gzip full copies) and streams the tagged texts
// back.  No command of the server merges yet, so the server here is the
// real connection service in a child process with one more command,
// "user-issuemerge", that issues the chain for the records it is given.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>

#include "harness.h"
#include "net/nettcptransport.h"
#include "server/msgcmdusage.h"
#include "server/rh.h"
#include "common/server_wire.h"

namespace {

// The command that issues the merge chain: its variables "depotRec",
// "baseDepotRec" and "handle" go to the client in client-SendFile, as a
// merging command's would.
void IssueMerge(DmCommand* cmd, Error*) {
  Rpc* r = cmd->GetRpc();
  StrBuf vars[3];
  const char* const names[3] = {"depotRec", "baseDepotRec", "handle"};
  for (int i = 0; i < 3; i++)
    if (const StrPtr* v = r->GetVar(names[i])) vars[i].Set(*v);
  r->SetVar("open", "lbr-OpenMerge");
  r->SetVar("write", "lbr-WriteFile");
  r->SetVar("confirm", "lbr-MergeFile3");
  r->SetVar("decline", "lbr-ForsakeFile");
  for (int i = 0; i < 3; i++)
    if (vars[i].Length()) r->SetVar(names[i], vars[i]);
  r->InvokeDuplexRev("client-SendFile");
  cmd->AwaitCallBack();
}

const RhCommandDef kIssueDef = {"user-issuemerge", IssueMerge,  "", FA_ANY | FA_DEFAULT,
                                DM_SETUP_NONE,     &MsgCmdUsage::UsageResolve, false};

const RpcFunction kIssueTable[] = {
    {"user-issuemerge", [](Rpc* r, Error* e) { Rh::Of(r)->RunCommand(kIssueDef, e); }},
    {nullptr, nullptr},
};

// The connection service of a server rooted at `root`, serving one
// connection over a socket pair in a child process.
class ChildServer {
 public:
  ~ChildServer() { Stop(); }
  bool Start(const std::string& root, const std::string& tmp, const std::string& audit,
             WireClient* c, long long maxMessage = 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(sv[0]);
      if (chdir(root.c_str()) != 0) _exit(2);
      setenv("TEMP", tmp.c_str(), 1);
      ServerSettings s;
      s.audit = audit.c_str();
      if (maxMessage) s.maxMessage = maxMessage;
      RhServer server(s);
      Error e;
      server.Open(&e);
      if (e.Test()) _exit(3);
      server.OpenLogs();
      server.SetUpTables();
      server.Register(kIssueTable);
      {
        Rh rh(&server);
        rh.ConnectTransport(new NetTcpTransport(sv[1]), &e);
        if (!e.Test()) rh.Serve();
      }
      server.Close();
      _exit(0);
    }
    close(sv[1]);
    c->UseFds(sv[0], sv[0]);
    return true;
  }
  // Waits for the child (it ends when the client releases or goes; one
  // that does not is killed).
  void Stop() {
    if (pid_ <= 0) return;
    WaitProgram(pid_, 60);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

constexpr int kBase = 1, kTheirs = 2, kYours = 4, kResult = 8, kConflict = 16;

struct Piece {
  int bits;
  std::string data;
  bool operator==(const Piece& o) const { return bits == o.bits && data == o.data; }
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "{" << p.bits << ", \"" << p.data << "\"}";
}

// A revision record on the wire: one journal line of db.rev.
// The revision number is the archive revision's (1.N gives N).
std::string RevRec(const std::string& lbrFile, const std::string& lbrRev, int kind,
                   int type = 0) {
  std::string rev = lbrRev.substr(lbrRev.find('.') + 1);
  if (rev.empty() || rev.find_first_not_of("0123456789") != std::string::npos) rev = "1";
  return "@pv@ 7 @db.rev@ @//depot/f@ " + rev + " " + std::to_string(type) +
         " 1 5 0 0 00000000000000000000000000000000 0 0 0 @" + lbrFile + "@ @" + lbrRev + "@ " +
         std::to_string(kind) + " \n";
}

class LbrMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st;
    if (stat("/usr/bin/ci", &st) != 0) GTEST_SKIP() << "rcs tools missing: run scripts/install-deps";
    tmp_ = server.Dir() + "/tmp";
    MakeDirs(tmp_, 0700);
    MakeDirs(server.Root() + "/depot");
  }

  // A new connection to a server child; the protocol exchange is done.
  void Connect(ChildServer* child, WireClient* c, long long maxMessage = 0) {
    ASSERT_TRUE(child->Start(server.Root(), tmp_, Audit(), c, maxMessage));
    ASSERT_TRUE(c->Greet());
  }
  // Runs user-issuemerge for the records and waits for its
  // client-SendFile.
  void Issue(WireClient* c, const std::string& baseRec, const std::string& theirRec,
             const std::string& handle = "merge") {
    c->Send("user-issuemerge",
            {{"baseDepotRec", baseRec}, {"depotRec", theirRec}, {"handle", handle}});
    WireMsg m;
    ASSERT_TRUE(c->Until("client-SendFile", &m));
    EXPECT_EQ(*m.Get("open"), "lbr-OpenMerge");
  }

  std::string Audit() const { return server.Dir() + "/audit.log"; }

  // What is left in the server's temporary directory.
  std::set<std::string> TempFiles() const {
    std::set<std::string> names;
    if (DIR* d = opendir(tmp_.c_str())) {
      while (dirent* ent = readdir(d))
        if (std::string(ent->d_name) != "." && std::string(ent->d_name) != "..")
          names.insert(ent->d_name);
      closedir(d);
    }
    return names;
  }

  // Each text checked in as the next revision (1.1, 1.2, ...) of
  // root/<name>,v.
  void Ci(const std::string& name, const std::vector<std::string>& texts) {
    std::string root = server.Root();
    for (size_t i = 0; i < texts.size(); i++) {
      KxdServer::WriteFile(root + "/" + name, texts[i]);
      KxResult r = KxdServer::Run({"ci", "-q", "-f", "-l", "-wkx", "-t-desc", "-mrev", name,
                                   name + ",v"},
                                  "", {{"TZ", "UTC"}}, root);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(unlink((root + "/" + name).c_str()), 0) << name;
  }
  // A full copy at root/<path>; gzip-compressed (path + ".gz") when asked.
  void Copy(const std::string& path, const std::string& text, bool gzip = false) {
    std::string full = server.Root() + "/" + path;
    MakeDirs(full.substr(0, full.rfind('/')));
    KxdServer::WriteFile(full, text);
    if (gzip) {
      ASSERT_EQ(KxdServer::Run({"gzip", "-n", full}, "", {}, server.Root()).status, 0);
    }
  }

  // One connection: upload yours in pieces of `chunk` bytes, then merge.
  WireOutcome Merge(const std::string& baseRec, const std::string& theirRec,
                    const std::string& yours, size_t chunk = 4096) {
    ChildServer child;
    WireClient c;
    Connect(&child, &c);
    Issue(&c, baseRec, theirRec);
    c.Send("lbr-OpenMerge", {{"depotRec", theirRec}, {"handle", "merge"}});
    for (size_t off = 0; off < yours.size(); off += chunk)
      c.Send("lbr-WriteFile", {{"handle", "merge"}, {"data", yours.substr(off, chunk)}});
    c.Send("lbr-MergeFile3", {{"baseDepotRec", baseRec},
                              {"depotRec", theirRec},
                              {"handle", "merge"},
                              {"path", "/ws/f"},
                              {"baseName", "//depot/f#1"},
                              {"theirName", "//depot/f#2"},
                              {"yourName", "/ws/f"},
                              {"diffFlags", ""}});
    WireOutcome o = c.Collect();
    c.Close();
    child.Stop();
    return o;
  }

  // The client-WriteMerge pieces in order; every other call is checked to
  // be the opening or the closing one.
  static std::vector<Piece> Pieces(const WireOutcome& o) {
    std::vector<Piece> p;
    for (size_t i = 0; i < o.messages.size(); i++) {
      const WireMsg& m = o.messages[i];
      if (m.func == "client-WriteMerge") {
        p.push_back({std::stoi(*m.Get("bits")), *m.Get("data")});
      } else {
        EXPECT_TRUE((i == 0 && m.func == "client-OpenMerge3") ||
                    (i + 1 == o.messages.size() && m.func == "client-CloseMerge"))
            << i << " " << m.func << " " << m.Text();
      }
    }
    return p;
  }
  // The texts tagged with `bit`, concatenated: one of the three files, or
  // the merged result.
  static std::string Leg(const std::vector<Piece>& pieces, int bit) {
    std::string t;
    for (const Piece& p : pieces)
      if (p.bits & bit) t += p.data;
    return t;
  }

  KxdServer server;
  std::string tmp_;
};

TEST_F(LbrMergeTest, MergesRevisionsFromEveryArchiveKind) {
  const std::string base = "a\nb\nc\n", theirs = "a\nB\nc\n", yours = "a\nb\nc\nd\n";
  Ci("depot/f", {base, theirs});
  Copy("depot/g,d/1.1", base);
  Copy("depot/g,d/1.2", theirs, true);
  Copy("depot/h,t", theirs);

  const std::vector<Piece> expected = {
      {15, "a\n"}, {15, ""}, {kBase | kYours, "b\n"}, {kTheirs | kResult, "B\n"},
      {15, "c\n"}, {15, ""}, {kYours | kResult, "d\n"},
  };
  struct Case {
    const char* name;
    std::string baseRec, theirRec;
  } cases[] = {
      {"rcs deltas", RevRec("depot/f", "1.1", 0), RevRec("depot/f", "1.2", 0)},
      {"plain and gzip copies", RevRec("depot/g", "1.1", 1), RevRec("depot/g", "1.2", 3)},
      {"rcs base, head-only theirs", RevRec("depot/f", "1.1", 0), RevRec("depot/h", "1.2", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireOutcome o = Merge(c.baseRec, c.theirRec, yours, 3);
    ASSERT_TRUE(o.released);
    ASSERT_GE(o.messages.size(), 2u) << o.AllText();
    const WireMsg& open = o.messages.front();
    ASSERT_EQ(open.func, "client-OpenMerge3") << o.AllText();
    EXPECT_EQ(*open.Get("handle"), "merge");
    EXPECT_EQ(*open.Get("path"), "/ws/f");
    EXPECT_EQ(*open.Get("theirName"), "//depot/f#2");
    EXPECT_EQ(open.Get("baseDepotRec"), nullptr);  // records stay on the server
    EXPECT_EQ(o.messages.back().func, "client-CloseMerge");
    EXPECT_EQ(*o.messages.back().Get("handle"), "merge");
    std::vector<Piece> p = Pieces(o);
    EXPECT_EQ(p, expected);
    EXPECT_EQ(Leg(p, kResult), "a\nB\nc\nd\n");
    EXPECT_EQ(TempFiles(), std::set<std::string>());
  }
  // Base and theirs of each merge were read for the client.
  std::string audit = KxdServer::ReadFile(Audit());
  for (const char* rev : {"1", "2"}) {
    size_t n = 0;
    for (size_t at = 0; (at = audit.find(std::string(" merge //depot/f#") + rev + "\n", at)) !=
                        std::string::npos;
         at++)
      n++;
    EXPECT_EQ(n, 3u) << audit;
  }
}

TEST_F(LbrMergeTest, ConflictingChangesAreTaggedAsConflict) {
  Ci("depot/f", {"x\nsame\n", "T\nsame\n"});
  WireOutcome o = Merge(RevRec("depot/f", "1.1", 0), RevRec("depot/f", "1.2", 0), "Y\nsame\n");
  ASSERT_TRUE(o.released);
  std::vector<Piece> p = Pieces(o);
  const std::vector<Piece> expected = {
      {15, ""},
      {kBase | kConflict, "x\n"},
      {kTheirs | kResult | kConflict, "T\n"},
      {kYours | kResult | kConflict, "Y\n"},
      {15, "same\n"},
  };
  EXPECT_EQ(p, expected) << o.AllText();
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

TEST_F(LbrMergeTest, LongTextsCrossBlocksAndKeywordsAreContracted) {
  // Yours is uploaded in 1000-byte pieces; the common text of about 12 KB
  // comes back in 4096-byte blocks.  Theirs is a ktext revision whose
  // stored keyword is expanded; contracted it equals base's.
  std::string body;
  for (int i = 0; i < 1200; i++) body += "line " + std::to_string(i) + "\n";
  Copy("depot/k,d/1.1", "$Id$\n" + body);
  Copy("depot/k,d/1.2", "$Id: //depot/k#2 $\n" + body);
  WireOutcome o = Merge(RevRec("depot/k", "1.1", 1, 0x20), RevRec("depot/k", "1.2", 1, 0x20),
                        "$Id$\n" + body, 1000);
  ASSERT_TRUE(o.released);
  std::vector<Piece> p = Pieces(o);
  ASSERT_GE(p.size(), 3u) << o.AllText();
  for (const Piece& piece : p) {
    EXPECT_EQ(piece.bits, 15);
    EXPECT_LE(piece.data.size(), 4096u);
  }
  EXPECT_EQ(p[0].data.size(), 4096u);
  EXPECT_EQ(Leg(p, kResult), "$Id$\n" + body);
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

TEST_F(LbrMergeTest, ForsakeDiscardsTheUpload) {
  ChildServer child;
  WireClient c;
  Connect(&child, &c);
  Issue(&c, RevRec("depot/f", "1.1", 0), RevRec("depot/f", "1.1", 0), "h");
  c.Send("lbr-OpenMerge", {{"depotRec", RevRec("depot/f", "1.1", 0)}, {"handle", "h"}});
  c.Send("lbr-WriteFile", {{"handle", "h"}, {"data", "yours\n"}});
  c.Send("lbr-ForsakeFile", {{"handle", "h"}});
  WireOutcome o = c.Collect();
  EXPECT_TRUE(o.released);
  EXPECT_TRUE(o.messages.empty()) << o.AllText();
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

// An upload counts against the message limit: past it the upload and its
// temporary file go, and the merge that follows finds nothing.
TEST_F(LbrMergeTest, UploadOverTheLimitIsDiscarded) {
  Ci("depot/f", {"base\n", "theirs\n"});
  const std::string base = RevRec("depot/f", "1.1", 0), theirs = RevRec("depot/f", "1.2", 0);
  ChildServer child;
  WireClient c;
  Connect(&child, &c, 10000);
  Issue(&c, base, theirs, "h");
  c.Send("lbr-OpenMerge", {{"depotRec", theirs}, {"handle", "h"}});
  for (int i = 0; i < 3; i++)
    c.Send("lbr-WriteFile", {{"handle", "h"}, {"data", std::string(4096, 'y')}});
  WireOutcome o = c.Collect();
  ASSERT_TRUE(o.released);
  std::string text = o.AllText();
  EXPECT_NE(text.find("Upload 'h' is over the limit of 10000 bytes; discarded."),
            std::string::npos)
      << text;
  c.Close();
  child.Stop();
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

TEST_F(LbrMergeTest, UploadOfAClientThatGoesAwayIsRemoved) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "after a failed merge" : "while uploading");
    ChildServer child;
    {
      WireClient c;
      Connect(&child, &c);
      const std::string theirs = RevRec("depot/f", "1.1", 0);
      Issue(&c, "bad", theirs, "h");
      c.Send("lbr-OpenMerge", {{"depotRec", theirs}, {"handle", "h"}});
      c.Send("lbr-WriteFile", {{"handle", "h"}, {"data", "yours\n"}});
      if (closed) {
        c.Send("lbr-MergeFile3", {{"baseDepotRec", "bad"}, {"depotRec", theirs}, {"handle", "h"}});
        ASSERT_TRUE(c.Collect().released);
      }
      // Leave without releasing.
    }
    child.Stop();
    EXPECT_EQ(TempFiles(), std::set<std::string>());
  }
}

TEST_F(LbrMergeTest, FailuresReportTheCauseAndSendNoMerge) {
  Ci("depot/f", {"base\n", "theirs\n"});
  // Would be readable if records could leave the root.
  MakeDirs(server.Dir() + "/secret,d");
  KxdServer::WriteFile(server.Dir() + "/secret,d/1.1", "secret\n");
  ASSERT_EQ(symlink(server.Dir().c_str(), (server.Root() + "/depot/out").c_str()), 0);
  ASSERT_EQ(symlink((server.Dir() + "/secret,d/1.1").c_str(),
                    (server.Root() + "/depot/s,t").c_str()),
            0);
  const std::string good = RevRec("depot/f", "1.1", 0);
  struct Case {
    const char* name;
    std::string baseRec;
    std::string cause;
  } cases[] = {
      {"not a record", "garbage", "Bad revision record"},
      {"two records", good + good, "Bad revision record"},
      {"not a revision", "@pv@ 0 @db.counters@ @change@ 1 \n", "Bad revision record"},
      {"path outside the root", RevRec("../secret", "1.1", 1), "is not a depot archive"},
      {"absolute path", RevRec("/etc/passwd", "1.1", 4), "is not a depot archive"},
      {"revision with a path", RevRec("depot/f", "1.1/../../../secret", 1), "not a depot archive"},
      {"symbolic link on the way", RevRec("depot/out/secret", "1.1", 1), "not a depot archive"},
      {"archive file a symbolic link", RevRec("depot/s", "1.2", 4), "not a depot archive"},
      {"NUL cutting the suffix", RevRec(std::string("depot/f,v\0", 10), "1.1", 4),
       "not a depot archive"},
      {"unknown archive kind", RevRec("depot/f", "1.1", 9), "Unsupported librarian file type 9"},
      {"missing revision", RevRec("depot/f", "1.7", 0), "Librarian checkout depot/f failed."},
      {"missing archive", RevRec("depot/none", "1.1", 1), "Librarian checkout depot/none failed."},
      {"purged revision", RevRec("depot/f", "1.1", 5), "Old revision 1.1 of tempobj depot/f purged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireOutcome o = Merge(c.baseRec, RevRec("depot/f", "1.2", 0), "yours\n");
    ASSERT_TRUE(o.released);
    std::string text = o.AllText();
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    EXPECT_NE(text.find("Librarian merge failed."), std::string::npos) << text;
    EXPECT_EQ(text.find("secret\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("head\t"), std::string::npos) << text;  // the raw RCS file
    for (const WireMsg& m : o.messages) EXPECT_EQ(m.func.find("Merge"), std::string::npos);
    EXPECT_EQ(TempFiles(), std::set<std::string>());
  }
  EXPECT_EQ(KxdServer::ReadFile(Audit()).find(" merge "), std::string::npos);
}

// Only what the running command issued is served: another handle, a
// record it did not send, a name it did not hand out, or anything after
// the command ended is "Illegal command usage." and touches nothing.
TEST_F(LbrMergeTest, CallBacksNotIssuedByTheRunningCommandAreRefused) {
  Ci("depot/f", {"base\n", "theirs\n"});
  const std::string base = RevRec("depot/f", "1.1", 0), theirs = RevRec("depot/f", "1.2", 0);
  const std::string other = RevRec("depot/f", "1.2", 0, 0x20);
  const WireVars merge = {{"baseDepotRec", base}, {"depotRec", theirs}, {"handle", "h"}};
  struct Case {
    const char* name;
    bool issue;  // user-issuemerge runs first
    std::vector<std::pair<std::string, WireVars>> calls;
  } cases[] = {
      {"no command", false, {{"lbr-OpenMerge", {{"depotRec", theirs}, {"handle", "h"}}}}},
      {"merge with no command", false, {{"lbr-MergeFile3", merge}}},
      {"another handle", true, {{"lbr-WriteFile", {{"handle", "nosuch"}, {"data", "x\n"}}}}},
      {"a record not sent", true, {{"lbr-OpenMerge", {{"depotRec", other}, {"handle", "h"}}}}},
      {"a name not handed out", true, {{"dm-TookFile", {{"handle", "h"}}}}},
      {"after the command ended", true,
       {{"lbr-OpenMerge", {{"depotRec", theirs}, {"handle", "h"}}},
        {"lbr-ForsakeFile", {{"handle", "h"}}},
        {"lbr-MergeFile3", merge}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ChildServer child;
    WireClient c;
    Connect(&child, &c);
    if (k.issue) Issue(&c, base, theirs, "h");
    for (const auto& [func, vars] : k.calls) c.Send(func, vars);
    WireOutcome o;
    do o = c.Collect();
    while (o.released && o.AllText().find("Illegal") == std::string::npos && o.messages.empty());
    ASSERT_TRUE(o.released);
    std::string text = o.AllText();
    EXPECT_NE(text.find("Illegal command usage."), std::string::npos) << text;
    for (const WireMsg& m : o.messages) EXPECT_EQ(m.func.find("Merge"), std::string::npos);
    c.Close();
    child.Stop();
    EXPECT_EQ(TempFiles(), std::set<std::string>());
  }
  EXPECT_EQ(KxdServer::ReadFile(Audit()).find(" merge "), std::string::npos);
}

}  // namespace
