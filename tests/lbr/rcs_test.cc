// The RCS reader, revision tree, check-out, check-in, deletion and writer.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "lbr/lbrrcs.h"
#include "lbr/msglbr.h"
#include "lbr/rcsarchive.h"
#include "lbr/rcscheckout.h"
#include "lbr/rcsfile.h"
#include "lbr/rcslex.h"
#include "lbr/rcsspill.h"
#include "lbrtest.h"
#include "sys/syscalls.h"

namespace {

// Gives each test its own directory for archives and pins the time zone to UTC, so the dates
// written into archives, and the tests' expectations of them, are fixed.
class RcsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The path given to LbrRcs has no ',v'. The archive itself is this path plus ',v', which is how
  // the tests read it.
  std::string Arch(const std::string& name = "f") { return dir / name; }
  // The default time, 1146484800, is written into the archive as 2006.05.01.12.00.00, as
  // NewArchiveLayout expects.
  void Checkin(const std::string& rev, const std::string& content, long long t = 1146484800,
               const std::string& name = "f") {
    Error e;
    LbrRcs l(StrRef(Arch(name).c_str()), StrRef(rev.c_str()));
    l.SetRevisionTime(t);
    Store(&l, content, &e);
    ASSERT_FALSE(e.Test()) << rev << ": " << Text(e);
  }
  std::string Checkout(const std::string& rev, Error* e, const std::string& name = "f") {
    LbrRcs l(StrRef(Arch(name).c_str()), StrRef(rev.c_str()));
    // Reads in 1000-byte chunks so that checkouts cross Read boundaries.
    return Load(&l, e, 1000);
  }
  // Overload that expects success and reports the revision and the error text when it fails.
  std::string Checkout(const std::string& rev) {
    Error e;
    std::string s = Checkout(rev, &e);
    EXPECT_FALSE(e.Test()) << rev << ": " << Text(e);
    return s;
  }
  // Parses bytes and checks out rev, returning the error text ("" if fine).
  static std::string TryCheckout(const std::string& file, const std::string& rev,
                                 std::string* content = nullptr) {
    // Goes straight to the parser and the checkout engine with no files involved; 'x,v' is only
    // the name used in failure messages.
    RcsArchive a;
    Error e;
    if (a.Parse(file.data(), (long long)file.size(), &e)) {
      RcsCheckout co;
      // content is filled only when parsing and Start both succeed and a buffer was passed;
      // otherwise the caller's string is left as it was.
      if (co.Start(&a, StrRef(rev.c_str()), StrRef("x,v"), &e) && content) {
        StrBuf s;
        co.ReadAll(&s);
        content->assign(s.Text(), (size_t)s.Length());
      }
    }
    // Text(e) is empty when nothing failed, so callers compare against "".
    return Text(e);
  }
  TestDir dir;
};

TEST_F(RcsTest, LexerTokens) {
  // Covers a tab and newlines, the head keyword, numbers, an id with a colon, an '@' string
  // holding a doubled '@', a '%3' string taking the three bytes after its newline, and an empty
  // '@@' string.
  std::string src = "head\t1.2;\n x:1.1, @a@@b@ %3\n@;\nz @@";
  RcsLexer lx(src.data(), (long long)src.size());
  Error e;
  RcsToken t;
  struct Want {
    int kind;
    std::string bytes;
    int quote;
  } want[] = {{RT_HEAD, "head", 0}, {RT_NUM, "1.2", 0},    {RT_SEMI, ";", 0},
              {RT_ID, "x", 0},      {RT_COLON, ":", 0},    {RT_NUM, "1.1", 0},
              {RT_COMMA, ",", 0},   {RT_STRING, "a@@b", 2}, {RT_STRING, "@;\n", 1},
              {RT_ID, "z", 0},      {RT_STRING, "", 0},     {RT_EOF, "", 0}};
  for (const Want& w : want) {
    ASSERT_TRUE(lx.Next(&t, &e)) << Text(e);
    EXPECT_EQ(t.kind, w.kind);
    // Token bytes point into the source unchanged, so 'a@@b' keeps its doubled '@'; quote tells
    // the string forms apart.
    EXPECT_EQ(std::string(t.p, (size_t)t.len), w.bytes);
    if (t.kind == RT_STRING) {
      EXPECT_EQ(t.quote, w.quote);
    }
  }
  EXPECT_EQ(lx.Line(), 4);

  struct Bad {
    std::string src;
    const char* msg;
  } bad[] = {{"@abc", "RCS EOF in @ block!"},
             {"%10\nabc", "RCS EOF in @ block!"},
             {"%12", "RCS EOF in @ block!"},
             {std::string(129, 'w'), "RCS token too big!"}};
  // Each bad source fails on the first Next: an unclosed '@', a '%10' with only three bytes after
  // it, a '%12' with nothing after it, and a 129-byte word.
  for (const Bad& b : bad) {
    RcsLexer l2(b.src.data(), (long long)b.src.size());
    Error e2;
    EXPECT_FALSE(l2.Next(&t, &e2));
    EXPECT_EQ(Text(e2), b.msg);
  }
  // 128 bytes is still accepted, so the token limit sits between 128 and 129.
  std::string ok128(128, 'w');
  RcsLexer l3(ok128.data(), 128);
  EXPECT_TRUE(l3.Next(&t, &e));
}

