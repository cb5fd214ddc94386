// kxd -m: the metadata of RCS archives (written here by the rcs package's
// ci) dumped as journal records by the real server binary.
#include <sys/stat.h>

#include "harness.h"

namespace {

bool HaveCi() {
  struct stat st;
  return stat("/usr/bin/ci", &st) == 0;
}

class LbrMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveCi()) GTEST_SKIP() << "rcs tools missing: run scripts/install-deps";
  }
  // Checks in each text as the next revision of root/<name>,v.
  void Ci(const std::string& name, const std::vector<std::string>& texts) {
    std::string root = server.Root();
    for (size_t i = 0; i < texts.size(); i++) {
      KxdServer::WriteFile(root + "/" + name, texts[i]);
      KxResult r = KxdServer::Run(
          {"ci", "-q", "-f", "-l", "-wjane", "-t-desc", "-mlog @ " + std::to_string(i + 1), name,
           name + ",v"},
          "", {{"TZ", "UTC"}}, root);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(unlink((root + "/" + name).c_str()), 0) << name;
  }
  KxResult Meta(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {KxdServer::KxdPath(), "-r", server.Root(), "-m"};
    argv.insert(argv.end(), files.begin(), files.end());
    return KxdServer::Run(argv, "", {{"TZ", "UTC"}}, server.Root());
  }
  KxdServer server;  // only its temporary root is used: -m runs offline
};

TEST_F(LbrMetaTest, DumpsEachTrunkRevisionAsAnImportedChange) {
  MakeDirs(server.Root() + "/proj");
  MakeDirs(server.Root() + "/proj/Attic");
  const std::vector<std::string> a = {"one\n", "one\ntwo @\n"};
  const std::vector<std::string> b = {"b1\n"};
  Ci("proj/Attic/a", a);
  Ci("b", b);
  KxdServer::Run({"rcs", "-q", "-nREL1:1.1", "proj/Attic/a,v"}, "", {}, server.Root());

  KxResult r = Meta({"proj/Attic/a,v", "b,v"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& out = r.out;
  // One depot, then per revision change, description and revision records.
  EXPECT_EQ(out.rfind("@pv@ 1 @db.depot@ @import@ 0 @@ @import/...@ \n", 0), 0u) << out;
  // (ci ends each log with a newline.)
  EXPECT_NE(out.find("@pv@ 0 @db.desc@ 2 @log @@ 2\n@ \n"), std::string::npos) << out;
  EXPECT_NE(out.find("@pv@ 0 @db.change@ 1 1 @IMPORT@ @jane@ "), std::string::npos);
  for (int i = 0; i < 2; i++) {
    std::string rev = "@pv@ 7 @db.rev@ @//import/main/proj/a@ " + std::to_string(i + 1) + " 0 " +
                      (i == 0 ? "0 " : "1 ") + std::to_string(i + 1) + " ";
    size_t at = out.find(rev);
    ASSERT_NE(at, std::string::npos) << rev << "\n" << out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(" " + Md5Digest(a[(size_t)i]) + " " + std::to_string(a[(size_t)i].size()) +
                        " 0 0 @proj/Attic/a@ @1." + std::to_string(i + 1) + "@ 0 "),
              std::string::npos)
        << line;
  }
  EXPECT_NE(out.find("@pv@ 0 @db.label@ @REL1@ @//import/main/proj/a@ 1 \n"), std::string::npos)
      << out;
  // The second archive's change numbers go on from the first's.
  EXPECT_NE(out.find("@pv@ 7 @db.rev@ @//import/main/b@ 1 0 0 3 "), std::string::npos) << out;
  // Each archive's records end with a transaction marker.
  size_t markers = 0;
  for (size_t p = 0; (p = out.find("@ex@ ", p)) != std::string::npos; p++) markers++;
  EXPECT_EQ(markers, 2u);
  // The records replay into tables that agree: each revision has its
  // db.revcx row and each head its db.revhx row.
  std::string dump = server.Dir() + "/meta.jnl";
  KxdServer::WriteFile(dump, out);
  std::string fresh = server.Dir() + "/fresh";
  ReplayInto(fresh, {dump});
  ExpectConsistent(fresh);
  EXPECT_NE(out.find("@pv@ 0 @db.revcx@ 2 @//import/main/proj/a@ 2 1 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("@pv@ 7 @db.revhx@ @//import/main/b@ 1 0 0 3 "), std::string::npos) << out;
}

TEST_F(LbrMetaTest, BadArchiveIsReportedAndTheNextOneDumped) {
  Ci("good", {"fine\n"});
  KxdServer::WriteFile(server.Root() + "/bad,v", "head 1.1; access; garbage\n");
  KxResult r = Meta({"missing,v", "bad,v", "good,v"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("missing,v: metadata dump failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("open for read: missing,v"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bad,v: metadata dump failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("RCS parse error at line 1!"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("@db.rev@ @//import/main/good@ 1 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("bad"), std::string::npos);
}

}  // namespace
