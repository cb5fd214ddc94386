// Database upgrades on real tables: the start-up rules, the step effects,
// resuming after a failed step, named steps, and the consistency check
// whose repair file replays through the journal restore.
#include "db/upgrade.h"

#include "db/msgpipe.h"
#include "db/restore.h"
#include "support/passwordhash.h"
#include "dbtestutil.h"

namespace {

const DbRecordDesc* D(const char* t) { return &DbSchema::Get().Table(TableIndex(t)).Current(); }

struct Rec {
  DbRecord r;
  explicit Rec(const char* table) : r(D(table)) {}
  // Fields are set through their named constants, which stop the test
  // with the field's name when the table has no such field.
  Rec& Str(const DbFieldRef& f, const char* v) { r.SetStr(f, v); return *this; }
  Rec& Int(const DbFieldRef& f, long long v) { r.SetInt(f, v); return *this; }
};

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    Error e;
    env = std::make_unique<DbEnv>();
    env->Open(StrRef(root.path().c_str()), root.File("journal").c_str(), false, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  void Put(const char* table, const DbRecord& r) {
    Error e;
    DbLockSet ls(env.get());
    DbTable* t = ls.Request(table, DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    t->Put(r, &e);
    ls.Release(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  std::vector<DbRecord> All(const char* table) {
    Error e;
    DbLockSet ls(env.get());
    DbTable* t = ls.Request(table, DB_READ, &e);
    EXPECT_TRUE(ls.Acquire(&e));
    std::vector<DbRecord> out;
    DbCursor c(t);
    DbRecord r(&t->Desc());
    while (c.Next(&r, &e)) out.push_back(r);
    ls.Release(&e);
    return out;
  }
  // Replays a repair file through the journal restore, every table held.
  void Replay(const std::string& file) {
    Error e;
    DbLockSet ls(env.get());
    ls.RequestAll(DB_WRITE);
    ASSERT_TRUE(ls.Acquire(&e));
    std::string f = file;
    char* files[] = {f.data()};
    DbRestoreFiles(env.get(), 1, files, DbRestoreOptions(), &e);
    ls.Release(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  int Counter(const char* name) {
    Error e;
    return DbCounters::Get(env.get(), StrRef(name), &e);
  }
  void SetCounter(const char* name, int v) {
    Error e;
    DbCounters::Set(env.get(), StrRef(name), v, &e);
  }

  TestDir root;
  std::unique_ptr<DbEnv> env;
};

TEST_F(UpgradeTest, NewDatabaseUpgradesSilentlyAtStartup) {
  Error e;
  DbUpgradeAtStartup(env.get(), &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(Counter("upgrade"), 15);
  // Journalled: the counter puts, and the default depot of step 5.
  std::string j = ReadFile(root.File("journal"));
  EXPECT_NE(j.find("@db.counters@ @upgrade@ 15 "), std::string::npos);
  EXPECT_NE(j.find("@db.depot@ @depot@"), std::string::npos);
  ASSERT_EQ(All("db.depot").size(), 1u);
  // At level 15 nothing more happens.
  DbUpgradeAtStartup(env.get(), &e);
  EXPECT_FALSE(e.Test());
}

TEST_F(UpgradeTest, StartupRefusals) {
  struct { int level; int changes; const char* msg; } cases[] = {
      {16, 0, "Database is at upgrade level 16 past this server's level 15."},
      {8, 2000, "Database is at old upgrade level 8.  Use 'kxd -xu' to upgrade to level 15."},
  };
  for (auto& c : cases) {
    SetCounter("upgrade", c.level);
    SetCounter("change", c.changes);
    Error e;
    DbUpgradeAtStartup(env.get(), &e);
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_STREQ(e.Text().Text(), c.msg);
    EXPECT_EQ(Counter("upgrade"), c.level);
  }
  // After -xu the old database holds 15 and starts; the output names each
  // remaining step (the retired step 9 prints nothing).
  Error e;
  StrBuf out;
  SetCounter("upgrade", 8);
  DbUpgrade(env.get(), false, &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_STREQ(out.Text(),
               "2005.1: building db.locks from db.working.\n"
               "2005.2: building db.revdx (delrev) table.\n"
               "2005.2: building haveMap from db.have/db.working.\n"
               "2005.2: moving spec depot entries into db.revsx.\n"
               "2006.2: building db.archmap (lazy-copy map) table.\n"
               "2006.2: removing old db.archive.\n"
               "...upgrades done\n");
  EXPECT_EQ(Counter("upgrade"), 15);
  DbUpgradeAtStartup(env.get(), &e);
  EXPECT_FALSE(e.Test());
}

TEST_F(UpgradeTest, StepsConvertTheirTables) {
  Put("db.integ", Rec("db.integ").Str(INtfile, "//d/t").Str(INffile, "//d/f").Int(INsfrev, 1).Int(INefrev, 2).Int(INtrev, 3).Int(INcomm, 1).r);
  Put("db.integ", Rec("db.integ").Str(INtfile, "//d/u").Str(INffile, "//d/f").Int(INsfrev, 0).Int(INefrev, 2).Int(INtrev, 1).Int(INres, 4).r);
  Put("db.domain", Rec("db.domain").Str(DOname, "rel1").Int(DOtype, 'l').r);
  Put("db.domain", Rec("db.domain").Str(DOname, "ws").Int(DOtype, 'c').r);
  Put("db.have", Rec("db.have").Str(HAcfile, "//rel1/a").Str(HAdfile, "//d/a").Int(HArev, 2).r);
  Put("db.have", Rec("db.have").Str(HAcfile, "//ws/a").Str(HAdfile, "//d/a").Int(HArev, 1).r);
  Put("db.change", Rec("db.change").Int(CHchange, 5).Int(CHstatus, 0).r);
  Put("db.change", Rec("db.change").Int(CHchange, 4).Int(CHstatus, 1).r);
  Put("db.rev", Rec("db.rev").Str(REdfile, "//d/a").Int(RErev, 1).Int(REaction, 0).Int(REtype, 0x10081).r);
  Put("db.rev", Rec("db.rev").Str(REdfile, "//d/a").Int(RErev, 2).Int(REaction, 1).r);
  Put("db.rev", Rec("db.rev").Str(REdfile, "//d/b").Int(RErev, 1).Int(REaction, 0).r);
  Put("db.rev", Rec("db.rev").Str(REdfile, "//d/b").Int(RErev, 2).Int(REaction, 2).r);
  Put("db.rev", Rec("db.rev").Str(REdfile, "//spec/client/ws").Int(RErev, 1).r);
  Put("db.depot", Rec("db.depot").Str(DPname, "spec").Int(DPtype, 2).r);
  Put("db.working", Rec("db.working").Str(WOcfile, "//ws/a").Str(WOdfile, "//d/a").Str(WOclient, "ws").Int(WOislocked, 1).Int(WOtype, 0x30081).r);
  Put("db.working", Rec("db.working").Str(WOcfile, "//ws/b").Str(WOdfile, "//d/b").Str(WOclient, "ws").r);
  Put("db.user", Rec("db.user").Str(USuser, "bob").Str(USpassword, "secret").r);
  // An older release's bare digest and an already derived value stay as
  // they are.
  const char* kDigest = "5EBE2294ECD0E0F08EAB7690D2A6EE69";
  const char* kDerived =
      "pbkdf2-sha256$7$00$0b7df6cc8a7b7f0efbd3dbad7e0ad0b8d5b4c8c08b0e3a8bd3f44a9e9a36e68b";
  Put("db.user", Rec("db.user").Str(USuser, "carol").Str(USpassword, kDigest).r);
  Put("db.user", Rec("db.user").Str(USuser, "dave").Str(USpassword, kDerived).r);
  Put("db.user", Rec("db.user").Str(USuser, "erin").r);  // no password
  size_t journalBefore = ReadFile(root.File("journal")).size();

  Error e;
  StrBuf out;
  DbUpgrade(env.get(), false, &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(Counter("upgrade"), 15);

  EXPECT_TRUE(All("db.integ").empty());
  ASSERT_EQ(All("db.integed").size(), 1u);
  EXPECT_STREQ(All("db.integed")[0].StrAt(0).Text(), "//d/t");
  ASSERT_EQ(All("db.resolve").size(), 1u);
  EXPECT_EQ(All("db.resolve")[0].Int(RSres), 4);

  ASSERT_EQ(All("db.have").size(), 1u);  // the label's row moved
  ASSERT_EQ(All("db.label").size(), 1u);
  EXPECT_STREQ(All("db.label")[0].StrAt(0).Text(), "rel1");

  ASSERT_EQ(All("db.changex").size(), 1u);
  EXPECT_EQ(All("db.changex")[0].IntAt(0), 5);

  auto revs = All("db.rev");
  ASSERT_EQ(revs.size(), 4u);  // the spec depot's row moved to db.revsx
  EXPECT_EQ(All("db.revsx").size(), 1u);
  EXPECT_EQ(revs[1].Int(REtype), 0x110081);  // //d/a#1
  EXPECT_EQ(All("db.working")[0].Int(WOtype), 0x130081);

  ASSERT_EQ(All("db.revhx").size(), 1u);
  EXPECT_STREQ(All("db.revhx")[0].StrAt(0).Text(), "//d/a");
  EXPECT_EQ(All("db.revhx")[0].IntAt(1), 2);
  ASSERT_EQ(All("db.revdx").size(), 1u);
  EXPECT_STREQ(All("db.revdx")[0].StrAt(0).Text(), "//d/b");

  ASSERT_EQ(All("db.locks").size(), 1u);
  EXPECT_STREQ(All("db.locks")[0].StrAt(0).Text(), "//d/a");

  // The clear-text password is replaced by the salted derived form, which
  // still checks against the password; the others are untouched.
  auto users = All("db.user");
  ASSERT_EQ(users.size(), 4u);
  const StrPtr& bob = users[0].Str(USpassword);
  EXPECT_EQ(std::string(bob.Text()).rfind("scram-sha256$10000$", 0), 0u) << bob.Text();
  EXPECT_TRUE(PasswordCheck(bob, StrRef("secret")));
  EXPECT_FALSE(PasswordCheck(bob, StrRef("secreT")));
  EXPECT_STREQ(users[1].Str(USpassword).Text(), kDigest);
  EXPECT_STREQ(users[2].Str(USpassword).Text(), kDerived);
  EXPECT_TRUE(users[3].Str(USpassword).IsEmpty());
  // The upgrade journalled the derived form and never the clear text.
  std::string upgradeJournal = ReadFile(root.File("journal")).substr(journalBefore);
  EXPECT_NE(upgradeJournal.find(bob.Text()), std::string::npos);
  EXPECT_EQ(upgradeJournal.find("secret"), std::string::npos);
  // Running the step again leaves the derived value alone.
  char step[] = "ManglePasswords";
  char* steps[] = {step};
  out.Clear();
  DbUpgradeNamed(env.get(), 1, steps, &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_STREQ(All("db.user")[0].Str(USpassword).Text(), StrBuf(bob).Text());
  EXPECT_EQ(All("db.depot").size(), 1u);  // a depot existed: none added
}

TEST_F(UpgradeTest, FailingStepLeavesTheCounterThere) {
  // A damaged db.rev stops the first step that reads it: step 3 from 3;
  // from 9 the retired step 9 still advances the counter, and step 10
  // stops.  The next upgrade resumes at the failed step.
  env->Close(nullptr);
  WriteFile(root.File("db.rev"), std::string(8192, '\x5a'));
  Open();
  struct { int from, stopsAt; } cases[] = {{3, 3}, {9, 10}};
  for (auto& c : cases) {
    SetCounter("upgrade", c.from);
    Error e;
    DbUpgrade(env.get(), true, nullptr, &e);
    EXPECT_TRUE(e.Test()) << c.from;
    EXPECT_EQ(Counter("upgrade"), c.stopsAt) << c.from;
  }
}

TEST_F(UpgradeTest, NamedSteps) {
  Error e;
  StrBuf out;
  char s1[] = "BuildLocks";
  char* args[] = {s1};
  Put("db.working", Rec("db.working").Str(WOcfile, "//ws/a").Str(WOdfile, "//d/a").Str(WOclient, "ws").Int(WOislocked, 1).r);
  DbUpgradeNamed(env.get(), 1, args, &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_STREQ(out.Text(), "2005.1: building db.locks from db.working.\n");
  EXPECT_EQ(All("db.locks").size(), 1u);
  EXPECT_EQ(Counter("upgrade"), 0);  // the counter is not touched

  char s2[] = "NoSuchStep";
  char* bad[] = {s2};
  out.Clear();
  Error e2;
  DbUpgradeNamed(env.get(), 1, bad, &out, &e2);
  EXPECT_TRUE(e2.Test());
  std::string o = out.Text();
  EXPECT_EQ(o.rfind("Upgrade options are:\n\tSplitInteg: 2001.1: splitting db.integ into db.integed/db.resolve.\n", 0), 0u);
  EXPECT_EQ(std::count(o.begin(), o.end(), '\n'), 15);  // heading and 14 steps
  EXPECT_NE(o.find("\tRemoveArchiveTable: 2006.2: removing old db.archive.\n"), std::string::npos);
}

TEST_F(UpgradeTest, ConsistencyCheckWritesReplayableRepairs) {
  Put("db.rev", Rec("db.rev").Str(REdfile, "//d/a").Int(RErev, 1).Int(REchange, 1).r);
  Put("db.revcx", Rec("db.revcx").Int(RXchange, 1).Str(RXdfile, "//d/a").Int(RXrev, 1).r);
  Put("db.rev", Rec("db.rev").Str(REdfile, "//d/b").Int(RErev, 1).Int(REchange, 2).r);  // no revcx row
  Put("db.revcx", Rec("db.revcx").Int(RXchange, 9).Str(RXdfile, "//d/z").Int(RXrev, 1).r);  // orphan
  Put("db.have", Rec("db.have").Str(HAcfile, "//ws/a").Str(HAdfile, "//d/a").Int(HArev, 1).r);
  Put("db.have", Rec("db.have").Str(HAcfile, "//ws/q").Str(HAdfile, "//d/q").Int(HArev, 3).r);  // no such rev
  Put("db.revhx", Rec("db.revhx").Str(REdfile, "//d/a").Int(RErev, 1).r);
  Put("db.revhx", Rec("db.revhx").Str(REdfile, "//d/b").Int(RErev, 1).r);

  std::string fix = root.File("jnl.fix");
  WriteFile(fix, "stale\n");
  Error e;
  StrBuf out;
  int n = DbConsistencyCheck(env.get(), 0, nullptr, fix.c_str(), &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(n, 3);
  std::string o = out.Text();
  EXPECT_EQ(o.rfind("Check db.change/db.desc...\n", 0), 0u);
  EXPECT_NE(o.find("db.have/db.rev inconsistencies found.\n"), std::string::npos);
  EXPECT_NE(o.find("db.rev/db.revcx inconsistencies found.\n"), std::string::npos);
  EXPECT_EQ(o.find("db.rev/db.revhx inconsistencies"), std::string::npos);
  std::string lines = WithoutMarkers(ReadFile(fix));
  EXPECT_EQ(lines.find("stale"), std::string::npos);
  EXPECT_NE(lines.find("@dv@ 2 @db.have@ @//ws/q@ @//d/q@ 3 "), std::string::npos) << lines;
  EXPECT_NE(lines.find("@pv@ 0 @db.revcx@ 2 @//d/b@ 1 "), std::string::npos) << lines;
  EXPECT_NE(lines.find("@dv@ 0 @db.revcx@ 9 @//d/z@ 1 "), std::string::npos) << lines;

  // Restricting by table names checks only the matching pairs.
  char t1[] = "db.have";
  char* only[] = {t1};
  out.Clear();
  EXPECT_EQ(DbConsistencyCheck(env.get(), 1, only, fix.c_str(), &out, &e), 1);
  EXPECT_STREQ(out.Text(), "Check db.have/db.rev...\ndb.have/db.rev inconsistencies found.\n");

  // Replaying the full repair file leaves nothing to repair.
  DbConsistencyCheck(env.get(), 0, nullptr, fix.c_str(), &out, &e);
  Replay(fix);
  out.Clear();
  EXPECT_EQ(DbConsistencyCheck(env.get(), 0, nullptr, fix.c_str(), &out, &e), 0);
  EXPECT_EQ(ReadFile(fix), "");
}

// Index rows written with stale values are corrected in place, rows that
// stand for nothing are removed, and a removed fix takes its db.fixrev
// copy with it: the repair file loses nothing a row still mirrors.
TEST_F(UpgradeTest, ConsistencyCheckCorrectsStaleIndexRows) {
  auto rev = [](const char* f, int n, int action, int change) {
    return Rec("db.rev").Str(REdfile, f).Int(RErev, n).Int(REaction, action).Int(REchange, change).r;
  };
  auto revcx = [](int change, const char* f, int n, int action) {
    return Rec("db.revcx").Int(RXchange, change).Str(RXdfile, f).Int(RXrev, n).Int(RXaction, action).r;
  };
  auto head = [](const char* table, const DbRecord& r) {
    DbRecord h(D(table));
    h.CopyByName(r);
    return h;
  };
  auto change = [](const char* table, int n, int status) {
    return Rec(table).Int(CHchange, n).Int(CHkey, n).Int(CHstatus, status).Str(CHdesc, "d").r;
  };
  Put("db.rev", rev("//d/a", 1, 0, 1));
  Put("db.revcx", revcx(1, "//d/a", 0, 0));  // as an older server wrote it
  Put("db.revhx", head("db.revhx", rev("//d/a", 1, 0, 1)));
  Put("db.rev", rev("//d/b", 1, 0, 1));
  Put("db.rev", rev("//d/b", 2, 2, 2));  // deleted at its head
  Put("db.revcx", revcx(1, "//d/b", 1, 0));
  Put("db.revcx", revcx(2, "//d/b", 2, 2));
  Put("db.revhx", head("db.revhx", rev("//d/b", 1, 0, 1)));  // the head before the delete
  for (int n : {1, 2, 3}) {
    Put("db.change", change("db.change", n, n == 3 ? 0 : 1));
    Put("db.desc", Rec("db.desc").Int(DEkey, n).Str(DEdesc, "d").r);
  }
  Put("db.changex", change("db.changex", 1, 1));  // no longer pending
  Put("db.changex", change("db.changex", 3, 1));  // pending, stale status
  DbRecord fix = Rec("db.fix").Str(FXjob, "gone").Int(FXchange, 1).Str(FXstatus, "closed").r;
  Put("db.fix", fix);
  Put("db.fixrev", head("db.fixrev", fix));

  std::string file = root.File("jnl.fix");
  Error e;
  StrBuf out;
  EXPECT_EQ(DbConsistencyCheck(env.get(), 0, nullptr, file.c_str(), &out, &e), 7) << out.Text();
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  std::string lines = WithoutMarkers(ReadFile(file));
  for (const char* want : {
           "@dv@ 1 @db.fix@ @gone@ 1 ", "@dv@ 1 @db.fixrev@ @gone@ 1 ",
           "@pv@ 0 @db.revcx@ 1 @//d/a@ 1 0 \n",     // corrected, not removed
           "@dv@ 0 @db.changex@ 1 ",                 // a submitted change
           "@pv@ 0 @db.changex@ 3 3 @@ @@ 0 0 @d@",  // the pending status
           "@dv@ 7 @db.revhx@ @//d/b@ 1 ",            // the head is deleted now
           "@pv@ 7 @db.revdx@ @//d/b@ 2 0 2 2 "})
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  EXPECT_EQ(lines.find("@dv@ 0 @db.revcx@"), std::string::npos) << lines;
  // Found from both sides, the pending change's row is written once.
  EXPECT_EQ(lines.find("@db.changex@ 3 "), lines.rfind("@db.changex@ 3 ")) << lines;

  Replay(file);
  out.Clear();
  EXPECT_EQ(DbConsistencyCheck(env.get(), 0, nullptr, file.c_str(), &out, &e), 0) << out.Text();
  std::vector<DbRecord> cx = All("db.revcx");  // by change (descending), then file
  ASSERT_EQ(cx.size(), 3u);
  EXPECT_EQ(std::string(cx[1].Str(RXdfile).Text()), "//d/a");
  EXPECT_EQ(cx[1].Int(RXrev), 1);  // revision 1 again
  EXPECT_TRUE(All("db.fixrev").empty());
}

}  // namespace