TEST_F(RcsTest, Relations) {
  struct Case {
    const char* a;
    const char* b;
    RcsRelation r;
  } cases[] = {
      {"1.2", "1.2", RR_EQUAL},        {"1.1", "1.2", RR_DOWN},
      {"1.3", "1.2", RR_UP},           {"1.9", "1.10", RR_DOWN},
      {"2.1", "1.9", RR_UP},           {"1.2", "1.2.1.1", RR_MISMATCH},
      {"1.2.1.1", "1.2", RR_ATBRANCH}, {"1.2.1.1", "1.2.1", RR_NUMBRANCH},
      {"1.2.1.3", "1.2.1.1", RR_OUT},  {"1.2.1.1", "1.2.1.3", RR_IN},
      {"1.2.2.1", "1.2.1.1", RR_MISMATCH}, {"1.02", "1.2", RR_EQUAL},
  };
  // Fields compare as numbers, so '1.9' is below '1.10' and '1.02' equals '1.2'. A branch revision
  // gives RR_ATBRANCH against its parent and RR_NUMBRANCH against its own branch number, RR_OUT or
  // RR_IN for revisions on the same branch, and RR_MISMATCH across different branches.
  for (const Case& c : cases)
    EXPECT_EQ(RcsRelate(StrRef(c.a), StrRef(c.b)), c.r) << c.a << " vs " << c.b;
  // The hash shifts the running value left 4 bits and xors in each character; for '1.2' that gives
  // (('1'<<4)^'.')<<4^'2'.
  EXPECT_EQ(RcsHash(StrRef("1.2")), (unsigned)((('1' << 4) ^ '.') << 4 ^ '2'));
}

// A first check-in writes exactly this file.
TEST_F(RcsTest, NewArchiveLayout) {
  Checkin("1.1", "content\n");
  // A single revision is head and full text, with empty branches and next. With no 'strict' entry,
  // 'locks' and 'comment' share one line, and the empty desc and log are written as '@@'.
  EXPECT_EQ(ReadFile(Arch() + ",v"),
            "head     1.1;\n"
            "access   ;\n"
            "symbols  ;\n"
            "locks    ;comment  @@;\n"
            "\n"
            "\n"
            "1.1\n"
            "date     2006.05.01.12.00.00;  author kx;  state Exp;\n"
            "branches ;\n"
            "next     ;\n"
            "\n"
            "\n"
            "desc\n"
            "@@\n"
            "\n"
            "\n"
            "1.1\n"
            "log\n"
            "@@\n"
            "text\n"
            "@content\n@\n");
  LbrRcs l(StrRef(Arch().c_str()), StrRef("1.1"));
  // ArchiveTime reads the revision's stored date back as the same seconds given to
  // SetRevisionTime.
  EXPECT_EQ(l.ArchiveTime(), 1146484800);
}

TEST_F(RcsTest, ManyRevisionsRoundTrip) {
  std::vector<std::string> revs;
  std::string text;
  for (int i = 1; i <= 30; i++) {
    // Insertions, deletions, changes, "@" signs, a last line without LF.
    std::string next;
    for (int j = 0; j < 40; j++) {
      if ((j + i) % 7 == 0) continue;
      next += "l" + std::to_string(j) + ((j * i) % 5 == 0 ? " @r" + std::to_string(i) : "") + "\n";
    }
    if (i % 3 == 0) next += "tail without newline @@";
    if (i == 10) next = "";  // an empty revision
    revs.push_back(next);
    // Each check-in gets its own time, one second after the last.
    Checkin("1." + std::to_string(i), next, 1146484800 + i);
  }
  for (int i = 1; i <= 30; i++)
    EXPECT_EQ(Checkout("1." + std::to_string(i)), revs[(size_t)i - 1]) << i;
  // Stored form: every "@" doubled, a delta text starts with a command.
  std::string raw = ReadFile(Arch() + ",v");
  // Line j=0 of revision 30 is 'l0 @r30', since (0*30)%5 is 0. It is found with its '@' doubled
  // because 1.30 is the head and is stored as full text.
  EXPECT_NE(raw.find("l0 @@r30"), std::string::npos);
  // 1.29 is stored as a delta that begins with a 'd' command.
  EXPECT_NE(raw.find("1.29\nlog\n@@\ntext\n@d"), std::string::npos);
}

// Bytes pass unchanged: carriage returns, NULs, lone "@" lines.
TEST_F(RcsTest, BinaryishTextUnchanged) {
  // The lengths, 19 and 18, are given explicitly so the embedded NUL stays in the strings.
  const std::string v1("dos\r\nnul\0byte\n@\n@@\n", 19);
  const std::string v2("dos\r\n\r\nnul\0byte\n@\n", 18);
  Checkin("1.1", v1);
  Checkin("1.2", v2);
  EXPECT_EQ(Checkout("1.1"), v1);
  EXPECT_EQ(Checkout("1.2"), v2);
}

TEST_F(RcsTest, CheckinBetweenAndReplace) {
  Checkin("1.1", "a\nb\nc\n");
  Checkin("1.3", "a\nB\nc\nd\n");
  // 1.2 goes between them: 1.1's delta is recomputed against it.
  Checkin("1.2", "a\nb\nc\nd\n");
  EXPECT_EQ(Checkout("1.1"), "a\nb\nc\n");
  EXPECT_EQ(Checkout("1.2"), "a\nb\nc\nd\n");
  EXPECT_EQ(Checkout("1.3"), "a\nB\nc\nd\n");
  std::string raw = ReadFile(Arch() + ",v");
  EXPECT_NE(raw.find("1.3\ndate"), std::string::npos);
  // Delta entries appear head first, then each next revision: 1.3, 1.2, 1.1.
  EXPECT_LT(raw.find("\n1.3\ndate"), raw.find("\n1.2\ndate"));
  EXPECT_LT(raw.find("\n1.2\ndate"), raw.find("\n1.1\ndate"));
  // 1.3's next now points at 1.2 rather than at 1.1.
  EXPECT_NE(raw.find("next     1.2;"), std::string::npos);
  EXPECT_NE(raw.find("1.1\nlog\n@@\ntext\n@d4 1\n@"), std::string::npos);
  // Checking in an existing revision replaces its content.
  Checkin("1.2", "changed\n");
  // Replacing 1.2 leaves the content of its neighbours unchanged, so their stored deltas must have
  // been rebuilt around the new text.
  EXPECT_EQ(Checkout("1.1"), "a\nb\nc\n");
  EXPECT_EQ(Checkout("1.2"), "changed\n");
  EXPECT_EQ(Checkout("1.3"), "a\nB\nc\nd\n");
  // A missing revision.
  Error e;
  // 1.7 is absent, so the error carries both RcsNoSuchRev and the outer RcsCheckoutFailed.
  Checkout("1.7", &e);
  EXPECT_TRUE(e.CheckId(MsgLbr::RcsNoSuchRev)) << Text(e);
  EXPECT_TRUE(e.CheckId(MsgLbr::RcsCheckoutFailed));
}

