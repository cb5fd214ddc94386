// Checkpoints, journal rotation and restore: round trips, batch rules,
// out-of-sequence journals and the messages of a failed replay.
#include "db/restore.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "db/checkpoint.h"
#include "db/msgdb.h"
#include "dbtestutil.h"

namespace {

// A database in a temporary root, opened with or without a journal.
struct Db {
  explicit Db(bool journal = true, const char* sub = "") {
    dir = root.path() + sub;
    MakeDirs(dir);
    Error e;
    env.Open(StrRef(dir.c_str()), journal ? (dir + "/journal").c_str() : nullptr, false, &e);
    EXPECT_FALSE(e.Test());
  }
  void Put(const char* table, std::initializer_list<const char*> strs, std::initializer_list<long long> ints) {
    Error e;
    DbLockSet ls(&env);
    DbTable* t = ls.Request(table, DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    DbRecord r(&t->Desc());
    auto s = strs.begin();
    auto n = ints.begin();
    for (int i = 0; i < r.Count(); i++) {
      if (DbTypeIsString(r.Type(i)) && s != strs.end()) r.SetStrAt(i, *s++);
      else if (DbTypeIsNumber(r.Type(i)) && n != ints.end()) r.SetIntAt(i, *n++);
    }
    t->Put(r, &e);
    ls.Release(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  std::string Dump(int level = 0, bool sequential = false) {
    Error e;
    DbLockSet all(&env);
    all.RequestAll(DB_READ);
    EXPECT_TRUE(all.Acquire(&e));
    DbCheckpointOptions opt;
    opt.level = level;
    opt.sequential = sequential;
    std::string f = dir + "/dump." + std::to_string(dumps++);
    DbWriteCheckpoint(&env, StrRef(f.c_str()), opt, &e);
    EXPECT_FALSE(e.Test()) << e.Text().Text();
    return ReadFile(f);
  }
  DbRestoreResult Restore(const std::string& text, Error* e, int bunch = 5000, bool force = false,
                          DbRestoreTail* tail = nullptr, int holdLimit = 50000) {
    DbLockSet all(&env);
    all.RequestAll(DB_WRITE);
    EXPECT_TRUE(all.Acquire(e));
    DbStringSource src{StrRef(text.c_str(), (int)text.size())};
    DbRestoreOptions opt;
    opt.bunch = bunch;
    opt.force = force;
    opt.holdLimit = holdLimit;
    DbRestoreResult r = DbRestoreSource(&env, &src, StrRef("jnl"), opt, e, tail);
    all.Release(e);
    return r;
  }
  // "name=value " for every counter, in key order.
  std::string Counters() {
    std::string got;
    DbLockSet ls(&env);
    Error se;
    DbTable* t = ls.Request("db.counters", DB_READ, &se);
    EXPECT_TRUE(ls.Acquire(&se));
    DbCursor cur(t);
    DbRecord r(&t->Desc());
    while (cur.Next(&r, &se)) got += std::string(r.StrAt(0).Text()) + "=" + std::to_string(r.IntAt(1)) + " ";
    return got;
  }

  TestDir root;
  std::string dir;
  DbEnv env;
  int dumps = 0;
};

TEST(RestoreTest, CheckpointRebuildsAnIdenticalDatabase) {
  Db live;
  live.Put("db.counters", {"change"}, {12});
  live.Put("db.user", {"ann", "ann@x", "", "Ann @ Home", "", ""}, {5, 6, 0, 0});
  live.Put("db.rev", {"//depot/a b", "", "", ""}, {3, 1, 2, 12});
  live.Put("db.rev", {"//depot/a b", "", "", ""}, {2, 1, 2, 11});
  live.Put("db.change", {"ws", "ann", "multi\nline @desc"}, {12, 12, 99, 1});
  live.Put("db.monitor", {"ann", "sync"}, {1});  // never journalled or dumped
  std::string ckp = live.Dump();
  EXPECT_EQ(ckp.find("db.monitor"), std::string::npos);
  EXPECT_NE(ckp.find("@pv@ 0 @db.counters@ @change@ 12 \n"), std::string::npos);
  EXPECT_NE(ckp.find("@multi\nline @@desc@"), std::string::npos);

  Db fresh(false);
  Error e;
  EXPECT_EQ(fresh.Restore(ckp, &e), DBR_DONE) << e.Text().Text();
  EXPECT_EQ(WithoutMarkers(fresh.Dump()), WithoutMarkers(ckp));
  // The same with every record applied at once.
  Db serial(false);
  EXPECT_EQ(serial.Restore(ckp, &e, 1), DBR_DONE);
  EXPECT_EQ(WithoutMarkers(serial.Dump()), WithoutMarkers(ckp));
}

TEST(RestoreTest, DumpAtAnOlderLevel) {
  Db live;
  live.Put("db.counters", {"upgrade"}, {15});
  live.Put("db.have", {"//ws/f", "//depot/f"}, {3, 4});
  std::string d19 = live.Dump(19);
  EXPECT_NE(d19.find("@pv@ 0 @db.counters@ @upgrade@ 9 \n"), std::string::npos) << d19;
  EXPECT_NE(d19.find("@pv@ 1 @db.have@ @//ws/f@ @//depot/f@ 3 4 \n"), std::string::npos) << d19;
  EXPECT_EQ(d19.find("db.revdx"), std::string::npos);
  std::string now = live.Dump();
  EXPECT_NE(now.find("@pv@ 2 @db.have@ @//ws/f@ @//depot/f@ 3 4 \n"), std::string::npos);
}

// A sequential dump (-jds) walks pages in file order: the same lines, in
// key order only within each leaf.
TEST(RestoreTest, SequentialDumpHasTheSameRecords) {
  Db live(false);
  {
    Error e;
    DbLockSet ls(&live.env);
    DbTable* t = ls.Request("db.rev", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    DbRecord r(&t->Desc());
    for (int i = 0; i < 3000; i++) {
      int k = (i * 7919) % 3000;  // scattered inserts spread the leaves
      r.SetStrAt(0, ("//depot/file" + std::to_string(k)).c_str());
      r.SetIntAt(1, 1);
      t->Put(r, &e);
    }
    ASSERT_FALSE(e.Test());
  }
  auto sorted = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(WithoutMarkers(text));
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  std::string byKey = live.Dump(), byPage = live.Dump(0, true);
  EXPECT_EQ(sorted(byKey).size(), 3000u);
  EXPECT_EQ(sorted(byKey), sorted(byPage));
  EXPECT_NE(WithoutMarkers(byKey), WithoutMarkers(byPage));  // leaves out of page order
}

TEST(RestoreTest, BatchRules) {
  struct Case {
    const char* text;
    int bunch;
    bool force;
    DbRestoreResult result;
    const char* message;
    const char* counters;  // "name=value ..." after the restore
    long unfinished;       // records left without their end marker
  } cases[] = {
      // Two puts of one key: the later wins.
      {"@pv@ 0 @db.counters@ @a@ 1 \n@rv@ 0 @db.counters@ @a@ 2 \n@ex@ 1 2 \n", 5000, false, DBR_DONE, "", "a=2 ", 0},
      // A put then a delete of one key: nothing, no error.
      {"@pv@ 0 @db.counters@ @a@ 1 \n@dv@ 0 @db.counters@ @a@ 1 \n@ex@ 1 2 \n", 5000, false, DBR_DONE, "", "", 0},
      // Serially the same holds.
      {"@pv@ 0 @db.counters@ @a@ 1 \n@dv@ 0 @db.counters@ @a@ 1 \n@ex@ 1 2 \n", 1, false, DBR_DONE, "", "", 0},
      // Deleting an absent record fails, with its line.
      {"@pv@ 0 @db.counters@ @a@ 1 \n@ex@ 1 2 \n@dv@ 0 @db.counters@ @b@ 1 \n@ex@ 1 2 \n", 5000, false, DBR_FAILED,
       "Journal file 'jnl' replay failed at line 3!\nJournal record replay failed!", "a=1 ", 0},
      // ... unless forced.
      {"@dv@ 0 @db.counters@ @b@ 1 \n@pv@ 0 @db.counters@ @c@ 3 \n@ex@ 1 2 \n", 5000, true, DBR_DONE, "", "c=3 ", 0},
      // Garbage stops the file and says where.
      {"@pv@ 0 @db.counters@ @a@ 1 \n\n@pv@ 0 @db.counters@ @b@x 2 \n", 5000, false, DBR_FAILED,
       "Journal file 'jnl' replay failed at line 3!\nBad quoting in journal file at line 3!", "", 0},
      // A verify that matches lets the file go on; one that does not skips it.
      {"@pv@ 0 @db.counters@ @j@ 4 \n@ex@ 1 2 \n@vv@ 0 @db.counters@ @j@ 4 \n@pv@ 0 @db.counters@ @k@ 1 \n@ex@ 1 2 \n",
       5000, false, DBR_DONE, "", "j=4 k=1 ", 0},
      {"@pv@ 0 @db.counters@ @j@ 4 \n@ex@ 1 2 \n@vv@ 0 @db.counters@ @j@ 5 \n@pv@ 0 @db.counters@ @k@ 1 \n@ex@ 1 2 \n",
       5000, false, DBR_SKIPPED, "Journal file 'jnl' skipped (out of sequence).", "j=4 ", 0},
      // An over-long key.
      {nullptr, 5000, false, DBR_FAILED,
       "Journal file 'jnl' replay failed at line 1!\nRecord key exceeds max size!", "", 0},
      // Lines without an end marker are not replayed, however they end: cut
      // after a record, after a middle marker, or with a middle marker of a
      // process that another one's complete transaction follows.
      {"@pv@ 0 @db.counters@ @a@ 1 \n@ex@ 7 2 \n@pv@ 0 @db.counters@ @b@ 2 \n", 1, false, DBR_DONE, "", "a=1 ", 1},
      {"@pv@ 0 @db.counters@ @b@ 2 \n@mx@ 7 2 \n@pv@ 0 @db.counters@ @c@ 3 \n@mx@ 7 2 \n", 1, false, DBR_DONE, "", "", 2},
      {"@pv@ 0 @db.counters@ @b@ 2 \n@mx@ 7 2 \n@pv@ 0 @db.counters@ @c@ 3 \n@ex@ 8 2 \n"
       "@pv@ 0 @db.counters@ @d@ 4 \n@ex@ 7 3 \n@pv@ 0 @db.counters@ @e@ 5 \n@mx@ 9 3 \n",
       5000, false, DBR_DONE, "", "b=2 c=3 d=4 ", 1},
  };
  for (const Case& c : cases) {
    Db db(false);
    Error e;
    std::string text = c.text ? c.text : "@pv@ 0 @db.counters@ @" + std::string(5000, 'k') + "@ 1 \n@ex@ 1 2 \n";
    DbRestoreTail tail;
    EXPECT_EQ(db.Restore(text, &e, c.bunch, c.force, &tail), c.result) << text;
    EXPECT_STREQ(e.Text().Text(), c.message) << text;
    if (c.result == DBR_DONE) {
      EXPECT_EQ(tail.unfinished, c.unfinished) << text;
      EXPECT_EQ(tail.cutLine, 0) << text;
    }
    EXPECT_EQ(db.Counters(), c.counters) << text;
  }
}

// A batch in no order, with keys repeated, deleted and (under a folding
// case mode) spelt in two cases, leaves the tables a replay of one record
// at a time leaves; db.rev's key has a name and a descending revision.
TEST(RestoreTest, UnorderedBatchMatchesSerialReplay) {
  const DbSchema& sc = DbSchema::Get();
  const DbTableSchema& rev = sc.Table(sc.Find(StrRef("db.rev")));
  const DbTableSchema& ctr = sc.Table(sc.Find(StrRef("db.counters")));
  for (int mode : {0, 1}) {
    int saved = StrPtr::CaseMode();
    StrPtr::SetCaseMode(mode);
    // One transaction; and the same records each a transaction of its own,
    // replayed one at a time.
    std::string text, serialText;
    StrBuf buf, end;
    DbJournalFmt::AppendMarker(&end, JOP_END, 1, 2);
    DbRecord r(&rev.Current()), c(&ctr.Current());
    unsigned x = 12345;
    auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 8) % 1000; };
    for (int i = 0; i < 3000; i++) {
      unsigned k = next();
      std::string name = std::string("//depot/") + ((k & 1) ? "Dir" : "dir") + "/f" +
                         std::to_string(k % 97) + (k % 5 == 0 ? "" : ".c");
      r.Clear();
      r.SetStrAt(0, name.c_str());
      r.SetIntAt(1, (int)(k % 7) - 1);  // -1 to 5: signs and the descending order
      r.SetIntAt(4, i);
      r.SetStrAt(11, name.c_str());
      DbJournalOp op = i % 11 == 10 ? JOP_DELETE : JOP_PUT;
      auto add = [&](DbJournalOp o, const char* table, const DbRecord& rec) {
        buf.Clear();
        DbJournalFmt::AppendRecord(&buf, o, StrRef(table), rec);
        text += buf.Text();
        serialText += std::string(buf.Text()) + end.Text();
      };
      // A delete follows a put of its key, so that it always has something
      // to remove.
      if (op == JOP_DELETE) add(JOP_PUT, "db.rev", r);
      add(op, "db.rev", r);
      c.SetStrAt(0, ("c" + std::to_string(k % 13)).c_str());
      c.SetIntAt(1, i);
      add(JOP_PUT, "db.counters", c);
    }
    text += end.Text();
    Db batch(false), serial(false, "/serial");
    Error be, se;
    EXPECT_EQ(batch.Restore(text, &be, 100000), DBR_DONE) << be.Text().Text();
    EXPECT_EQ(serial.Restore(serialText, &se, 1), DBR_DONE) << se.Text().Text();
    std::string a = WithoutMarkers(batch.Dump()), b = WithoutMarkers(serial.Dump());
    EXPECT_GT(std::count(a.begin(), a.end(), '\n'), 100) << "mode " << mode;
    EXPECT_EQ(a, b) << "mode " << mode;
    StrPtr::SetCaseMode(saved);
  }
}

// A journal whose writer was killed while appending ends inside a line:
// that line belongs to a transaction that never ended, so the replay keeps
// every complete transaction before it and reports the cut line.  Where
// the input stops matters not (inside a word, between words, inside a
// marker).  Damage that is not at the end, and a source that fails to
// read, still stop the replay.
TEST(RestoreTest, LineCutShortAtTheEndIsNotReplayed) {
  const std::string done = "@pv@ 0 @db.counters@ @a@ 1 \n@ex@ 7 2 \n";
  struct Case {
    std::string tail;
    long unfinished;
  } cases[] = {
      {"@pv@ 0 @db.counters@ @b@ 2", 0},
      {"@pv@ 0 @db.counters@ @b@ ", 0},
      {"@pv@ 0 @db.coun", 0},
      {"@pv@ 0 ", 0},
      {"@p", 0},
      {"@pv@ 0 @db.counters@ @b@ 2 \n@ex@ 7", 1},
      {"@pv@ 0 @db.counters@ @b@ 2 \n@mx@ 7 2 \n@pv@ 0 @db.counters@ @c@", 1},
      {"@pv@ 0 @db.counters@ @b\nc@ 2 \n@pv@ 0 @db.counters@ @multi\nline", 1},
  };
  for (const Case& c : cases) {
    for (int bunch : {1, 5000}) {
      Db db(false);
      Error e;
      DbRestoreTail tail;
      std::string text = done + c.tail;
      EXPECT_EQ(db.Restore(text, &e, bunch, false, &tail), DBR_DONE) << text << e.Text().Text();
      EXPECT_EQ(db.Counters(), "a=1 ") << text;
      EXPECT_EQ(tail.unfinished, c.unfinished) << text;
      EXPECT_EQ(tail.cutLine, (int)std::count(text.begin(), text.end(), '\n') + 1) << text;
    }
  }
  // Not at the end: a cut line that more lines follow is damage, and a
  // marker without its newline is not whole.
  {
    Db db(false);
    Error e;
    std::string text = done + "@pv@ 0 @db.coun\n@pv@ 0 @db.counters@ @c@ 3 \n@ex@ 7 2 \n";
    EXPECT_EQ(db.Restore(text, &e), DBR_FAILED);
    EXPECT_STREQ(e.Text().Text(), "Journal file 'jnl' replay failed at line 4!\nMissing table name in journal record!");
  }
  {
    Db db(false);
    Error e;
    DbRestoreTail tail;
    std::string text = done + "@pv@ 0 @db.counters@ @b@ 2 \n@ex@ 7 3 ";
    EXPECT_EQ(db.Restore(text, &e, 5000, false, &tail), DBR_DONE) << e.Text().Text();
    EXPECT_EQ(db.Counters(), "a=1 ");
    EXPECT_EQ(tail.unfinished, 1);
    EXPECT_EQ(tail.cutLine, 4);
  }
  // A read that fails midway is not a cut line.
  struct Failing : DbJournalSource {
    std::string text;
    size_t at = 0;
    int Read(char* buf, int len, Error* e) override {
      if (at == text.size()) {
        e->Set(MsgDb::JournalWrite);
        return -1;
      }
      int n = (int)std::min(text.size() - at, (size_t)len);
      memcpy(buf, text.data() + at, n);
      at += n;
      return n;
    }
  } src;
  src.text = done + "@pv@ 0 @db.counters@ @b@ 2";
  Db db(false);
  Error e;
  DbLockSet all(&db.env);
  all.RequestAll(DB_WRITE);
  ASSERT_TRUE(all.Acquire(&e));
  EXPECT_EQ(DbRestoreSource(&db.env, &src, StrRef("jnl"), DbRestoreOptions(), &e), DBR_FAILED);
  EXPECT_NE(std::string(e.Text().Text()).find("replay failed at line 3!"), std::string::npos)
      << e.Text().Text();
  all.Release(&e);
}

// A long transaction is applied before its end marker is read (the records
// held would otherwise grow without bound) and undone when it never comes;
// another process's transaction that ended meanwhile is kept.
TEST(RestoreTest, LongUnfinishedTransactionIsUndone) {
  std::string text = "@pv@ 0 @db.counters@ @keep@ 1 \n@ex@ 5 1 \n";
  for (int chunk = 0; chunk < 4; chunk++) {
    for (int i = 0; i < 30; i++)
      text += "@pv@ 0 @db.counters@ @t" + std::to_string(chunk * 100 + i) + "@ 1 \n";
    text += "@mx@ 6 1 \n";
    if (chunk == 2) text += "@pv@ 0 @db.counters@ @other@ 2 \n@ex@ 8 1 \n";
  }
  // Its end marker: none, whole, or cut short by a writer's death.
  for (std::string end : {"", "@ex@ 6 2 \n", "@ex@ 6"}) {
    bool ends = end.size() > 7;
    Db db(true);
    Error e;
    DbRestoreTail tail;
    std::string t = text + end;
    EXPECT_EQ(db.Restore(t, &e, 7, false, &tail, 40), DBR_DONE) << e.Text().Text();
    EXPECT_EQ(tail.unfinished, ends ? 0 : 120);
    EXPECT_EQ(tail.cutLine != 0, end == "@ex@ 6");
    std::string got = db.Counters();
    EXPECT_NE(got.find("keep=1 "), std::string::npos) << got;
    EXPECT_NE(got.find("other=2 "), std::string::npos) << got;
    EXPECT_EQ(got.find("t301=1 ") != std::string::npos, ends) << got;
    EXPECT_EQ(got.find("t0=1 ") != std::string::npos, ends) << got;
    // The replay's own journal says the same as the tables.
    Db again(false, "/again");
    Error ae;
    std::string j = ReadFile(db.dir + "/journal");
    EXPECT_EQ(again.Restore(j, &ae), DBR_DONE) << ae.Text().Text();
    EXPECT_EQ(again.Counters(), got);
  }
}

TEST(RestoreTest, RotationNumbersFilesAndJournalsContinue) {
  Db live;
  live.Put("db.counters", {"change"}, {1});
  Error e;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(live.dir.c_str()), 0);
  {
    DbLockSet all(&live.env);
    all.RequestAll(DB_WRITE);
    ASSERT_TRUE(all.Acquire(&e));
    DbRotate(&live.env, StrRef(""), true, false, &e);  // -jc
  }
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_TRUE(Exists(live.dir + "/checkpoint.1"));
  EXPECT_TRUE(Exists(live.dir + "/journal.0"));
  EXPECT_EQ(ReadFile(live.dir + "/journal"), "@vv@ 0 @db.counters@ @journal@ 1 \n");
  EXPECT_NE(ReadFile(live.dir + "/journal.0").find("@pv@ 0 @db.counters@ @journal@ 1 \n"),
            std::string::npos);
  live.Put("db.counters", {"change"}, {2});
  {
    DbLockSet all(&live.env);
    all.RequestAll(DB_WRITE);
    ASSERT_TRUE(all.Acquire(&e));
    DbRotate(&live.env, StrRef("pre"), false, true, &e);  // -jj -z pre
  }
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_TRUE(Exists(live.dir + "/pre.jnl.1.gz"));
  EXPECT_FALSE(Exists(live.dir + "/pre.ckp.2.gz"));
  live.Put("db.counters", {"change"}, {3});
  std::string liveDump = WithoutMarkers(live.Dump());

  // checkpoint.1 + pre.jnl.1.gz + journal rebuild the live database; the
  // first journal given out of order is skipped and the next still read.
  Db fresh(false, "/fresh");
  std::string ck = live.dir + "/checkpoint.1", j1 = live.dir + "/pre.jnl.1.gz",
              j2 = live.dir + "/journal";
  char* files[] = {ck.data(), j2.data(), j1.data(), j2.data()};
  {
    DbLockSet all(&fresh.env);
    all.RequestAll(DB_WRITE);
    ASSERT_TRUE(all.Acquire(&e));
    DbRestoreOptions opt;
    DbRestoreFiles(&fresh.env, 4, files, opt, &e);
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(WithoutMarkers(fresh.Dump()), liveDump);
}

}  // namespace
