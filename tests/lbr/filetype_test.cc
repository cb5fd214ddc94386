/*
 * Tests the file-type parser, the formatter, the combiner and the codes derived from a type. Each
 * accepted text is checked for its value and its short form, and that short form must parse back
 * to the same value. Refused texts must give the exact message and leave the output value
 * untouched. Further tests cover merging a partial type into a default, the three-character client
 * code, and the archive kind a type maps to.
 */
#include "lbr/filetype.h"

#include <gtest/gtest.h>

#include "lbr/msglbr.h"
#include "lbrtest.h"

namespace {

// Copies the formatted StrBuf into a std::string so EXPECT_EQ compares text. longForm asks for
// base name plus modifiers, so 0x20 gives "text+k" rather than "ktext".
std::string Fmt(FileType t, bool longForm = false) {
  StrBuf b;
  FileTypeFormat(t, &b, longForm);
  return b.Text();
}

// shortForm is what formatting the parsed value yields, which need not be the input: "text+k"
// parses to 0x20 and formats as "ktext".
struct ParseCase {
  const char* text;
  FileType value;
  const char* shortForm;
};

TEST(FileTypeTest, ParseAndFormatRoundTrip) {
  const ParseCase cases[] = {
      {"text", 0x0, "text"},
      {"binary", 0x10003, "binary"},
      {"binary+k", 0x10023, "binary+k"},
      {"text+ko", 0x10, "text+ko"},
      {"text+k", 0x20, "ktext"},          // the table name wins
      {"ktext", 0x20, "ktext"},
      {"text+kS", 0xa0, "text+kS"},
      {"binary+F", 0x10001, "ubinary"},
      {"binary+D", 0x10000, "binary+D"},
      {"text+x", 0x20000, "xtext"},
      {"xtext+k", 0x20020, "kxtext"},
      {"symlink", 0x40000, "symlink"},
      {"unicode+x", 0xa0000, "xunicode"},
      {"apple+lw", 0x1d0043, "apple+lw"},
      {"text+mwl", 0x300040, "text+lmw"},  // letters come out in table order
      {"tempobj", 0x110081, "tempobj"},
      {"+x", 0x1020005, "+x"},
      {"+C", 0x1000003, "+C"},
      {"binary+Co", 0x10013, "binary+ko"},  // o alone sets the Id-only field
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    Error e;
    FileType t = 0;
    // ASSERT ends the whole test on the first refused text, since the value and form checks below
    // would mean nothing without a parse.
    ASSERT_TRUE(FileTypeParse(StrRef(c.text), &t, false, &e)) << Text(e);
    EXPECT_EQ(t, c.value);
    EXPECT_EQ(Fmt(t), c.shortForm);
    // The short form parses back to the same value.
    FileType again = 0;
    Error e2;
    ASSERT_TRUE(FileTypeParse(StrRef(c.shortForm), &again, false, &e2)) << Text(e2);
    EXPECT_EQ(again, t);
  }
}

// The long form always carries a "+" after the base name, even with no modifiers: 0x10003 gives
// "binary+" and 0x0 gives "text+".
TEST(FileTypeTest, LongFormAndUnset) {
  EXPECT_EQ(Fmt(0x10003, true), "binary+");
  EXPECT_EQ(Fmt(0x0, true), "text+");
  EXPECT_EQ(Fmt(0x10023, true), "binary+k");
  EXPECT_EQ(Fmt(0x20, true), "text+k");
  EXPECT_EQ(Fmt(0x20000), "xtext");
  EXPECT_EQ(Fmt(0x20000, true), "text+x");
  // Base kind 0x90000 is in no row.
  EXPECT_EQ(Fmt(0x90000), "unset");
}

struct BadCase {
  const char* text;
  bool full;
  const char* message;
};

TEST(FileTypeTest, ParseErrors) {
  const BadCase cases[] = {
      {"txt", false, "Invalid file type 'txt'; see 'kx help filetypes'."},
      {"Text", false, "Invalid file type 'Text'; see 'kx help filetypes'."},
      {"text+q", false, "Invalid file type modifier on 'text+q'; see 'kx help filetypes'."},
      {"text+CF", false, "Only one storage modifier +C +D +F or +S allowed on 'text+CF'."},
      {"symlink+x", false,
       "Disallowed modifier (executable symlinks) on 'symlink+x'; see 'kx help filetypes'."},
      {"resource+x", false,
       "Disallowed modifier (executable resource forks) on 'resource+x'; see 'kx help "
       "filetypes'."},
      {"apple+k", false,
       "Disallowed modifier (RCS keyed Macintosh file) on 'apple+k'; see 'kx help filetypes'."},
      {"+k", true, "A partial file type is not allowed here."},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Error e;
    // Starting from a non-zero value proves that a refused parse leaves the output exactly as it
    // was.
    FileType t = 0x1234;
    EXPECT_FALSE(FileTypeParse(StrRef(c.text), &t, c.full, &e));
    EXPECT_EQ(t, 0x1234u);
    EXPECT_EQ(Text(e), c.message);
  }
  // A partial type is fine where no full type is required.
  Error e;
  FileType t = 0;
  // The same text that is refused above with full set to true.
  EXPECT_TRUE(FileTypeParse(StrRef("+k"), &t, false, &e));
  EXPECT_EQ(t, 0x1000025u);
}

TEST(FileTypeTest, Combine) {
  auto P = [](const char* s) {
    Error e;
    FileType t = 0;
    EXPECT_TRUE(FileTypeParse(StrRef(s), &t, false, &e)) << s;
    return t;
  };
  // FT_ABSENT on either side yields the other side unchanged.
  EXPECT_EQ(FileTypeCombine(FT_ABSENT, 0x10003), 0x10003u);
  EXPECT_EQ(FileTypeCombine(0x20, FT_ABSENT), 0x20u);
  // A full new type replaces the default.
  EXPECT_EQ(FileTypeCombine(0x10003, 0x20), 0x10003u);
  // Partial: storage replaced only when given, flags added.
  EXPECT_EQ(FileTypeCombine(P("+x"), 0x10003), 0x30003u);
  // "+F" over ktext: the storage bits of 0x20 (zero) become F's 1 and the k flag stays, so the
  // result is 0x21.
  EXPECT_EQ(FileTypeCombine(P("+F"), 0x20), 0x21u);
  EXPECT_EQ(FileTypeCombine(P("+kl"), 0x3), 0x63u);
  EXPECT_EQ(FileTypeCombine(P("+S"), 0x10001), 0x10081u);
  EXPECT_EQ(FileTypeCombine(0x1400005, 0x0), 0x400000u);  // the client flag is carried
  // Disallowed combinations lose their bit silently.
  EXPECT_EQ(FileTypeCombine(P("+x"), 0x40000), 0x40000u);
  EXPECT_EQ(FileTypeCombine(P("+k"), 0xd0003), 0xd0003u);
}

// The middle character tracks lineEnd in every case but the 0x400000 one, where 9 gives "0". The
// alt flag changes only the first character: 0x10003 with 3 gives "130" without alt and "930" with
// it.
TEST(FileTypeTest, ClientCode) {
  struct Case {
    FileType type;
    int lineEnd;
    bool alt;
    const char* code;
  } cases[] = {
      {0x0, 0, false, "000"},        {0x0, 1, false, "910"},
      {0x20000, 1, false, "B10"},    {0x10003, 3, false, "130"},
      {0x10003, 3, true, "930"},     {0xd0003, 2, true, "C20"},
      {0xd0003, 2, false, "D20"},    {0x40000, 4, false, "440"},
      {0x400000, 9, false, "001"},   {0x80000, 1, false, "810"},
  };
  for (const Case& c : cases) {
    StrBuf b;
    FileTypeClientCode(c.type, c.lineEnd, c.alt, &b);
    EXPECT_EQ(std::string(b.Text()), c.code) << std::hex << c.type << " " << c.lineEnd;
  }
}

// 0x110081 (tempobj) and 0x110083 differ only in the low storage bits, yet they map to kinds 4 and
// 6.
TEST(FileTypeTest, ArchiveKindOfType) {
  EXPECT_EQ(FileTypeLbrKind(0x0), 0);
  EXPECT_EQ(FileTypeLbrKind(0x10001), 1);
  EXPECT_EQ(FileTypeLbrKind(0x2), 2);
  EXPECT_EQ(FileTypeLbrKind(0x10003), 3);
  EXPECT_EQ(FileTypeLbrKind(0x110081), 4);
  EXPECT_EQ(FileTypeLbrKind(0x110083), 6);
}

}  // namespace