TEST_F(RcsTest, DeleteRevisions) {
  Checkin("1.1", "one\n");
  Checkin("1.2", "two\n");
  Checkin("1.3", "three\n");
  Error e;
  // Deleting the head only marks it while older revisions live.
  LbrRcs h(StrRef(Arch().c_str()), StrRef("1.3"));
  h.Delete(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  // Only the state changes to 'deleted'; the date and author stay as written.
  EXPECT_NE(ReadFile(Arch() + ",v").find("1.3\ndate     2006.05.01.12.00.00;  author kx;  state deleted;"),
            std::string::npos);
  EXPECT_EQ(Checkout("1.1"), "one\n");
  // Deleting the oldest removes it from the file.
  LbrRcs o(StrRef(Arch().c_str()), StrRef("1.1"));
  o.Delete(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  std::string raw = ReadFile(Arch() + ",v");
  EXPECT_EQ(raw.find("\n1.1\n"), std::string::npos);
  // With 1.1 gone, 1.2 becomes the last entry and its next is empty.
  EXPECT_NE(raw.find("1.2\ndate     2006.05.01.12.00.00;  author kx;  state Exp;\nbranches ;\nnext     ;"),
            std::string::npos);
  EXPECT_EQ(Checkout("1.2"), "two\n");
  // A revision that is not there.
  LbrRcs n(StrRef(Arch().c_str()), StrRef("1.1"));
  // 1.1 was already removed above, so deleting it again fails; e was still clear from the earlier
  // deletes.
  n.Delete(&e);
  EXPECT_EQ(Text(e), "RCS non-existant revision 1.1 to delete!");
  // Deleting the last live revision removes the file.
  Error e2;
  LbrRcs m(StrRef(Arch().c_str()), StrRef("1.2"));
  m.Delete(&e2);
  ASSERT_FALSE(e2.Test()) << Text(e2);
  EXPECT_FALSE(Exists(Arch() + ",v"));
  // Nothing at all is left in the directory, not even a temporary file.
  EXPECT_EQ(ShellOutput("ls -A '" + dir.path() + "'"), "");
}

TEST_F(RcsTest, DeleteOnlyRevisionRemovesFile) {
  // Time 0, and a separate archive named 'solo' whose single revision is both head and oldest.
  Checkin("1.1", "only\n", 0, "solo");
  Error e;
  LbrRcs l(StrRef(Arch("solo").c_str()), StrRef("1.1"));
  l.Delete(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_FALSE(Exists(Arch("solo") + ",v"));
}

// Header entries kept and written back: list forms, strict, expand, branch,
// "%"-length strings (written back as "@"-strings), unknown-to-us format
// and ext entries dropped.
TEST_F(RcsTest, HeaderReadAndWrittenBack) {
  // A header that uses every entry that is kept, plus 'format' and 'ext'. The comment is a '%4'
  // string holding the four bytes '# @ ', and 1.1 has a two-digit year.
  std::string src =
      "head 1.2; branch 1.2; access alice, bob; symbols rel:1.2 beta:1.1; "
      "locks kx:1.2; strict; comment %4\n# @ ; expand @kv@; format x; ext @y@\n"
      "1.2 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.1;\n"
      "1.1 date 99.01.02.03.04.05; author kx; state Exp; branches; next;\n"
      "desc @d@\n"
      "1.2 log @l@ text %6\na@b\nc\n"
      "1.1 log @@ text @d2 1\n@\n";
  std::string got;
  EXPECT_EQ(TryCheckout(src, "1.2", &got), "");
  // 1.2's '%6' text holds a bare '@', which comes out unchanged.
  EXPECT_EQ(got, "a@b\nc\n");
  EXPECT_EQ(TryCheckout(src, "1.1", &got), "");
  EXPECT_EQ(got, "a@b\n");
  RcsArchive a;
  Error e;
  ASSERT_TRUE(a.Parse(src.data(), (long long)src.size(), &e)) << Text(e);
  // The two-digit year 99 parses to the same time as 1999.
  EXPECT_EQ(RcsArchive::ParseDate(a.Find(StrRef("1.1"))->date),
            RcsArchive::ParseDate(StrRef("1999.01.02.03.04.05")));
  StrBuf out;
  // On writing, list commas become spaces, the '%' string becomes an '@' string with its '@'
  // doubled, 'format' and 'ext' are dropped, 'strict' joins the locks line, and the two-digit date
  // is kept as it was.
  a.WriteTo(&out);
  EXPECT_EQ(std::string(out.Text()),
            "head     1.2;\n"
            "branch   1.2;\n"
            "access   alice bob;\n"
            "symbols  rel:1.2 beta:1.1;\n"
            "locks    kx:1.2; strict;\n"
            "comment  @# @@ @;\n"
            "expand   @kv@;\n"
            "\n"
            "\n1.2\ndate     2006.05.01.12.00.00;  author kx;  state Exp;\nbranches ;\nnext     1.1;\n"
            "\n1.1\ndate     99.01.02.03.04.05;  author kx;  state Exp;\nbranches ;\nnext     ;\n"
            "\n\ndesc\n@d@\n"
            "\n\n1.2\nlog\n@l@\ntext\n@a@@b\nc\n@\n"
            "\n\n1.1\nlog\n@@\ntext\n@d2 1\n@\n");
  // Re-parsing our own output gives the same output.
  RcsArchive b;
  // Parsing the written form and writing it again must reproduce it byte for byte.
  ASSERT_TRUE(b.Parse(out.Text(), out.Length(), &e)) << Text(e);
  StrBuf again;
  b.WriteTo(&again);
  EXPECT_EQ(std::string(again.Text()), std::string(out.Text()));
}

// A second delta text for a revision is ignored, on reading and writing.
TEST_F(RcsTest, RepeatedDeltaTextIgnored) {
  std::string src =
      "head 1.1; access; symbols; locks; comment @@;\n"
      "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next;\n"
      "desc @@\n1.1 log @first@ text @kept\n@\n1.1 log @second@ text @dropped\n@\n";
  std::string got;
  // Checkout uses the first text block given for 1.1.
  EXPECT_EQ(TryCheckout(src, "1.1", &got), "");
  EXPECT_EQ(got, "kept\n");
  RcsArchive a;
  Error e;
  ASSERT_TRUE(a.Parse(src.data(), (long long)src.size(), &e)) << Text(e);
  StrBuf out;
  a.WriteTo(&out);
  std::string w(out.Text());
  // Only the first log and text for 1.1 are written back.
  EXPECT_NE(w.find("1.1\nlog\n@first@\ntext\n@kept\n@\n"), std::string::npos) << w;
  EXPECT_EQ(w.find("dropped"), std::string::npos) << w;
}

TEST_F(RcsTest, BranchCheckout) {
  std::string src =
      "head 1.2; access; symbols; locks; comment @@;\n"
      "1.2 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.1;\n"
      "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches 1.1.1.1; next;\n"
      "1.1.1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.1.1.2;\n"
      "1.1.1.2 date 2006.05.01.12.00.00; author kx; state Exp; branches; next;\n"
      "desc @@\n"
      "1.2 log @@ text @a\nb\n@\n"
      "1.1 log @@ text @d2 1\n@\n"
      "1.1.1.1 log @@ text @a1 1\nbranch\n@\n"
      "1.1.1.2 log @@ text @d1 1\n@\n";
  std::string got;
  EXPECT_EQ(TryCheckout(src, "1.1.1.1", &got), "");
  EXPECT_EQ(got, "a\nbranch\n");
  EXPECT_EQ(TryCheckout(src, "1.1.1.2", &got), "");
  EXPECT_EQ(got, "branch\n");
  EXPECT_EQ(TryCheckout(src, "1.1.2.1"),
            "RCS checkout x,v failed!\nRCS no such branch 1.1.2.1!");
}

// Damaged archives: each gives its own message and never a crash.
TEST_F(RcsTest, DamagedArchives) {
  // Pieces of a small valid archive, with head 1.2 holding full text 'a\nb\nc\n' and 1.1 below it;
  // each case swaps in one damaged piece.
  const std::string hdr = "head 1.2; access; symbols; locks; comment @@;\n";
  const std::string d12 = "1.2 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.1;\n";
  const std::string d11 = "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next;\n";
  const std::string t12 = "1.2 log @@ text @a\nb\nc\n@\n";
  struct Case {
    std::string file;
    std::string rev;
    std::string msg;
  } cases[] = {
      {hdr + d12 + d11 + "desc @@\n" + t12 + "1.1 log @@ text @d1 1\nd3 1\nd2 1\n@\n", "1.1",
       "RCS checkout x,v failed!\nRCS editLineNumber past currLineNumber!"},
      {hdr + d12 + d11 + "desc @@\n" + t12 + "1.1 log @@ text @x1 1\n@\n", "1.1",
       "RCS checkout x,v failed!\nRCS editLine 'x1 1' bogus!"},
      {hdr + d12 + d11 + "desc @@\n" + t12 + "1.1 log @@ text @d2 9\n@\n", "1.1",
       "RCS checkout x,v failed!\nRCS editLineCount bogus in RcsPieceDelete!"},
      {hdr + d12 + d11 + "desc @@\n" + t12 + "1.1 log @@ text @a2 3\nonly one\n@\n", "1.1",
       "RCS checkout x,v failed!\nRCS editLineCount bogus in RcsPieceDelete!"},
      {hdr + d12 + d11 + "desc @@\n" + t12, "1.1",
       "RCS checkout x,v failed!\nRCS expected revision 1.1 missing!"},
      {hdr + d12 + "desc @@\n" + t12, "1.1",
       "RCS checkout x,v failed!\nRCS expected revision 1.1 missing!"},
      {hdr + d12 + d11 + "desc @@\n" + t12 + "1.1 log @@ text @@\n", "1.0",
       "RCS checkout x,v failed!\nRCS no revision after 1.1!"},
      {hdr + d12 + "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.2;\n" +
           "desc @@\n" + t12 + "1.1 log @@ text @@\n",
       "1.0", "RCS checkout x,v failed!\nRCS loop in revision tree at 1.1!"},
      {hdr + d12 + d11 + "desc @@\n" + t12 + "1.3 log @@ text @@\n", "1.2",
       "RCS parse error at line 9!\nRCS log without matching revision!"},
      {hdr + d12 + d11 + "desc @@\n" + t12 + "junk", "1.2",
       "RCS parse error at line 9!\nRCS expected EOF!"},
      {hdr + "bogus;\n" + d12 + "desc @@\n", "1.2",
       "RCS parse error at line 2!\nRCS expected desc!"},
      {hdr + "1.2 date 2006; author kx state Exp; branches; next;\ndesc @@\n", "1.2",
       "RCS parse error at line 2!\nRCS expected ;!"},
      {hdr + "1.2 author kx;\n", "1.2", "RCS parse error at line 2!\nRCS expected date, got author!"},
      {"head x;", "1.2", "RCS parse error at line 1!\nRCS expected optional revision!"},
      {hdr + d12 + "desc @unterminated", "1.2", "RCS parse error at line 3!\nRCS EOF in @ block!"},
      {hdr + "desc @@\n", "1.2", "RCS checkout x,v failed!\nRCS expected revision 1.2 missing!"},
  };
  // Parse errors name the line and carry no checkout message, while checkout errors come under
  // 'RCS checkout x,v failed!'. For example, 'd1 1', 'd3 1', 'd2 1' goes backwards in line
  // numbers; 'd2 9' deletes past the text's three lines; 'a2 3' promises three lines but only one
  // follows; and a 1.1 whose next points back to 1.2 is a loop.
  for (const Case& c : cases) EXPECT_EQ(TryCheckout(c.file, c.rev), c.msg) << c.file;
}

TEST_F(RcsTest, NoStrictLocksShareLine) {
  std::string src = "head 1.1; access; symbols; locks u:1.1; comment @c@;\n"
                    "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next;\n"
                    "desc @@\n1.1 log @@ text @x\n@\n";
  RcsArchive a;
  Error e;
  ASSERT_TRUE(a.Parse(src.data(), (long long)src.size(), &e));
  StrBuf out;
  a.WriteTo(&out);
  // Without 'strict', the locks entry ends in ';' and the comment follows on the same line.
  std::string want = "head     1.1;\naccess   ;\nsymbols  ;\nlocks    u:1.1;comment  @c@;\n\n\n1.1\n";
  EXPECT_EQ(std::string(out.Text()).substr(0, want.size()), want);
}

TEST_F(RcsTest, FailedCheckinLeavesArchiveByteIdentical) {
  Checkin("1.1", "base\n");
  Checkin("1.2", "base\nmore\n");
  std::string before = ReadFile(Arch() + ",v");
  // Each failure must leave the archive's bytes unchanged and the directory holding only f,v, so
  // no new archive or temporary file may remain.
  auto same = [&](const char* what) {
    EXPECT_EQ(ReadFile(Arch() + ",v"), before) << what;
    EXPECT_EQ(ShellOutput("ls '" + dir.path() + "'"), "f,v\n") << what;
  };
  // Author or state empty.
  {
    RcsFile f;
    Error e;
    f.Open(StrRef((Arch() + ",v").c_str()), RCS_READ | RCS_WRITE, &e);
    // Checks in through RcsArchive directly with an empty author, so no file is written at all.
    f.Archive()->Checkin(StrRef("1.3"), StrRef("x\n"), StrRef(""), StrRef("Exp"), 0, StrRef("f"), &e);
    EXPECT_EQ(Text(e), "RCS checkin author/state empty!");
  }
  same("author");
  // The result is over the size limit.
  {
    // The limit is set on the class, not on an instance, so it is put back right after the store
    // and before the check.
    RcsFile::SetSizeLimit(300);
    Error e;
    LbrRcs l(StrRef(Arch().c_str()), StrRef("1.3"));
    // 401 bytes of content make the resulting archive larger than 300 bytes.
    Store(&l, std::string(400, 'z') + "\n", &e);
    RcsFile::SetSizeLimit(0x60000000LL);
    EXPECT_EQ(Text(e), "Result RCS file '" + Arch() + ",v' is too big; change type to compressed text.");
  }
  same("size");
  // The write of the new archive (a file beside it), its rename, or the
  // write of the revision itself (a temporary file elsewhere) fails.
  static std::string archiveDir;
  // The override lambdas capture nothing, so they read the directory from this static variable,
  // which is set with a trailing '/' for prefix matching.
  archiveDir = dir.path() + "/";
  // Three failures in turn. Pass 0 fails only writes to files under the archive's directory, found
  // by resolving the descriptor through /proc/self/fd. Pass 1 fails every rename. Pass 2 fails
  // every write, including writes to the revision's temporary file.
  for (int which = 0; which < 3; which++) {
    // The override lasts until the end of each loop pass.
    SysCallsOverride o;
    if (which == 0)
      o.calls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t len = readlink(link, target, sizeof target - 1);
        if (len > 0 && std::string(target, (size_t)len).rfind(archiveDir, 0) == 0) {
          errno = ENOSPC;
          return -1;
        }
        return RealSysCalls().write(fd, buf, n);
      };
    else if (which == 1)
      o.calls().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
      };
    else
      o.calls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
      };
    Error e;
    LbrRcs l(StrRef(Arch().c_str()), StrRef("1.3"));
    Store(&l, "new\n", &e);
    // The archive-side failures report RcsCantCommit; a failed write of the revision itself
    // surfaces as the system's ENOSPC text.
    if (which < 2)
      EXPECT_TRUE(e.CheckId(MsgLbr::RcsCantCommit)) << Text(e);
    else
      EXPECT_NE(Text(e).find("No space left on device"), std::string::npos) << Text(e);
  }
  same("write/rename");
  // A damaged archive is not checked into.
  std::string damaged = before;
  // Changing the 'desc' keyword makes the archive unparseable.
  damaged = ReplaceFirst(damaged, "desc", "dexc");
  WriteFile(Arch() + ",v", damaged);
  // The damaged bytes become the baseline that same() compares against.
  before = damaged;
  {
    Error e;
    LbrRcs l(StrRef(Arch().c_str()), StrRef("1.3"));
    Store(&l, "new\n", &e);
    EXPECT_TRUE(e.CheckId(MsgLbr::RcsParseError)) << Text(e);
  }
  same("damaged");
}

