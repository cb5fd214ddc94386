// File arguments, revision specifications, the working map and archive
// selection.
#include <gtest/gtest.h>

#include "dm/files/dmarchive.h"
#include "dm/files/dmrevspec.h"
#include "dm/files/dmworkmap.h"
#include "dmtestutil.h"

namespace {

// Prints the path, then " lo=" and the low spec for a range, then " hi=" and the high spec when
// there is any spec: "f#3,5" gives "f lo=#3 hi=#5" and a lone "f#3" gives "f hi=#3"; a failed
// parse gives "ERROR: " and the message.
std::string ParseText(const char* arg) {
  DmFileArg a;
  Error e;
  if (!DmParseFileArg(StrRef(arg), &a, &e)) return "ERROR: " + std::string(e.Text().Text());
  std::string s = a.path.Text();
  if (a.IsRange()) s += " lo=" + std::string(a.lo.text.Text());
  if (a.HasRev()) s += " hi=" + std::string(a.hi.text.Text());
  return s;
}

// Only text after the first # or @ is split at a comma, so "a,b#head" keeps "a,b" as its path;
// doubled markers, empty sides, a third spec and unknown words are unintelligible, while an
// impossible date and a relative # spec have their own messages.
TEST(FileArgs, FourStateParser) {
  struct {
    const char* arg;
    const char* want;
  } cases[] = {
      {"//depot/f", "//depot/f"},
      {"//depot/f#3", "//depot/f hi=#3"},
      {"f@12", "f hi=@12"},
      {"f#3,5", "f lo=#3 hi=#5"},
      {"f#3,@7", "f lo=#3 hi=@7"},
      {"f@>=2024/01/02,@now", "f lo=@>=2024/01/02 hi=@now"},
      {"a,b#head", "a,b hi=#head"},
      {"f##3", "ERROR: Unintelligible revision specification 'f##3'."},
      {"f#@3", "ERROR: Unintelligible revision specification 'f#@3'."},
      {"f#", "ERROR: Unintelligible revision specification 'f#'."},
      {"f#,3", "ERROR: Unintelligible revision specification 'f#,3'."},
      {"f#3,", "ERROR: Unintelligible revision specification 'f#3,'."},
      {"f#3,4,5", "ERROR: Unintelligible revision specification 'f#3,4,5'."},
      {"f#3#4", "ERROR: Unintelligible revision specification 'f#3#4'."},
      {"f#bogus", "ERROR: Unintelligible revision specification 'f#bogus'."},
      {"f@2024/13/40", "ERROR: Invalid changelist/client/label/date '@2024/13/40'."},
      {"f#>3", "ERROR: Can't yet do relative operations on '#>3'."},
      {"f#<=head", "ERROR: Can't yet do relative operations on '#<=head'."},
      {"f@>3,@7", "f lo=@>3 hi=@7"},
  };
  for (auto& c : cases) EXPECT_EQ(ParseText(c.arg), c.want) << c.arg;
}

// A range counts as two specifications: three ranges make six and pass, and adding "d#4" makes
// seven, one over the limit; DM_REV_NONE refuses any spec and DM_REV_SINGLE refuses a range.
TEST(FileArgs, CommandRulesAndSixSpecLimit) {
  std::vector<DmFileArg> out;
  Error e;
  StrRef one[] = {StrRef("f#3")};
  EXPECT_FALSE(DmParseFileArgs(1, one, DM_REV_NONE, &out, &e));
  EXPECT_STREQ(e.Text().Text(), "A revision specification (# or @) cannot be used here.");
  e.Clear();
  StrRef range[] = {StrRef("f#3,4")};
  EXPECT_FALSE(DmParseFileArgs(1, range, DM_REV_SINGLE, &out, &e));
  EXPECT_STREQ(e.Text().Text(), "A revision range cannot be used here.");
  e.Clear();
  StrRef six[] = {StrRef("a#1,2"), StrRef("b#1,2"), StrRef("c#1,2")};
  EXPECT_TRUE(DmParseFileArgs(3, six, DM_REV_RANGE, &out, &e)) << e.Text().Text();
  StrRef seven[] = {StrRef("a#1,2"), StrRef("b#1,2"), StrRef("c#1,2"), StrRef("d#4")};
  EXPECT_FALSE(DmParseFileArgs(4, seven, DM_REV_RANGE, &out, &e));
  EXPECT_STREQ(e.Text().Text(), "Too many revision specifications (max 6).");
}

// Bounds over revisions 1..4 made in changes 10, 20, 30, 40 at times
// 1000, 2000, 3000, 4000.
TEST(FileArgs, Bounds) {
  std::vector<DmRevInfo> revs = {{1, 10, 1000}, {2, 20, 2000}, {3, 30, 3000}, {4, 40, 4000}};
  // lo and hi are the expected first and last revision, hi 0 meaning none matches, as for "f@5"
  // before change 10 or "f#9" past the head; "f@25" takes changes up to 25, revisions 1 and 2, and
  // "f@>20,@99" starts at revision 3.
  struct {
    const char* arg;
    int lo, hi;
  } cases[] = {
      {"f", 1, 4},       {"f#2", 1, 2},      {"f#9", 1, 0},       {"f#none", 1, 0},
      {"f#head", 1, 4},  {"f@25", 1, 2},     {"f@<30", 1, 2},     {"f@=30", 1, 3},
      {"f@5", 1, 0},     {"f#2,4", 2, 4},    {"f#>2,4", 3, 4},    {"f@20,@30", 2, 3},
      {"f@>20,@99", 3, 4}, {"f#<=3", 1, 3},  {"f#<3", 1, 2},
  };
  DmRevTables t;
  for (auto& c : cases) {
    DmFileArg a;
    Error e;
    ASSERT_TRUE(DmParseFileArg(StrRef(c.arg), &a, &e)) << c.arg;
    // Starting at -1 makes a case fail if DmRevBounds leaves either value unset.
    int lo = -1, hi = -1;
    // Only lo and hi are compared; neither the return value nor e is checked.
    DmRevBounds(a, revs, StrRef("//depot/f"), t, &lo, &hi, &e);
    EXPECT_EQ(lo, c.lo) << c.arg;
    EXPECT_EQ(hi, c.hi) << c.arg;
  }
}

// An archive path must be relative, with no empty, "." or ".." component and no backslash, and a
// 256-character name under depot/ is refused; DmNormalisePath instead folds "." and doubled
// slashes, and ".." drops the part before it.
TEST(FileArgs, SafeArchivePaths) {
  struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"depot/a/f", true},  {"/etc/passwd", false}, {"depot/../x", false},
      {"depot/./x", false}, {"depot//x", false},    {"", false},
      {"..", false},        {"depot/a\\b", false},
  };
  for (auto& c : cases) EXPECT_EQ(DmIsSafeArchivePath(StrRef(c.path)), c.ok) << c.path;
  std::string longName = "depot/" + std::string(256, 'x');
  EXPECT_FALSE(DmIsSafeArchivePath(StrRef(longName.c_str())));
  EXPECT_EQ(DmNormalisePath(StrRef("/a/./b//c/../d")), "/a/b/d");
}

