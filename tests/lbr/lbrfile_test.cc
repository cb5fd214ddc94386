// Full-copy archives, the factory, the purged placeholder, the temporary
// archive, the small-file table and the whole-archive operations.
#include "lbr/lbrfile.h"

#include <openssl/evp.h>

#include <functional>

#include "btree/btree.h"
#include "lbr/lbrdb.h"
#include "lbr/lbrkeyed.h"
#include "lbr/lbrrcs.h"
#include "lbr/msglbr.h"
#include "lbrtest.h"
#include "sys/syncbatch.h"
#include "sys/syscalls.h"

namespace {

std::string Content(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += "line " + std::to_string(i) + " @$\n";
  s.resize(n);
  return s;
}

class LbrFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LbrDb::SetTablePath(StrRef((dir / "tiny.db").c_str())); }
  TestDir dir;
};

TEST_F(LbrFileTest, FactoryMakesEveryKind) {
  StrBuf file((dir / "depot/a").c_str());
  for (int kind = 0; kind <= 7; kind++) {
    Error e;
    std::unique_ptr<Lbr> l = CreateLbr(kind, file, StrRef("1.3"), &e);
    ASSERT_TRUE(l) << kind;
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(l->LbrRev(), "1.3");
  }
  for (int kind : {-1, 8, 15}) {
    Error e;
    EXPECT_FALSE(CreateLbr(kind, file, StrRef("1.1"), &e));
    EXPECT_EQ(Text(e), "Unsupported librarian file type " + std::to_string(kind) + "!");
  }
}

// Under a sync batch, the kinds kept in files of their own add each
// committed file to the batch and sync nothing themselves, except an RCS
// archive, which replaces a file that may hold acknowledged revisions: its
// temporary is synced before it takes the name (unless a renaming batch
// defers the rename to after the batch's sync); without a batch, an RCS
// archive is still synced as it is written.
TEST_F(LbrFileTest, CommitsUnderASyncBatchAddTheirFiles) {
  static int fsyncs;
  SysCallsOverride o;
  o.calls().fsync = [](int fd) {
    fsyncs++;
    return RealSysCalls().fsync(fd);
  };
  struct Case {
    int kind;
    const char* onDisk;
  } cases[] = {{0, "b/f0,v"}, {1, "b/f1,d/1.1"}, {3, "b/f3,d/1.1.gz"}, {4, "b/f4,t"}, {6, "b/f6.gz"}};
  SysSyncBatch batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string file = dir / ("b/f" + std::to_string(c.kind));
    Error e;
    auto w = CreateLbr(c.kind, StrRef(file.c_str()), StrRef("1.1"), &e);
    fsyncs = 0;
    size_t before = batch.Size();
    {
      SysSyncBatch::Scope scope(&batch);
      Store(w.get(), "text\n", &e);
    }
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(fsyncs, c.kind == 0 ? 1 : 0);
    EXPECT_EQ(batch.Size(), before + 1);
    EXPECT_EQ(Load(CreateLbr(c.kind, StrRef(file.c_str()), StrRef("1.1"), &e).get(), &e), "text\n");
  }
  Error e;
  EXPECT_TRUE(batch.Flush(&e)) << Text(e);
  fsyncs = 0;
  auto rcs = CreateLbr(0, StrRef((dir / "b/g").c_str()), StrRef("1.1"), &e);
  Store(rcs.get(), "text\n", &e);
  EXPECT_EQ(fsyncs, 1);
}