// A check-in whose neighbour cannot be checked out (its script is
// damaged) fails before anything is written.
TEST_F(RcsTest, CheckinBesideDamagedRevisionLeavesArchive) {
  // 1.4 falls between 1.5 and 1.3, and 1.3's text 'x1 1' is not an edit command, so building 1.3
  // for the new delta fails.
  const std::string src =
      "head 1.5; access; symbols; locks; comment @@;\n"
      "1.5 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.3;\n"
      "1.3 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.1;\n"
      "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next;\n"
      "desc @@\n1.5 log @@ text @a\nb\n@\n1.3 log @@ text @x1 1\n@\n1.1 log @@ text @d1 1\n@\n";
  WriteFile(Arch() + ",v", src);
  Error e;
  LbrRcs l(StrRef(Arch().c_str()), StrRef("1.4"));
  Store(&l, "a\n", &e);
  EXPECT_TRUE(e.CheckId(MsgLbr::RcsEditLineBogus)) << Text(e);
  EXPECT_TRUE(e.CheckId(MsgLbr::RcsCheckinFailed)) << Text(e);
  // The archive is unchanged and no temporary file is left beside it.
  EXPECT_EQ(ReadFile(Arch() + ",v"), src);
  EXPECT_EQ(ShellOutput("ls '" + dir.path() + "'"), "f,v\n");
}

