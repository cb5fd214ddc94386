// The merge call-backs of a real kxd, driven over the wire: the client
// uploads "yours" (lbr-OpenMerge, lbr-WriteFile), then lbr-MergeFile3 merges
// it with base and theirs revisions read from archives under the server
// root (RCS archives written by the rcs package's ci, plain and gzip
// full copies) and streams the tagged texts back.
#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include "harness.h"
#include "server_wire.h"

namespace {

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
    mkdir(tmp_.c_str(), 0700);
    ASSERT_TRUE(server.Start({"-A", Audit()}, {{"TEMP", tmp_}})) << server.StartError();
    mkdir((server.Root() + "/depot").c_str(), 0755);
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
    unlink((root + "/" + name).c_str());
  }
  // A full copy at root/<path>; gzip-compressed (path + ".gz") when asked.
  void Copy(const std::string& path, const std::string& text, bool gzip = false) {
    std::string full = server.Root() + "/" + path;
    mkdir(full.substr(0, full.rfind('/')).c_str(), 0755);
    KxdServer::WriteFile(full, text);
    if (gzip) {
      ASSERT_EQ(KxdServer::Run({"gzip", "-n", full}, "", {}, server.Root()).status, 0);
    }
  }

  // One connection: upload yours in pieces of `chunk` bytes, then merge.
  WireOutcome Merge(const std::string& baseRec, const std::string& theirRec,
                    const std::string& yours, size_t chunk = 4096) {
    WireClient c;
    EXPECT_TRUE(c.Handshake(server.Port()));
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
    return c.Collect();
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
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  c.Send("lbr-OpenMerge", {{"depotRec", RevRec("depot/f", "1.1", 0)}, {"handle", "h"}});
  c.Send("lbr-WriteFile", {{"handle", "h"}, {"data", "yours\n"}});
  c.Send("lbr-ForsakeFile", {{"handle", "h"}});
  WireOutcome o = c.Collect();
  EXPECT_TRUE(o.released);
  EXPECT_TRUE(o.messages.empty()) << o.AllText();
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

TEST_F(LbrMergeTest, UploadOfAClientThatGoesAwayIsRemoved) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "after a failed merge" : "while uploading");
    {
      WireClient c;
      ASSERT_TRUE(c.Handshake(server.Port()));
      c.Send("lbr-OpenMerge", {{"depotRec", RevRec("depot/f", "1.1", 0)}, {"handle", "h"}});
      c.Send("lbr-WriteFile", {{"handle", "h"}, {"data", "yours\n"}});
      if (closed) {
        c.Send("lbr-MergeFile3", {{"baseDepotRec", "bad"}, {"depotRec", "bad"}, {"handle", "h"}});
        ASSERT_TRUE(c.Collect().released);
      }
      // Leave without releasing.
    }
    // The connection's process ends on its own time.
    for (int i = 0; i < 100 && !TempFiles().empty(); i++) usleep(50 * 1000);
    EXPECT_EQ(TempFiles(), std::set<std::string>());
  }
}

TEST_F(LbrMergeTest, FailuresReportTheCauseAndSendNoMerge) {
  Ci("depot/f", {"base\n", "theirs\n"});
  // Would be readable if records could leave the root.
  mkdir((server.Dir() + "/secret,d").c_str(), 0755);
  KxdServer::WriteFile(server.Dir() + "/secret,d/1.1", "secret\n");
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
    for (const WireMsg& m : o.messages) EXPECT_EQ(m.func.find("Merge"), std::string::npos);
    EXPECT_EQ(TempFiles(), std::set<std::string>());
  }
  EXPECT_EQ(KxdServer::ReadFile(Audit()).find(" merge "), std::string::npos);
}

TEST_F(LbrMergeTest, UnknownHandleFailsTheWriteAndTheMerge) {
  Ci("depot/f", {"base\n", "theirs\n"});
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  const std::string base = RevRec("depot/f", "1.1", 0), theirs = RevRec("depot/f", "1.2", 0);
  c.Send("lbr-WriteFile", {{"handle", "nosuch"}, {"data", "x\n"}});
  c.Send("lbr-MergeFile3", {{"baseDepotRec", base}, {"depotRec", theirs}, {"handle", "nosuch"}});
  for (const char* step : {"write", "merge"}) {
    SCOPED_TRACE(step);
    WireOutcome o = c.Collect();
    ASSERT_TRUE(o.released);
    std::string text = o.AllText();
    EXPECT_NE(text.find("Librarian merge failed."), std::string::npos) << text;
    EXPECT_NE(text.find("nosuch"), std::string::npos) << text;
    for (const WireMsg& m : o.messages) EXPECT_EQ(m.func.find("Merge"), std::string::npos);
  }
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

TEST_F(LbrMergeTest, MergeAfterForsakeFails) {
  Ci("depot/f", {"base\n", "theirs\n"});
  WireClient c;
  ASSERT_TRUE(c.Handshake(server.Port()));
  const std::string base = RevRec("depot/f", "1.1", 0), theirs = RevRec("depot/f", "1.2", 0);
  c.Send("lbr-OpenMerge", {{"depotRec", theirs}, {"handle", "h"}});
  c.Send("lbr-ForsakeFile", {{"handle", "h"}});
  c.Send("lbr-MergeFile3", {{"baseDepotRec", base}, {"depotRec", theirs}, {"handle", "h"}});
  WireOutcome forsake = c.Collect();
  ASSERT_TRUE(forsake.released);
  EXPECT_TRUE(forsake.messages.empty()) << forsake.AllText();
  WireOutcome merge = c.Collect();
  ASSERT_TRUE(merge.released);
  std::string text = merge.AllText();
  EXPECT_NE(text.find("Librarian merge failed."), std::string::npos) << text;
  EXPECT_NE(text.find("h: deleted"), std::string::npos) << text;
  for (const WireMsg& m : merge.messages) EXPECT_EQ(m.func.find("Merge"), std::string::npos);
  EXPECT_EQ(TempFiles(), std::set<std::string>());
}

}  // namespace