// Every kind stores and returns content, in the place its name says.
TEST_F(LbrFileTest, StoreAndReadEachKind) {
  struct Case {
    int kind;
    const char* onDisk;  // relative to dir
    bool gzip;
  } cases[] = {
      {0, "d/f0,v", false},   {1, "d/f1,d/1.5", false}, {3, "d/f3,d/1.5.gz", true},
      {4, "d/f4,t", false},   {6, "d/f6.gz", true},     {2, "tiny.db", false},
  };
  std::string content = Content(10000);  // crosses block boundaries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string file = dir / ("d/f" + std::to_string(c.kind));
    Error e;
    auto w = CreateLbr(c.kind, StrRef(file.c_str()), StrRef("1.5"), &e);
    Store(w.get(), content, &e, 777);
    ASSERT_FALSE(e.Test()) << Text(e);
    ASSERT_TRUE(Exists(dir / c.onDisk));
    if (c.kind == 1 || c.kind == 4) {
      EXPECT_EQ(ReadFile(dir / c.onDisk), content);
    }
    if (c.gzip) {
      std::string raw = ReadFile(dir / c.onDisk);
      ASSERT_GE(raw.size(), 2u);
      EXPECT_EQ((unsigned char)raw[0], 0x1f);
      EXPECT_EQ((unsigned char)raw[1], 0x8b);
    }
    auto r = CreateLbr(c.kind, StrRef(file.c_str()), StrRef("1.5"), &e);
    EXPECT_EQ(Load(r.get(), &e, 100), content);
    EXPECT_FALSE(e.Test()) << Text(e);
  }
}