TEST_F(RcsTest, CheckinRefusals) {
  // The parent directory cannot be made: a file is in the way.
  WriteFile(dir / "plain", "");
  {
    Error e;
    // 'plain' is a regular file, so the directory 'plain/sub' cannot be made.
    std::string f = dir / "plain/sub/f";
    LbrRcs l(StrRef(f.c_str()), StrRef("1.1"));
    Store(&l, "x\n", &e);
    std::string want = "RCS can't make directory for " + f + ",v!\n";
    // Only the start of the message is compared; the system's reason follows it.
    EXPECT_EQ(Text(e).substr(0, want.size()), want);
  }
  // The new file cannot be created.
  {
    // Only in the archive's directory: the revision's temporary file lives
    // in the temporary directory.
    static std::string archiveDir;
    archiveDir = dir.path() + "/";
    SysCallsOverride o;
    // Fails only opens that create a file under the test directory; every other open goes to the
    // real call.
    o.calls().open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_CREAT) && std::string(path).rfind(archiveDir, 0) == 0) {
        errno = EACCES;
        return -1;
      }
      return RealSysCalls().open(path, flags, mode);
    };
    Error e;
    LbrRcs l(StrRef(Arch().c_str()), StrRef("1.1"));
    Store(&l, "x\n", &e);
    // The refused create surfaces as a failed lock on the archive.
    std::string want = "RCS lock on " + Arch() + ",v failed!\n";
    EXPECT_EQ(Text(e).substr(0, want.size()), want);
  }
  // Neither failure left an archive behind.
  EXPECT_FALSE(Exists(Arch() + ",v"));
  // Branch revisions: none to go to, or one that holds forward deltas.
  std::string src = "head 1.2; access; symbols; locks; comment @@;\n"
                    "1.2 date 2006.05.01.12.00.00; author kx; state Exp; branches; next 1.1;\n"
                    "1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches 1.1.1.1; next;\n"
                    "1.1.1.1 date 2006.05.01.12.00.00; author kx; state Exp; branches; next;\n"
                    "desc @@\n1.2 log @@ text @a\n@\n1.1 log @@ text @@\n1.1.1.1 log @@ text @@\n";
  struct Case {
    const char* rev;
    const char* msg;
  } cases[] = {
      {"1.2.1.1", "RCS checkin f#1.2.1.1 failed!\nRCS no branch to revision 1.2.1.1!"},
      {"1.1.1.2", "RCS checkin f#1.1.1.2 failed!\nRCS checkin of branch revision 1.1.1.2 is not supported!"},
      {"1.2.1", "RCS checkin f#1.2.1 failed!\nRCS no branch to revision 1.2.1!"},
  };
  for (const Case& c : cases) {
    RcsArchive a;
    Error e;
    ASSERT_TRUE(a.Parse(src.data(), (long long)src.size(), &e));
    a.Checkin(StrRef(c.rev), StrRef("x\n"), StrRef("kx"), StrRef("Exp"), 0, StrRef("f"), &e);
    EXPECT_EQ(Text(e), c.msg);
  }
}

