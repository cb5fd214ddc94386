// Catalogue, record layout, key encoding and comparison.
#include "db/dbrecord.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/msgdb.h"

namespace {

// Finds a table by name in the global catalogue; a missing name is recorded as a test failure that
// carries the name.
const DbTableSchema& T(const char* name) {
  const DbSchema& s = DbSchema::Get();
  int i = s.Find(StrRef(name));
  EXPECT_GE(i, 0) << name;
  return s.Table(i);
}

// The case mode is process-wide. This guard sets it for one scope and restores the earlier value
// in its destructor, so later tests keep the mode they started with.
struct CaseMode {
  explicit CaseMode(int m) : saved(StrPtr::CaseMode()) { StrPtr::SetCaseMode(m); }
  ~CaseMode() { StrPtr::SetCaseMode(saved); }
  int saved;
};

TEST(DbSchemaTest, CatalogueBuildsWithoutFaults) {
  Error e;
  DbSchema::CheckFaults(&e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  const DbSchema& s = DbSchema::Get();
  // There are 40 tables. db.counters is at index 0 and db.monitor, which is not journalled, is
  // last at 39; the lock-order tests rely on this catalogue order.
  ASSERT_EQ(s.Count(), 40);
  EXPECT_EQ(s.Table(0).name, "db.counters");
  EXPECT_EQ(s.Table(39).name, "db.monitor");
  EXPECT_TRUE(s.Table(39).noJournal);
  EXPECT_EQ(T("db.integed").cacheClass, 1);
  EXPECT_EQ(T("db.rev").Current().version, 7);
  // The versions of db.rev are numbered from 0, so the current version 7 is the eighth entry.
  EXPECT_EQ(T("db.rev").versions.size(), 8u);
  EXPECT_EQ(T("db.revsx").versions.size(), 3u);
  EXPECT_EQ(T("db.working").Current().Count(), 16);
  EXPECT_TRUE(T("db.archive").Obsolete());
  // Tables have level ranges: db.archmap exists from level 22, and db.archive exists up to level
  // 20 but not from 21.
  EXPECT_FALSE(T("db.archmap").ExistsAt(21));
  EXPECT_TRUE(T("db.archmap").ExistsAt(22));
  EXPECT_TRUE(T("db.archive").ExistsAt(20));
  EXPECT_FALSE(T("db.archive").ExistsAt(21));
  Error e2;
  // The Find overload taking an Error returns -1 and names the table in the message.
  EXPECT_EQ(s.Find(StrRef("db.nosuch"), &e2), -1);
  EXPECT_STREQ(e2.Text().Text(), "Table db.nosuch not known!");
}

TEST(DbSchemaTest, OffsetsFollowNaturalAlignment) {
  // REdfile(4@0) RErev(4@4) REtype(4@8) REaction(1@12) REchange(4@16)
  // REdate(4@20) REmodtime(4@24) REdigest(16@28) REsize(8@48) ...
  const DbRecordDesc& d = T("db.rev").Current();
  // REaction is one byte at 12, so REchange is aligned up from 13 to 16. REdigest spans 28 to 44
  // and REsize, 8 bytes, is aligned to 48.
  EXPECT_EQ(d.fields[3].offset, 12);
  EXPECT_EQ(d.fields[4].offset, 16);
  EXPECT_EQ(d.fields[7].offset, 28);
  EXPECT_EQ(d.fields[8].offset, 48);
  // The record size is rounded to a multiple of 8, the alignment of the largest field.
  EXPECT_EQ(d.size % 8, 0);
  Error e;
  // Any size differing from the layout's is fatal, and the message gives both sizes.
  d.CheckSize(d.size + 4, "rev", &e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_STREQ(e.Text().Text(),
               ("DbRecord rev size " + std::to_string(d.size) + " vs " +
                std::to_string(d.size + 4) + "!").c_str());
}

TEST(DbSchemaTest, DeclarationFaultsAreFatal) {
  struct Case {
    const char* fields;
    const char* keys;
    const char* message;
  } cases[] = {
      {"Aname name, Bval float", "Aname", "SetOffset unknown type for Bval!"},
      {"Aname name, Bval int32", "Cname", "Bad type attr Cname!"},
      {"Aname name, Bval int32", "Aname,Bval,Aname", "Too many keys!"},
      {"Aname name, Bval blob", "Aname,Bval", "Keys Bval Aname,Bval have incompatible length/type!"},
  };
  // Each case builds a one-version table into a fresh DbSchema rather than the global one, so
  // faulty declarations cannot touch the real catalogue. The cases are an unknown type, a key
  // naming an undeclared field, three key entries for a two-field table, and a blob key.
  for (const Case& c : cases) {
    DbVersionDecl v[] = {{0, 0, c.fields, nullptr, nullptr}};
    DbTableDecl t[] = {{"db.test", c.keys, v, 1, 0, 0, false, 0}};
    DbSchema s;
    Error e;
    s.Build(t, 1, &e);
    EXPECT_TRUE(e.IsFatal()) << c.fields;
    EXPECT_STREQ(e.Text().Text(), c.message);
  }
  std::string many;
  // The string built here reads "F0 int32, F1 int32, ..." with 65 fields, one more than the build
  // accepts.
  for (int i = 0; i < 65; i++) many += (i ? ", F" : "F") + std::to_string(i) + " int32";
  DbVersionDecl v[] = {{0, 0, many.c_str(), nullptr, nullptr}};
  DbTableDecl t[] = {{"db.test", "F0", v, 1, 0, 0, false, 0}};
  DbSchema s;
  Error e;
  s.Build(t, 1, &e);
  EXPECT_STREQ(e.Text().Text(), "Too many fields!");
}

TEST(DbSchemaTest, VersionForLevel) {
  struct Case {
    const char* table;
    int level;
    int version;
  } cases[] = {
      {"db.rev", 0, 7},  {"db.rev", 22, 7},  {"db.rev", 21, 6},  {"db.rev", 20, 5},
      {"db.rev", 19, 4}, {"db.rev", 5, 4},   {"db.user", 19, 2}, {"db.user", 20, 3},
      {"db.label", 1, 0}, {"db.group", 21, 4},
  };
  // Level 0 selects the current version. For db.rev the mapping is 22 to 7, 21 to 6, 20 to 5, and
  // 19 and every lower level tried to 4.
  for (const Case& c : cases)
    EXPECT_EQ(T(c.table).VersionForLevel(c.level).version, c.version) << c.table << " " << c.level;
}

// The counter named journal with value 7: key bytes "journal\0", data bytes
// version 0 then the int32 in native order.
TEST(DbRecordTest, CounterEncoding) {
  const DbTableSchema& t = T("db.counters");
  DbRecord r(&t.Current());
  r.SetStrAt(0, "journal");
  r.SetIntAt(1, 7);
  StrBuf key, data;
  DbCodec::EncodeKey(t, r, &key);
  DbCodec::EncodeData(t, r, &data);
  // The key is the seven name bytes plus the terminating NUL.
  ASSERT_EQ(key.Length(), 8);
  EXPECT_EQ(memcmp(key.Text(), "journal", 8), 0);
  // The data is one version byte followed by the four bytes of the int32.
  ASSERT_EQ(data.Length(), 5);
  EXPECT_EQ(data[0], 0);
  int32_t v;
  // memcpy reads the value without assuming the buffer is aligned for int32.
  memcpy(&v, data.Text() + 1, 4);
  EXPECT_EQ(v, 7);

  DbRecord back(&t.Current());
  ASSERT_TRUE(DbCodec::DecodeKey(t, key, &back));
  ASSERT_EQ(DbCodec::DecodeData(t, data, &back), DbCodec::DECODE_OK);
  EXPECT_TRUE(back.Equals(r));
}

TEST(DbRecordTest, EmptyStringIsOneNul) {
  const DbTableSchema& t = T("db.counters");
  DbRecord r(&t.Current());
  StrBuf key;
  DbCodec::EncodeKey(t, r, &key);
  // Even an empty name occupies one NUL byte in the key.
  EXPECT_EQ(key.Length(), 1);
  EXPECT_EQ(key[0], 0);
}

TEST(DbRecordTest, RevRoundTripsEveryType) {
  const DbTableSchema& t = T("db.rev");
  const DbRecordDesc& d = t.Current();
  DbRecord r(&d);
  r.SetStrAt(0, "//depot/a b@c");
  r.SetIntAt(1, 3);
  r.SetIntAt(2, 0x1003);
  // 255 comes back from the one-byte REaction field, and 1<<40 from REsize shows that field keeps
  // more than 32 bits.
  r.SetIntAt(3, 255);
  r.SetIntAt(8, 1LL << 40);
  unsigned char dig[16];
  // The digest bytes run 0, 17, ... 255, so both the lowest and highest byte values are covered.
  for (int i = 0; i < 16; i++) dig[i] = (unsigned char)(i * 17);
  r.SetOctetsAt(7, dig);
  r.SetStrAt(11, "//depot/a,v");
  StrBuf key, data;
  DbCodec::EncodeKey(t, r, &key);
  DbCodec::EncodeData(t, r, &data);
  DbRecord back(&d);
  ASSERT_TRUE(DbCodec::DecodeKey(t, key, &back));
  ASSERT_EQ(DbCodec::DecodeData(t, data, &back), DbCodec::DECODE_OK);
  EXPECT_TRUE(back.Equals(r));
  EXPECT_EQ(back.IntAt(8), 1LL << 40);
  EXPECT_EQ(back.IntAt(3), 255);

  // A blob survives too (db.traits).
  const DbTableSchema& tt = T("db.traits");
  DbRecord b(&tt.Current());
  b.SetIntAt(0, 1);
  b.SetStrAt(1, "attr");
  // Blob data keeps an embedded NUL: the decoded length is still 3, unlike name text, which is
  // stored NUL-terminated.
  b.SetStrAt(3, StrRef("x\0y", 3));
  DbCodec::EncodeKey(tt, b, &key);
  DbCodec::EncodeData(tt, b, &data);
  DbRecord b2(&tt.Current());
  ASSERT_TRUE(DbCodec::DecodeKey(tt, key, &b2));
  ASSERT_EQ(DbCodec::DecodeData(tt, data, &b2), DbCodec::DECODE_OK);
  EXPECT_EQ(b2.StrAt(3).Length(), 3);
  EXPECT_TRUE(b2.Equals(b));
}

TEST(DbRecordTest, DamagedAndUnknownDataAreReported) {
  const DbTableSchema& t = T("db.have");
  DbRecord r(&t.Current());
  int seen = -1;
  // The first data byte is the version. Version 9 is unknown and is handed back through seen;
  // version 2 is known but the bytes after it do not fit, so the result is damaged.
  EXPECT_EQ(DbCodec::DecodeData(t, StrRef("\x09" "abc", 4), &r, &seen),
            DbCodec::DECODE_UNKNOWN_VERSION);
  EXPECT_EQ(seen, 9);
  EXPECT_EQ(DbCodec::DecodeData(t, StrRef("\x02" "abc", 4), &r), DbCodec::DECODE_DAMAGED);
  // Empty data has no version byte and counts as damaged. A key without a NUL cannot be decoded.
  EXPECT_EQ(DbCodec::DecodeData(t, StrRef("", 0), &r), DbCodec::DECODE_DAMAGED);
  EXPECT_FALSE(DbCodec::DecodeKey(t, StrRef("no-nul", 6), &r));
}

// A db.working record written in version 0 reads with the newer fields 0.
TEST(DbRecordTest, OlderVersionReadsWithDefaults) {
  const DbTableSchema& t = T("db.working");
  const DbRecordDesc* v0 = t.Version(0);
  ASSERT_NE(v0, nullptr);
  DbRecord old(v0);
  old.SetStrAt(0, "//c/f");
  old.SetStrAt(1, "//depot/f");
  // Positions can differ between versions, so each field is looked up in the version-0 layout.
  old.SetIntAt(v0->Find("WOhrev"), 4);
  old.SetIntAt(v0->Find("WOaction"), 2);
  old.SetIntAt(v0->Find("WOislocked"), 1);
  StrBuf key, data;
  DbCodec::EncodeKey(t, old, &key);
  // Passing v0 writes the data in the old layout rather than the current one.
  DbCodec::EncodeData(t, old, &data, v0);
  DbRecord r(&t.Current());
  r.SetInt(WOtampered, 9);  // stale value must be cleared
  ASSERT_TRUE(DbCodec::DecodeKey(t, key, &r));
  ASSERT_EQ(DbCodec::DecodeData(t, data, &r), DbCodec::DECODE_OK);
  Error e;
  // These name-based accessors report an unknown name through the Error instead of stopping the
  // process.
  EXPECT_EQ(r.Str("WOcfile", &e), "//c/f");
  EXPECT_EQ(r.Str("WOdfile", &e), "//depot/f");
  EXPECT_EQ(r.Int("WOhrev", &e), 4);
  EXPECT_EQ(r.Int("WOaction", &e), 2);
  EXPECT_EQ(r.Int("WOislocked", &e), 1);
  EXPECT_EQ(r.Int("WOtampered", &e), 0);
  EXPECT_EQ(r.Int("WOsize", &e), 0);
  EXPECT_EQ(r.Int("WOvirtual", &e), 0);
  EXPECT_FALSE(e.Test());
  r.Int("WOnosuch", &e);
  EXPECT_STREQ(e.Text().Text(), "Bad type attr WOnosuch!");
}

TEST(DbRecordTest, CountersCappedBelowLevel20) {
  const DbTableSchema& t = T("db.counters");
  const DbRecordDesc& old = t.VersionForLevel(19);
  ASSERT_NE(&old, &t.Current());
  DbRecord r(&t.Current());
  r.SetStrAt(0, "upgrade");
  r.SetIntAt(1, 15);
  DbRecord o;
  // Converting to the level-19 layout caps the "upgrade" counter from 15 to 9. The "change"
  // counter keeps 15, so the cap depends on the counter's name.
  DbCodec::ToVersion(r, old, &o);
  EXPECT_EQ(o.IntAt(1), 9);
  r.SetStrAt(0, "change");
  DbCodec::ToVersion(r, old, &o);
  EXPECT_EQ(o.IntAt(1), 15);
}

// Compares the encoded keys byte-wise and checks that CompareRecords, run on the in-memory
// records, gives the same sign. The result is folded to -1, 0 or 1.
int KeyCmp(const DbTableSchema& t, const DbRecord& a, const DbRecord& b) {
  StrBuf ka, kb;
  DbCodec::EncodeKey(t, a, &ka);
  DbCodec::EncodeKey(t, b, &kb);
  int c = DbCodec::CompareKeys(t, ka.Text(), ka.Length(), kb.Text(), kb.Length());
  EXPECT_EQ(c < 0 ? -1 : c > 0, [&] { int d = DbCodec::CompareRecords(t.key, a, b); return d < 0 ? -1 : d > 0; }());
  return c < 0 ? -1 : c > 0;
}

TEST(DbRecordTest, KeyOrders) {
  // db.rev: same file, higher revision first.
  const DbTableSchema& rev = T("db.rev");
  DbRecord a(&rev.Current()), b(&rev.Current());
  a.SetStrAt(0, "//depot/f");
  b.SetStrAt(0, "//depot/f");
  a.SetIntAt(1, 5);
  b.SetIntAt(1, 4);
  // For the same name, rev 5 sorts before rev 4. After the change below, the name decides first:
  // //depot/f precedes //depot/g whatever the revisions.
  EXPECT_EQ(KeyCmp(rev, a, b), -1);
  b.SetStrAt(0, "//depot/g");
  EXPECT_EQ(KeyCmp(rev, a, b), -1);
  // A name that is a prefix of the other sorts first, whatever follows;
  // bytes above 127 sort after ASCII.
  b.SetStrAt(0, "//depot/f.c");
  b.SetIntAt(1, 9);
  EXPECT_EQ(KeyCmp(rev, a, b), -1);
  EXPECT_EQ(KeyCmp(rev, b, a), 1);
  b.SetStrAt(0, "//depot/\xe9");
  EXPECT_EQ(KeyCmp(rev, a, b), -1);
  b.SetStrAt(0, "");
  // The empty name sorts before //depot/f.
  EXPECT_EQ(KeyCmp(rev, a, b), 1);

  // db.change: newest first.
  const DbTableSchema& ch = T("db.change");
  DbRecord c1(&ch.Current()), c2(&ch.Current());
  c1.SetIntAt(0, 10);
  c2.SetIntAt(0, 9);
  EXPECT_EQ(KeyCmp(ch, c1, c2), -1);
  c2.SetIntAt(0, -3);
  // Changes sort descending as signed values: -3 comes after 9 and 10.
  EXPECT_EQ(KeyCmp(ch, c1, c2), -1);

  // db.fixrev: key bytes hold FXjob, FXchange; order by change descending.
  const DbTableSchema& fr = T("db.fixrev");
  DbRecord f1(&fr.Current()), f2(&fr.Current());
  f1.SetStrAt(0, "job1");
  f1.SetIntAt(1, 5);
  f2.SetStrAt(0, "job0");
  f2.SetIntAt(1, 3);
  // Change 5 sorts before change 3 even though job1 > job0. At equal changes the job breaks the
  // tie, and job1 comes after job0.
  EXPECT_EQ(KeyCmp(fr, f1, f2), -1);
  f2.SetIntAt(1, 5);
  EXPECT_EQ(KeyCmp(fr, f1, f2), 1);
  StrBuf k;
  DbCodec::EncodeKey(fr, f1, &k);
  // The key bytes still begin with "job1" and its NUL; only the comparison puts the change first.
  EXPECT_EQ(memcmp(k.Text(), "job1", 5), 0);

  // db.jobpend: by user, then job.
  const DbTableSchema& jp = T("db.jobpend");
  DbRecord j1(&jp.Current()), j2(&jp.Current());
  j1.SetStrAt(0, "a");
  j1.SetStrAt(1, "zed");
  j2.SetStrAt(0, "b");
  j2.SetStrAt(1, "amy");
  // The user decides first: "a" precedes "b" although "zed" > "amy".
  EXPECT_EQ(KeyCmp(jp, j1, j2), 1);
}

TEST(DbRecordTest, NameKeysFollowTheCaseMode) {
  const DbTableSchema& have = T("db.have");
  DbRecord a(&have.Current()), b(&have.Current()), c(&have.Current());
  a.SetStrAt(0, "//ws/File");
  b.SetStrAt(0, "//ws/file");
  c.SetStrAt(0, "//ws/FILF");
  struct Case {
    int mode, ab, ac;
  } cases[] = {{0, -1, 1}, {1, 0, -1}, {2, -1, -1}};
  // Mode 0 compares raw bytes, so File < file and File > FILF ('i' > 'I'). Mode 1 folds case, so
  // File == file and file < filf. Mode 2 orders by folded text first, so File < FILF.
  for (const Case& k : cases) {
    CaseMode m(k.mode);
    EXPECT_EQ(KeyCmp(have, a, b), k.ab) << k.mode;
    EXPECT_EQ(KeyCmp(have, a, c), k.ac) << k.mode;
  }
  // Hybrid mode: File and file are distinct but sort next to each other.
  CaseMode m(2);
  DbRecord d(&have.Current());
  d.SetStrAt(0, "//ws/filE");
  // In hybrid mode names equal when folded are ordered by their case: File < filE < file, and FILF
  // still follows File.
  EXPECT_EQ(KeyCmp(have, a, d), -1);
  EXPECT_EQ(KeyCmp(have, d, b), -1);
  EXPECT_EQ(KeyCmp(have, c, a), 1);
}

TEST(DbRecordTest, LowestKeySortsFirst) {
  const DbTableSchema& t = T("db.rev");
  DbRecord low(&t.Current()), r(&t.Current());
  // Even an empty name with revision 0x7ffffffe, which sorts first among equal names, comes after
  // the record cleared to the lowest key.
  low.ClearToLowest(t.key);
  r.SetStrAt(0, "");
  r.SetIntAt(1, 0x7ffffffe);
  EXPECT_EQ(KeyCmp(t, low, r), -1);
  const DbTableSchema& ch = T("db.change");
  DbRecord cl(&ch.Current()), c(&ch.Current());
  cl.ClearToLowest(ch.key);
  // 0x7ffffffe would be the first change in descending order, yet the lowest record still precedes
  // it.
  c.SetIntAt(0, 0x7ffffffe);
  EXPECT_EQ(KeyCmp(ch, cl, c), -1);
}

TEST(DbRecordTest, DamagedKeysCompareWithoutCrashing) {
  const DbTableSchema& t = T("db.rev");
  const char a[] = "//depot/f";  // no NUL, no revision
  const char b[] = "//depot/f\0\1\0\0\0";
  // a is the bare 9-byte name with no NUL. b is the same name followed by a NUL and four more
  // bytes (14 in all). The comparison must stay within the given lengths and still tell them
  // apart.
  int c = DbCodec::CompareKeys(t, a, 9, b, 14);
  EXPECT_NE(c, 0);
  EXPECT_EQ(DbCodec::CompareKeys(t, "", 0, "", 0), 0);
}

}  // namespace