TEST_F(LbrFileTest, UncompressHandsOutStoredGzipBytes) {
  std::string file = dir / "g";
  Error e;
  LbrCompress w(StrRef(file.c_str()), StrRef("1.2"));
  Store(&w, "hello gzip\n", &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  LbrUncompress raw(StrRef(file.c_str()), StrRef("1.2"));
  EXPECT_EQ(Load(&raw, &e), ReadFile(dir / "g,d/1.2.gz"));
  // Copying the stored bytes to another kind-7 archive keeps them readable
  // as kind 3.
  LbrUncompress src(StrRef(file.c_str()), StrRef("1.2"));
  LbrUncompress dst(StrRef(file.c_str()), StrRef("1.3"));
  LbrCopy(&dst, &src, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  LbrCompress back(StrRef(file.c_str()), StrRef("1.3"));
  EXPECT_EQ(Load(&back, &e), "hello gzip\n");
}

TEST_F(LbrFileTest, DeleteRemovesRevisionAndEmptyDirectory) {
  std::string file = dir / "sub/f";
  Error e;
  LbrBinary a(StrRef(file.c_str()), StrRef("1.1"));
  LbrBinary b(StrRef(file.c_str()), StrRef("1.2"));
  Store(&a, "one", &e);
  Store(&b, "two", &e);
  ASSERT_FALSE(e.Test());
  WriteFile(dir / "keep", "");  // the removal stops at a directory in use
  a.Delete(&e);
  EXPECT_FALSE(Exists(dir / "sub/f,d/1.1"));
  EXPECT_TRUE(Exists(dir / "sub/f,d/1.2"));
  b.Delete(&e);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_FALSE(Exists(dir / "sub/f,d"));
  EXPECT_FALSE(Exists(dir / "sub"));
  EXPECT_TRUE(Exists(dir / "keep"));
}

// An archive written but not committed leaves the old file as it was and
// no temporary behind, whether or not Close was reached.
TEST_F(LbrFileTest, UncommittedWriteLeavesOldArchive) {
  std::string file = dir / "t";
  Error e;
  {
    LbrTempobj w(StrRef(file.c_str()), StrRef("1.1"));
    Store(&w, "old head\n", &e);
  }
  ASSERT_FALSE(e.Test());
  for (bool close : {false, true}) {
    {
      LbrTempobj w(StrRef(file.c_str()), StrRef("1.2"));
      w.Open(true, &e);
      w.Write("new head\n", 9, &e);
      if (close) w.Close(&e);
      ASSERT_FALSE(e.Test());
      // Until the commit the real file still has the old content.
      EXPECT_EQ(ReadFile(file + ",t"), "old head\n");
    }
    EXPECT_EQ(ReadFile(file + ",t"), "old head\n");
    EXPECT_EQ(ShellOutput("ls '" + dir.path() + "'"), "t,t\n");
  }
}

// A reader that opened the old single-head copy keeps reading it after a
// new head has been committed by rename.
TEST_F(LbrFileTest, ReaderKeepsOldContentAcrossCommit) {
  std::string file = dir / "h";
  Error e;
  std::string old = Content(9000), fresh = "fresh\n";
  LbrCompTempobj w1(StrRef(file.c_str()), StrRef("1.1"));
  Store(&w1, old, &e);
  LbrCompTempobj reader(StrRef(file.c_str()), StrRef("1.1"));
  reader.Open(false, &e);
  char buf[100];
  std::string got(buf, (size_t)reader.Read(buf, sizeof buf, &e));
  LbrCompTempobj w2(StrRef(file.c_str()), StrRef("1.2"));
  Store(&w2, fresh, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  int n;
  while ((n = reader.Read(buf, sizeof buf, &e)) > 0) got.append(buf, (size_t)n);
  reader.Close(&e);
  EXPECT_EQ(got, old);
  LbrCompTempobj now(StrRef(file.c_str()), StrRef("1.2"));
  EXPECT_EQ(Load(&now, &e), fresh);
}

TEST_F(LbrFileTest, FailedRenameKeepsOldFile) {
  std::string file = dir / "r";
  Error e;
  LbrTempobj w1(StrRef(file.c_str()), StrRef("1.1"));
  Store(&w1, "kept\n", &e);
  ASSERT_FALSE(e.Test());
  {
    SysCallsOverride o;
    o.calls().rename = [](const char*, const char*) {
      errno = EIO;
      return -1;
    };
    LbrTempobj w2(StrRef(file.c_str()), StrRef("1.2"));
    Store(&w2, "lost\n", &e);
    EXPECT_TRUE(e.Test());
    EXPECT_NE(Text(e).find("rename"), std::string::npos) << Text(e);
  }
  EXPECT_EQ(ReadFile(file + ",t"), "kept\n");
  EXPECT_EQ(ShellOutput("ls '" + dir.path() + "'"), "r,t\n");
}

TEST_F(LbrFileTest, MissingRevisionReportsOpenError) {
  Error e;
  LbrBinary r(StrRef((dir / "none").c_str()), StrRef("1.4"));
  Load(&r, &e);
  EXPECT_NE(Text(e).find("open for read: " + dir.path() + "/none,d/1.4"), std::string::npos)
      << Text(e);
}

TEST_F(LbrFileTest, ModificationTimeIsRevisionTime) {
  Error e;
  LbrBinary w(StrRef((dir / "m").c_str()), StrRef("1.1"));
  w.SetRevisionTime(1000000000);
  Store(&w, "x", &e);
  ASSERT_FALSE(e.Test());
  LbrBinary r(StrRef((dir / "m").c_str()), StrRef("1.1"));
  EXPECT_EQ(r.ArchiveTime(), 1000000000);
}

TEST_F(LbrFileTest, Purged) {
  Error e;
  auto p = CreateLbr(5, StrRef("depot/obj"), StrRef("1.3"), &e);
  p->Open(false, &e);
  EXPECT_EQ(Text(e), "Old revision 1.3 of tempobj depot/obj purged; try using head revision.");
  Error quiet;
  char b[4];
  p->Write("x", 1, &quiet);
  EXPECT_EQ(p->Read(b, 4, &quiet), 0);
  p->Close(&quiet);
  p->Commit(&quiet);
  p->Delete(&quiet);
  EXPECT_FALSE(quiet.IsSet());
}

TEST_F(LbrFileTest, TemporaryArchiveIsRemoved) {
  std::string path;
  {
    Error e;
    LbrTemp t(true);
    path = t.File()->Path().Text();
    Store(&t, "scratch", &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(Load(&t, &e), "scratch");
  }
  EXPECT_FALSE(Exists(path));
}

TEST_F(LbrFileTest, SmallFileTable) {
  Error e;
  LbrDb a(StrRef("depot/x"), StrRef("1.1"));
  EXPECT_EQ(a.Key(), "depot/x/1.1");
  std::string big = Content(100000);  // beyond one page
  Store(&a, big, &e);
  LbrDb b(StrRef("depot/x"), StrRef("1.2"));
  Store(&b, "small\n", &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  LbrDb ra(StrRef("depot/x"), StrRef("1.1"));
  EXPECT_EQ(Load(&ra, &e, 333), big);
  // Served from memory after Open: the table can go away meanwhile.
  LbrDb rb(StrRef("depot/x"), StrRef("1.2"));
  rb.Open(false, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  ASSERT_EQ(unlink((dir / "tiny.db").c_str()), 0);
  char buf[64];
  int n = rb.Read(buf, sizeof buf, &e);
  EXPECT_EQ(std::string(buf, (size_t)n), "small\n");
}

// Rows are stored as table rows: the key DBkey with its NUL, the data the
// record version byte, then DBvalue counted (so NUL bytes survive).  A row
// of another version is refused, not served.
TEST_F(LbrFileTest, SmallFileTableRowEncoding) {
  Error e;
  std::string content("a\0b\n", 4);
  LbrDb w(StrRef("depot/z"), StrRef("1.3"));
  Store(&w, content, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  StrBuf path(StrRef((dir / "tiny.db").c_str()));
  {
    BTree t;
    ASSERT_TRUE(t.Open(path, BT_READWRITE, BTOptions(), &e)) << Text(e);
    ASSERT_TRUE(t.Lock(true, &e));
    StrBuf data;
    ASSERT_EQ(t.Get(StrRef("depot/z/1.3", 12), &data, &e), BT_OK);  // with the NUL
    uint32_t len = 4;
    std::string want(1, '\0');
    want.append((const char*)&len, 4);
    want += content;
    EXPECT_EQ(std::string(data.Text(), (size_t)data.Length()), want);
    EXPECT_EQ(t.Get(StrRef("depot/z/1.3"), &data, &e), BT_NOTFOUND);
    // The same row under another record version.
    std::string other = want;
    other[0] = 7;
    ASSERT_EQ(t.Put(StrRef("depot/z/1.3", 12), StrRef(other.data(), (int)other.size()), &e),
              BT_REPLACED);
    t.Unlock(&e);
    t.Close(&e);
  }
  LbrDb r(StrRef("depot/z"), StrRef("1.3"));
  Load(&r, &e);
  EXPECT_EQ(Text(e), "Small-file table row depot/z/1.3 is damaged!");
}

TEST_F(LbrFileTest, SmallFileTableMissingAndDeleted) {
  Error e;
  LbrDb w(StrRef("depot/y"), StrRef("1.1"));
  Store(&w, "data", &e);
  ASSERT_FALSE(e.Test());
  LbrDb other(StrRef("depot/y"), StrRef("1.9"));
  Load(&other, &e);
  EXPECT_EQ(Text(e), "Revision 1.9 of depot/y is missing from the small-file table!");
  Error e2;
  w.Delete(&e2);
  ASSERT_FALSE(e2.Test()) << Text(e2);
  LbrDb gone(StrRef("depot/y"), StrRef("1.1"));
  Load(&gone, &e2);
  EXPECT_TRUE(e2.CheckId(MsgLbr::DbNoRevision));
}

TEST_F(LbrFileTest, DigestSizeAndCopies) {
  std::string content = Content(12345);
  Error e;
  LbrBinary src(StrRef((dir / "s").c_str()), StrRef("1.1"));
  Store(&src, content, &e);
  StrBuf hex;
  LbrDigest(&src, &hex, &e);
  EXPECT_EQ(std::string(hex.Text()), Md5Digest(content));
  EXPECT_EQ(LbrSize(&src, &e), 12345);
  // Into an RCS archive and back out to a local file.
  LbrRcs rcs(StrRef((dir / "s").c_str()), StrRef("1.1"));
  LbrCopy(&rcs, &src, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(StrRef((dir / "out").c_str()));
  LbrCopyToFile(&rcs, f.get(), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "out"), content);
  // Errors: size -1, digest with the open error.
  LbrBinary none(StrRef((dir / "none").c_str()), StrRef("1.1"));
  Error se;
  EXPECT_EQ(LbrSize(&none, &se), -1);
  EXPECT_TRUE(se.Test());
  Error de;
  LbrDigest(&none, &hex, &de);
  EXPECT_TRUE(de.Test());
  EXPECT_TRUE(hex.IsEmpty());
}

TEST_F(LbrFileTest, CommandLevelMessages) {
  Error e;
  std::unique_ptr<FileSys> src(CreateFile(LFT_BINARY));
  src->Set(StrRef((dir / "in").c_str()));
  WriteFile(dir / "in", "from a local file\n");
  LbrBinary a(StrRef((dir / "c").c_str()), StrRef("1.1"));
  LbrCheckin(&a, src.get(), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "c,d/1.1"), "from a local file\n");
  StrBuf hex;
  LbrDigestChecked(&a, &hex, &e);
  EXPECT_EQ(std::string(hex.Text()), Md5Digest("from a local file\n"));
  EXPECT_EQ(LbrSizeChecked(&a, &e), 18);
  ASSERT_FALSE(e.Test()) << Text(e);

  // Each wrapper names the archive over the cause.
  std::string none = dir / "none";
  LbrBinary missing(StrRef(none.c_str()), StrRef("1.1"));
  std::unique_ptr<FileSys> out(CreateFile(LFT_BINARY));
  out->Set(StrRef((dir / "out").c_str()));
  struct Case {
    std::function<void(Error*)> op;
    std::string head;
  } cases[] = {
      {[&](Error* er) { LbrCheckout(&missing, out.get(), er); }, "Librarian checkout " + none + " failed."},
      {[&](Error* er) { LbrDigestChecked(&missing, &hex, er); }, "Librarian digest " + none + " failed."},
      {[&](Error* er) { LbrSizeChecked(&missing, er); }, "Librarian filesize " + none + " failed."},
      {[&](Error* er) {
         std::unique_ptr<FileSys> gone(CreateFile(LFT_BINARY));
         gone->Set(StrRef((dir / "gone").c_str()));
         LbrCheckin(&missing, gone.get(), er);
       },
       "Librarian checkin " + none + " failed."},
  };
  for (const Case& c : cases) {
    Error ce;
    c.op(&ce);
    std::string t = Text(ce);
    EXPECT_EQ(t.substr(0, c.head.size()), c.head);
    EXPECT_NE(t.find("open for read"), std::string::npos) << t;
  }
  EXPECT_FALSE(Exists(dir / "none,d"));
}

TEST_F(LbrFileTest, KeywordWrappingByType) {
  LbrKeywords dict(FT_KEYWORD_ALL);
  auto plain = std::make_unique<LbrBinary>(StrRef("x"), StrRef("1.1"));
  Lbr* raw = plain.get();
  auto same = LbrWithKeywords(std::move(plain), 0x10003, true, dict);
  EXPECT_EQ(same.get(), raw);
  auto notWanted = LbrWithKeywords(std::move(same), 0x20, false, dict);
  EXPECT_EQ(notWanted.get(), raw);
  auto keyed = LbrWithKeywords(std::move(notWanted), 0x20, true, dict);
  EXPECT_NE(dynamic_cast<LbrKeyed*>(keyed.get()), nullptr);
  EXPECT_EQ(keyed->LbrRev(), "1.1");
}

}  // namespace