TEST_F(RcsTest, UnreadableArchive) {
  Error e;
  Checkout("1.1", &e, "missing");
  // A missing archive fails on open, with its full ',v' path in the message.
  EXPECT_NE(Text(e).find("open for read: " + Arch("missing") + ",v"), std::string::npos) << Text(e);
  Checkin("1.1", "x\n");
  ASSERT_EQ(chmod((Arch() + ",v").c_str(), 0), 0);
  // For root, mode 0 does not stop reads, so the unreadable case is checked only for other users.
  if (geteuid() != 0) {
    Error e2;
    Checkout("1.1", &e2);
    EXPECT_NE(Text(e2).find("open for read"), std::string::npos);
  }
}

// An archive that exists but cannot be read is never replaced by a new
// one-revision file (that would drop its history).
TEST_F(RcsTest, UnreadableArchiveIsNotReplaced) {
  Checkin("1.1", "history\n");
  std::string before = ReadFile(Arch() + ",v");
  {
    SysCallsOverride o;
    o.calls().open = [](const char* path, int flags, mode_t mode) {
      std::string p(path);
      // Fails read-only opens of any path ending in ',v'. Opens with O_WRONLY or O_RDWR go
      // through, so only reading the existing archive is refused.
      if (p.size() > 2 && p.compare(p.size() - 2, 2, ",v") == 0 && !(flags & (O_WRONLY | O_RDWR))) {
        errno = EACCES;
        return -1;
      }
      return RealSysCalls().open(path, flags, mode);
    };
    Error e;
    LbrRcs l(StrRef(Arch().c_str()), StrRef("1.2"));
    Store(&l, "new\n", &e);
    EXPECT_NE(Text(e).find("open for read: " + Arch() + ",v: Permission denied"), std::string::npos)
        << Text(e);
  }
  // The history is still there, and no replacement or temporary file exists.
  EXPECT_EQ(ReadFile(Arch() + ",v"), before);
  EXPECT_EQ(ShellOutput("ls '" + dir.path() + "'"), "f,v\n");
}