class WorkMapTest : public DmTest {};

// far, whose map climbs out with "..", and rem, with DPtype 1, fail to map just as an unknown
// depot does; depot maps "depot/...", so //depot/a/b.c becomes depot/a/b.c.
TEST_F(WorkMapTest, ArchiveSelectionThroughTheDepotMap) {
  PutRow("db.depot", {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", "depot/..."}});
  PutRow("db.depot", {{"DPname", "far"}, {"DPtype", "0"}, {"DPmap", "../far/..."}});
  PutRow("db.depot", {{"DPname", "rem"}, {"DPtype", "1"}, {"DPmap", "rem/..."}});
  DmArchives a;
  Error e;
  a.Load(&env_, &e);
  ASSERT_FALSE(e.Test());
  StrBuf out;
  EXPECT_TRUE(a.ArchivePath(StrRef("//depot/a/b.c"), &out, &e));
  EXPECT_EQ(out, "depot/a/b.c");
  struct {
    const char* file;
    const char* msg;
  } bad[] = {
      {"//nosuch/f", "Can't map //nosuch/f to archive!"},
      {"//far/f", "Can't map //far/f to archive!"},
      {"//rem/f", "Can't map //rem/f to archive!"},
      {"//depot/../../etc/passwd",
       "Archive path '//depot/../../etc/passwd' is not a plain path under the server root."},
      {"//depot/a//b",
       "Archive path '//depot/a//b' is not a plain path under the server root."},
  };
  for (auto& b : bad) {
    // A fresh Error per case, so each comparison sees only that case's message.
    Error be;
    EXPECT_FALSE(a.ArchivePath(StrRef(b.file), &out, &be)) << b.file;
    EXPECT_STREQ(be.Text().Text(), b.msg);
  }
}

// @=N of a pending change, and automatic labels whose Revision leads back
// to themselves, are refused when the names are resolved.
TEST_F(WorkMapTest, ResolveRefusesPendingChangesAndLabelLoops) {
  // Change 5 has CHstatus 0 and change 6 has 1, and the cases expect @=5 refused as pending;
  // DOtype 108 rows are the automatic labels, where self names itself, ping and pong name each
  // other, and rel2 leads through rel to change 6.
  PutRow("db.change", {{"CHchange", "5"}, {"CHstatus", "0"}, {"CHclient", "alice-ws"}});
  PutRow("db.change", {{"CHchange", "6"}, {"CHstatus", "1"}, {"CHclient", "alice-ws"}});
  PutRow("db.domain", {{"DOname", "self"}, {"DOtype", "108"}, {"DOmount", "@self"}});
  PutRow("db.domain", {{"DOname", "ping"}, {"DOtype", "108"}, {"DOmount", "@pong"}});
  PutRow("db.domain", {{"DOname", "pong"}, {"DOtype", "108"}, {"DOmount", "@ping"}});
  PutRow("db.domain", {{"DOname", "rel"}, {"DOtype", "108"}, {"DOmount", "@6"}});
  PutRow("db.domain", {{"DOname", "rel2"}, {"DOtype", "108"}, {"DOmount", "@rel"}});
  struct {
    const char* arg;
    const char* err;  // "" when resolved
  } cases[] = {
      {"f@=5", "Can't use a pending changelist number for this command."},
      {"f@=6", ""},
      {"f@4,@=5", "Can't use a pending changelist number for this command."},
      {"f@self", "Too many automatic labels (label 'self' may refer to itself)."},
      {"f@ping", "Too many automatic labels (label 'ping' may refer to itself)."},
      {"f@rel2", ""},
  };
  for (auto& c : cases) {
    StrRef argv[] = {StrRef(c.arg)};
    std::vector<DmFileArg> args;
    Error e;
    ASSERT_TRUE(DmParseFileArgs(1, argv, DM_REV_RANGE, &args, &e)) << c.arg;
    // The outcome is read from e, not from a return value.
    DmResolveRevSpecs(&env_, &args, &e);
    EXPECT_STREQ(e.Test() ? e.Text().Text() : "", c.err) << c.arg;
    if (!*c.err) {
      // After resolving, the high spec must no longer be of the name kind.
      EXPECT_NE(args[0].hi.kind, DmRevSpec::kName) << c.arg;
    }
  }
}

TEST_F(WorkMapTest, NarrowingAndEmptyReasons) {
  PutRow("db.domain", {{"DOname", "alice-ws"}, {"DOtype", "99"}, {"DOmount", "/home/alice"}});
  // The client's root is /home/alice; its second view row, with VImapflag 1, covers secret/...,
  // which the cases show to be excluded.
  PutRow("db.view", {{"VIname", "alice-ws"}, {"VIseq", "0"}, {"VImapflag", "0"},
                     {"VIdfile", "//depot/main/..."}, {"VIvfile", "//alice-ws/..."}});
  PutRow("db.view", {{"VIname", "alice-ws"}, {"VIseq", "1"}, {"VImapflag", "1"},
                     {"VIdfile", "//depot/main/secret/..."},
                     {"VIvfile", "//alice-ws/secret/..."}});
  DmCaller caller;
  caller.client = "alice-ws";
  // The working directory lies under the root, so "..." and "../src/./z" resolve from
  // /home/alice/src.
  caller.cwd = "/home/alice/src";
  DmWorkMap wm;
  Error e;
  wm.Load(&env_, caller, "read", &e);
  ASSERT_FALSE(e.Test());
  ASSERT_TRUE(wm.Client().exists);

  struct {
    const char* arg;
    const char* depotFile;  // a file to translate
    const char* want;       // its client file, or the error
  } cases[] = {
      {"//depot/main/...", "//depot/main/a", "//alice-ws/a"},
      {"//alice-ws/src/...", "//depot/main/src/x", "//alice-ws/src/x"},
      {"...", "//depot/main/src/y", "//alice-ws/src/y"},
      {"../src/./z", "//depot/main/src/z", "//alice-ws/src/z"},
      {"/home/alice/src/...", "//depot/main/src/w", "//alice-ws/src/w"},
      {"//depot/other/...", "", "ERROR: //depot/other/... - file(s) not in client view."},
      {"//depot/main/secret/x", "", "ERROR: //depot/main/secret/x - file(s) not in client view."},
      {"/tmp/x", "", "ERROR: Path '/tmp/x' is not under client 'alice-ws'."},
      {"//depot/....../x", "", "ERROR: Senseless juxtaposition of wildcards in '//depot/....../x'."},
  };
  for (auto& c : cases) {
    DmArgMap am;
    Error ne;
    StrRef arg(c.arg);
    std::string got;
    // true asks that the argument lie inside the client view; on success am.limit translates the
    // sample depot file to its client file, and error cases leave depotFile empty as it goes
    // unused.
    if (!wm.Narrow(&arg, true, &am, &ne)) {
      got = "ERROR: " + std::string(ne.Text().Text());
    } else {
      StrBuf cf;
      if (am.limit.Translate(0, StrRef(c.depotFile), &cf)) got = cf.Text();
    }
    EXPECT_EQ(got, c.want) << c.arg;
  }
  // A path outside the root is outside the workspace's context, not a
  // misuse of the command.
  {
    DmArgMap outside;
    Error ne;
    StrRef arg("/etc/passwd");
    EXPECT_FALSE(wm.Narrow(&arg, true, &outside, &ne));
    // A path outside the root carries the generic code EV_CONTEXT.
    EXPECT_EQ(ne.GetGeneric(), EV_CONTEXT);
  }
  EXPECT_EQ(wm.LocalPath(StrRef("//alice-ws/src/a.c")), "/home/alice/src/a.c");
  // Without the view requirement a depot argument stands alone.
  DmArgMap am;
  StrRef other("//depot/other/...");
  // With false, a depot path outside the view is accepted, and its limit covers files below it.
  EXPECT_TRUE(wm.Narrow(&other, false, &am, &e));
  EXPECT_TRUE(am.limit.Check(0, StrRef("//depot/other/q")));
}

}  // namespace
