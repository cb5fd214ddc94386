// Offline database work through the kxd binary, without a running server:
// verification and repair of a damaged table file, journals that are bad
// in various ways (each failed restore says where it stopped), and the -c
// mode holding every table while its command runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class DbMaint : public ::testing::Test {
 protected:
  std::string Root() { return server.Root(); }
  KxResult Kxd(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KxdServer::KxdPath(), "-r", Root()};
    argv.insert(argv.end(), args.begin(), args.end());
    return KxdServer::Run(argv, "", {}, "");
  }
  // Restores `text` as a journal file; returns the result.
  KxResult Replay(const std::string& text, const std::vector<std::string>& extra = {}) {
    std::string file = server.Dir() + "/in.jnl";
    KxdServer::WriteFile(file, text);
    std::vector<std::string> args = {"-J", "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-jr");
    args.push_back(file);
    return Kxd(args);
  }
  // n counters "cNNNNN" with value NNNNN, as checkpoint lines.
  static std::string Counters(int n) {
    std::string text;
    char line[128];
    for (int i = 0; i < n; i++) {
      snprintf(line, sizeof line, "@pv@ 0 @db.counters@ @c%05d@ %d \n", i, i);
      text += line;
    }
    text += "@ex@ 1 2 \n";
    return text;
  }
  KxdServer server;  // only for its temporary directory and root
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(DbMaint, VerifyFindsAnUnconnectedPageAndRepairFreesIt) {
  KxResult load = Replay(Counters(2000));
  ASSERT_EQ(load.status, 0) << load.err;
  KxResult clean = Kxd({"-xv"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out.find("Problems Summary:"), std::string::npos) << clean.out;

  // A page that belongs neither to the tree nor to the free list: one more
  // zero page, and the header's end-page word (offset 16, native order)
  // raised to cover it.
  {
    std::string path = Root() + "/db.counters";
    std::string file = KxdServer::ReadFile(path);
    ASSERT_EQ(file.size() % 8192, 0u);
    uint32_t end = (uint32_t)(file.size() / 8192);
    memcpy(&file[16], &end, 4);
    file += std::string(8192, '\0');
    KxdServer::WriteFile(path, file);
  }
  KxResult bad = Kxd({"-xv"});
  EXPECT_EQ(bad.status, 255) << bad.err;
  EXPECT_NE(bad.err.find("Validation found problems in 1 tables."), std::string::npos) << bad.err;
  size_t at = bad.out.find("Validating db.counters\n");
  ASSERT_NE(at, std::string::npos) << bad.out;
  std::string counters = bad.out.substr(at, bad.out.find("Validating db.logger") - at);
  EXPECT_NE(counters.find("not visited page "), std::string::npos) << counters;
  EXPECT_NE(counters.find("tree stats:\tleafs: "), std::string::npos) << counters;
  EXPECT_NE(counters.find("Problems Summary:\npages which are not connect to tree or freelist\n"),
            std::string::npos)
      << counters;
  // Only the damaged table has problems.
  EXPECT_EQ(Count(bad.out, "Problems Summary:"), 1u) << bad.out;

  KxResult fix = Kxd({"-xr"});
  EXPECT_EQ(fix.status, 0) << fix.err;
  EXPECT_NE(fix.out.find("Repairing db.counters\n"), std::string::npos);
  EXPECT_NE(fix.out.find("REPAIR: adding page "), std::string::npos) << fix.out;

  KxResult after = Kxd({"-xv"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out.find("Problems Summary:"), std::string::npos) << after.out;
  // Every record survived.
  ASSERT_EQ(Kxd({"-jd", "dump"}).status, 0);
  EXPECT_EQ(Count(KxdServer::ReadFile(Root() + "/dump"), "@pv@ 0 @db.counters@ @c"), 2000u);
}

// Damage to one table: that table's report says what is wrong, every
// other table is still validated, and -xv fails.
TEST_F(DbMaint, VerifyFailsOnADamagedHeaderOrRoot) {
  // The root (page 1) of 20 counters is a leaf: its entry-offset array
  // starts at byte 20 of the page, one 16-bit offset per entry in key order.
  const size_t offsets = 8192 + 20;
  struct Case {
    const char* what;
    size_t offset;  // byte overwritten in db.counters
    size_t swapWith;  // when nonzero, the two-byte fields at offset and here trade places
    const char* report;
  } cases[] = {
      {"header magic", 0, 0, "BTree is corrupt!"},
      {"root page number", 8192, 0, "Corrupt ROOT - no data can be recovered"},
      {"two keys swapped", offsets + 2 * 3, offsets + 2 * 4,
       "Problems Summary:\ndata is out of order - table restore required\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Replay(Counters(20)).status, 0) << c.what;
    std::string path = Root() + "/db.counters";
    std::string file = KxdServer::ReadFile(path);
    ASSERT_GT(file.size(), std::max(c.offset, c.swapWith) + 1) << c.what;
    if (c.swapWith) {
      std::swap(file[c.offset], file[c.swapWith]);
      std::swap(file[c.offset + 1], file[c.swapWith + 1]);
    } else {
      file[c.offset] = '\xff';
    }
    KxdServer::WriteFile(path, file);
    KxResult r = Kxd({"-xv"});
    EXPECT_EQ(r.status, 255) << c.what << r.err;
    EXPECT_NE(r.err.find("Validation found problems in 1 tables."), std::string::npos)
        << c.what << r.err;
    size_t at = r.out.find("Validating db.counters\n");
    ASSERT_NE(at, std::string::npos) << c.what << r.out;
    EXPECT_NE(r.out.find(c.report, at), std::string::npos) << c.what << r.out;
    EXPECT_NE(r.out.find("Validating db.logger\n"), std::string::npos) << c.what << r.out;
    EXPECT_NE(r.out.find("Validating db.have\n"), std::string::npos) << c.what << r.out;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    ASSERT_FALSE(ec) << "removing " << path << ": " << ec.message();
  }
}

TEST_F(DbMaint, BadJournalsSayWhereTheRestoreStopped) {
  // Each record counts once its transaction's end marker is read.
  const std::string good = "@pv@ 0 @db.counters@ @a@ 1 \n@ex@ 1 2 \n";
  const std::string end = "@ex@ 1 3 \n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;
    int line;
  } cases[] = {
      {"garbage", good + "\nthis is not a journal\n", "Bad opcode 'this' journal record!", 4},
      {"quoted word without white space", good + good + "@pv@ 0 @db.counters@ @b@1 2 \n",
       "Bad quoting in journal file at line 5!", 5},
      {"unknown record version", good + "@pv@ 3 @db.counters@ @b@ 2 \n",
       "Record version not known in journal record!", 3},
      {"unknown table", good + "@pv@ 0 @db.nosuch@ @b@ 2 \n", "Table db.nosuch not known!", 3},
      {"over-long key", good + "@pv@ 0 @db.counters@ @" + std::string(9000, 'k') + "@ 2 \n" + end,
       "Record key exceeds max size!", 3},
      {"bad marker", good + "@ex@ 0 0 \n", "Bad transaction marker!", 3},
      {"delete of an absent record", good + "@dv@ 0 @db.counters@ @zz@ 1 \n" + end,
       "Journal record replay failed!", 3},
  };
  for (const Case& c : cases) {
    KxResult r = Replay(c.text, {"-b", "1"});
    EXPECT_EQ(r.status, 255) << c.what;
    std::string where = "Journal file '" + server.Dir() + "/in.jnl' replay failed at line " +
                        std::to_string(c.line) + "!";
    EXPECT_NE(r.err.find(where), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.out.find("Recovering from "), std::string::npos) << c.what;
  }
  // With -b 1 the transaction before the bad line was applied.
  ASSERT_EQ(Kxd({"-jd", "dump"}).status, 0);
  EXPECT_NE(KxdServer::ReadFile(Root() + "/dump").find("@pv@ 0 @db.counters@ @a@ 1 \n"),
            std::string::npos);
  // A file that ends inside its last line (as a writer killed while
  // appending leaves a journal, or as a checkpoint cut short looks) is not
  // bad: that line's transaction never ended, so the replay stops there
  // with a warning; the exit status 1 says the restore is not complete.
  struct Cut {
    const char* what;
    std::string text;
    int line;
  } cuts[] = {
      {"truncated file", good + "@pv@ 0 @db.counters@ @b@ 2", 3},
      {"truncated in a string", good + "@pv@ 0 @db.counters@ @b\nc", 4},
  };
  for (const Cut& c : cuts) {
    KxResult r = Replay(c.text, {"-b", "1"});
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    std::string warning = "Journal file '" + server.Dir() + "/in.jnl' ends in a line cut short at line " +
                          std::to_string(c.line) + " ";
    EXPECT_NE(r.err.find(warning), std::string::npos) << c.what << "\n" << r.err;
  }
  // Only the last file replayed may end so: one that others follow (a
  // checkpoint, a rotated journal) is incomplete, and the restore stops.
  std::string first = server.Dir() + "/first.jnl", second = server.Dir() + "/second.jnl";
  KxdServer::WriteFile(first, good + "@pv@ 0 @db.counters@ @b@ 2 \n");
  KxdServer::WriteFile(second, "@pv@ 0 @db.counters@ @c@ 3 \n@ex@ 1 4 \n");
  KxResult two = Kxd({"-J", "off", "-jr", first, second});
  EXPECT_NE(two.status, 0);
  EXPECT_NE(two.err.find("Journal file '" + first +
                         "' ends inside a transaction, but only the last file replayed may"),
            std::string::npos)
      << two.err;
  EXPECT_EQ(two.out.find("Recovering from " + second), std::string::npos) << two.out;
}

TEST_F(DbMaint, TruncatedCompressedCheckpoint) {
  ASSERT_EQ(Replay(Counters(3000)).status, 0);
  KxResult ck = Kxd({"-z", "-jc", "full"});
  ASSERT_EQ(ck.status, 0) << ck.err;
  std::string gz = KxdServer::ReadFile(Root() + "/full.ckp.1.gz");
  ASSERT_GT(gz.size(), 2000u);
  std::string cut = server.Dir() + "/cut.gz";
  KxdServer::WriteFile(cut, gz.substr(0, gz.size() / 2));

  std::string other = server.Dir() + "/other";
  MakeDirs(other);
  KxResult r = KxdServer::Run({KxdServer::KxdPath(), "-r", other, "-J", "off", "-jr", cut}, "", {}, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Journal file '" + cut + "' replay failed at line "), std::string::npos)
      << r.err;
  // The whole file restores.
  KxResult ok = KxdServer::Run(
      {KxdServer::KxdPath(), "-r", other, "-J", "off", "-jr", Root() + "/full.ckp.1.gz"}, "", {}, "");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// "-" names standard output for a dump and standard input for a restore, so
// one database can be piped into another; the announcement of a dump to
// standard output goes to standard error, out of the data's way.
TEST_F(DbMaint, DumpPipedIntoARestore) {
  ASSERT_EQ(Replay(Counters(50)).status, 0);
  std::string kxd = KxdServer::KxdPath();
  for (bool gz : {false, true}) {
    std::string other = server.Dir() + (gz ? "/viagzip" : "/plain");
    MakeDirs(other);
    std::string cmd = kxd + " -r " + Root() + (gz ? " -z -jd - | gzip -dc | " : " -jd - | ") +
                      kxd + " -r " + other + " -J off -jr -";
    KxResult r = KxdServer::Run({"sh", "-c", cmd}, "", {}, "");
    EXPECT_EQ(r.status, 0) << gz << r.err;
    EXPECT_NE(r.err.find("Dumping to -...\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Recovering from -...\n"), std::string::npos) << r.out;
    ASSERT_EQ(KxdServer::Run({kxd, "-r", other, "-jd", "dump"}, "", {}, "").status, 0);
    EXPECT_EQ(Count(KxdServer::ReadFile(other + "/dump"), "@pv@ 0 @db.counters@ @c"), 50u) << gz;
  }
}

TEST_F(DbMaint, CommandRunsWhileEveryTableIsLocked) {
  ASSERT_EQ(Replay(Counters(10)).status, 0);
  // A dump needs read locks, so it cannot finish while -c holds the tables.
  std::string cmd = "timeout 2 " + KxdServer::KxdPath() + " -r . -jd inner.dump >/dev/null 2>&1; " +
                    "echo $? > inner.status";
  KxResult r = Kxd({"-c", cmd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(KxdServer::ReadFile(Root() + "/inner.status"), "124\n");
  // The locks are released when the command ends: a dump then finishes.
  EXPECT_EQ(Kxd({"-jd", "after.dump"}).status, 0);
  // A command killed by a signal never reads as success.
  EXPECT_EQ(Kxd({"-c", "kill -9 $$"}).status, 255);
}

}  // namespace