// Content beyond the size limit is refused while it is written.
TEST_F(RcsTest, ContentOverLimitRefusedEarly) {
  RcsFile::SetSizeLimit(100);
  Error e;
  LbrRcs l(StrRef(Arch().c_str()), StrRef("1.1"));
  // With a 100-byte limit, 150 bytes are written in 60-byte pieces, so the limit is crossed during
  // Write.
  Store(&l, std::string(150, 'x'), &e, 60);
  RcsFile::SetSizeLimit(0x60000000LL);
  EXPECT_EQ(Text(e), "Result RCS file '" + Arch() + ",v' is too big; change type to compressed text.");
  // No archive was created.
  EXPECT_FALSE(Exists(Arch() + ",v"));
}

// The limit is on what a commit writes: an archive already above it is
// read, and only a check-in into it is refused (leaving it as it was).
TEST_F(RcsTest, ArchiveOverLimitStaysReadable) {
  std::string big(300, 'b');
  // A 301-byte revision makes an archive already over the 100-byte limit set next.
  Checkin("1.1", big + "\n");
  std::string before = ReadFile(Arch() + ",v");
  RcsFile::SetSizeLimit(100);
  Error e;
  // Checkout is not subject to the limit.
  std::string out = Checkout("1.1", &e);
  Error ce;
  LbrRcs l(StrRef(Arch().c_str()), StrRef("1.2"));
  Store(&l, "x\n", &ce);
  RcsFile::SetSizeLimit(0x60000000LL);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(out, big + "\n");
  EXPECT_EQ(Text(ce), "Result RCS file '" + Arch() + ",v' is too big; change type to compressed text.");
  // The refused check-in left the archive as it was.
  EXPECT_EQ(ReadFile(Arch() + ",v"), before);
}

// The revision being written goes to a temporary file in the temporary
// directory as it is written (not into memory); the commit reads it from
// there and removes it.
TEST_F(RcsTest, LargeNewRevisionWrittenThroughTemporaryFile) {
  TestDir tmp;
  const char* old = getenv("TEMP");
  std::string saved = old ? old : "";
  // TEMP points at a fresh directory, so its listing shows only this check-in's temporary files.
  setenv("TEMP", tmp.path().c_str(), 1);
  Checkin("1.1", "first\n");
  std::string chunk(1000, 'c');
  chunk += "\n";
  // A small revision stays in memory; one past the limit goes to a
  // temporary file, removed after the check-in.
  const int small = 50, large = (int)(LbrRcs::kMemoryLimit / chunk.size()) + 2;
  std::string want;
  for (int count : {small, large}) {
    std::string rev = count == small ? "1.2" : "1.3";
    LbrRcs l(StrRef(Arch().c_str()), StrRef(rev.c_str()));
    Error e;
    l.Open(true, &e);
    for (int i = 0; i < count; i++) l.Write(chunk.data(), (int)chunk.size(), &e);
    // The listing and the byte count are taken after the writes but before Close, while the
    // temporary file still exists.
    std::string listing = ShellOutput("cd '" + tmp.path() + "' && ls");
    std::string sizes = ShellOutput("cd '" + tmp.path() + "' && cat * 2>/dev/null | wc -c");
    l.Close(&e);
    l.Commit(&e);
    std::string after = ShellOutput("ls '" + tmp.path() + "'");
    ASSERT_FALSE(e.Test()) << Text(e);
    if (count == small) {
      EXPECT_EQ(listing, "") << listing;
    } else {
      EXPECT_EQ(listing.rfind("tmp.", 0), 0u) << listing;
      // The temporary file holds exactly the bytes written: count times 1001.
      EXPECT_EQ(sizes, std::to_string(count * chunk.size()) + "\n");
    }
    // After Commit the temporary directory is empty in both cases.
    EXPECT_EQ(after, "");
    want.clear();
    for (int i = 0; i < count; i++) want += chunk;
    EXPECT_EQ(Checkout(rev), want);
  }
  // TEMP is restored before the final checkout of 1.1.
  if (old) setenv("TEMP", saved.c_str(), 1);
  else unsetenv("TEMP");
  EXPECT_EQ(Checkout("1.1"), "first\n");
}

// The texts a check-in builds (the new content, the neighbour's check-out,
// the deltas) spill to temporary files past the memory limit: the archive
// comes out byte for byte as when they stay in memory, a failing write of
// a spill fails the check-in and leaves the archive as it was, and no
// temporary file is left either way.
TEST_F(RcsTest, CheckinTextsSpillToTemporaryFiles) {
  TestDir tmp;
  const char* old = getenv("TEMP");
  std::string saved = old ? old : "";
  setenv("TEMP", tmp.path().c_str(), 1);
  std::string v1, v2, v3;
  // 300 lines containing '@'. v2 changes every seventh line and v3 drops every eleventh, so both
  // deltas touch many places.
  for (int i = 0; i < 300; i++) {
    v1 += "line @" + std::to_string(i) + "\n";
    v2 += i % 7 ? "line @" + std::to_string(i) + "\n" : "changed " + std::to_string(i) + "\n";
    v3 += i % 11 ? "line @" + std::to_string(i) + "\n" : "";
  }
  auto build = [&](const std::string& name) {
    Checkin("1.1", v1, 1146484800, name);
    Checkin("1.3", v3, 1146484900, name);
    // Checking in 1.2 last puts it between 1.1 and 1.3, so the check-in builds a check-out of a
    // neighbour and two deltas.
    Checkin("1.2", v2, 1146484850, name);  // between the two: both deltas
    return ReadFile(Arch(name) + ",v");
  };
  std::string inMemory = build("mem");
  // A limit of 1 makes every text spill; it is reset with 0 at the end.
  RcsSpill::SetMemoryLimitForTest(1);
  std::string spilled = build("spill");
  // The spilled build must give the same bytes as the in-memory build, although their archive
  // names differ.
  EXPECT_EQ(spilled, inMemory);
  const std::pair<const char*, std::string*> revs[] = {{"1.1", &v1}, {"1.2", &v2}, {"1.3", &v3}};
  for (auto& [rev, want] : revs) {
    Error e;
    EXPECT_EQ(Checkout(rev, &e, "spill"), *want) << rev;
    EXPECT_FALSE(e.Test()) << Text(e);
  }
  EXPECT_EQ(ShellOutput("ls '" + tmp.path() + "'"), "");

  static std::string tempDir;
  // Static for the capture-less write override, which fails only writes to files in the temporary
  // directory.
  tempDir = tmp.path() + "/";
  {
    SysCallsOverride o;
    o.calls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t len = readlink(link, target, sizeof target - 1);
      if (len > 0 && std::string(target, (size_t)len).rfind(tempDir, 0) == 0) {
        errno = ENOSPC;
        return -1;
      }
      return RealSysCalls().write(fd, buf, n);
    };
    Error e;
    LbrRcs l(StrRef(Arch("spill").c_str()), StrRef("1.4"));
    // Checking in 1.4 with every text spilling makes the first write to a spill fail.
    Store(&l, v1, &e);
    EXPECT_NE(Text(e).find("No space left on device"), std::string::npos) << Text(e);
  }
  RcsSpill::SetMemoryLimitForTest(0);
  // The archive is unchanged after the failure.
  EXPECT_EQ(ReadFile(Arch("spill") + ",v"), spilled);
  EXPECT_EQ(ShellOutput("ls '" + tmp.path() + "'"), "");
  if (old) setenv("TEMP", saved.c_str(), 1);
  else unsetenv("TEMP");
}

// The heap in use (arena and large blocks) whenever a check-in writes.
size_t HeapInUse() {
  // mallinfo2 reports bytes in use in the arena (uordblks) and in separately mapped blocks
  // (hblkhd); their sum is the heap in use.
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
// Shared with the write override, which cannot capture.
size_t heapPeak = 0;

// A check-in of a large file changed throughout (a delta as large as the
// file) keeps the texts out of the heap: the old archive is mapped, the
// new content, the old head's check-out and the delta live in temporary
// files.  Only the per-line tables of the comparison grow with the file
// (here 24,000 lines), not with its bytes.
TEST_F(RcsTest, LargeCheckinKeepsItsTextsOutOfTheHeap) {
  TestDir tmp;
  const char* old = getenv("TEMP");
  std::string saved = old ? old : "";
  setenv("TEMP", tmp.path().c_str(), 1);
  std::string line(999, 'x'), v1, v2;
  // Each line is the number padded with 'x' to 999 bytes plus a newline. v2 puts 'y' before the
  // number on even lines, so half the lines change and the delta is about as large as the file.
  for (int i = 0; i < 24000; i++) {  // 24 MB
    std::string n = std::to_string(i);
    v1 += n + line.substr(n.size()) + "\n";
    v2 += (i % 2 ? n : "y" + n) + line.substr(n.size()) + "\n";
  }
  Checkin("1.1", v1);
  // Measured after 1.1 is in place, so only the growth from the 1.2 check-in counts.
  size_t before = HeapInUse();
  heapPeak = before;
  {
    SysCallsOverride o;
    // Samples heap use at every write, which covers writes to the spill files and to the new
    // archive.
    o.calls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      heapPeak = std::max(heapPeak, HeapInUse());
      return RealSysCalls().write(fd, buf, n);
    };
    Checkin("1.2", v2);
  }
  // Growth must stay under 10 MiB for a file of about 24 MB.
  EXPECT_LT(heapPeak - before, (size_t)10 << 20) << "heap grew by " << (heapPeak - before);
  if (old) setenv("TEMP", saved.c_str(), 1);
  else unsetenv("TEMP");
  EXPECT_EQ(Checkout("1.1"), v1);
  EXPECT_EQ(Checkout("1.2"), v2);
}

TEST_F(RcsTest, CheckoutReadsInAnyChunks) {
  std::string text;
  for (int i = 0; i < 500; i++) text += "@line@ " + std::to_string(i) + "\n";
  Checkin("1.1", text);
  Checkin("1.2", text + "end\n");
  // Chunk sizes 1 and 3 split lines and '@' signs across Read calls; 1.1 is rebuilt from 1.2
  // through a delta.
  for (int chunk : {1, 3, 4096}) {
    Error e;
    LbrRcs l(StrRef(Arch().c_str()), StrRef("1.1"));
    EXPECT_EQ(Load(&l, &e, chunk), text) << chunk;
  }
}

}  // namespace
