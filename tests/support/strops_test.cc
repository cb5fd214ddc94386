/*
 * Tests the StrOps string helpers, mostly through tables of input and expected output. Covered are
 * word splitting with a limit, ASCII-only case changes, tab indenting, replace-all, hex encoding
 * and decoding, wildcard percent escaping, and the seconds text with three significant digits.
 * Each loop streams the input into the failure message so a failing row can be identified.
 */
#include "support/strops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies a StrPtr's view into a std::string so EXPECT_EQ can compare it and print it.
std::string S(const StrPtr& p) { return std::string(p.View()); }

TEST(StrOps, SplitWords) {
  StrRef w[3];
  // Spaces, tabs and newlines all separate words. With a limit of 3 the result is 3 and "four" is
  // never stored.
  EXPECT_EQ(StrOps::SplitWords(StrRef("  one\ttwo \n three four"), w, 3), 3);
  EXPECT_EQ(S(w[0]), "one");
  EXPECT_EQ(S(w[1]), "two");
  EXPECT_EQ(S(w[2]), "three");
  // Input made only of whitespace yields no words. A limit of 0 yields none even when words are
  // present.
  EXPECT_EQ(StrOps::SplitWords(StrRef(" \t\n"), w, 3), 0);
  EXPECT_EQ(StrOps::SplitWords(StrRef("a b"), w, 0), 0);
}

TEST(StrOps, CaseChanges) {
  // The non-ASCII letter is several bytes in the source encoding. Lower and Caps change only ASCII
  // letters, and Caps here raises just the first one.
  StrBuf b("MiXeD ÄZ1");
  StrOps::Lower(&b);
  EXPECT_STREQ(b.Text(), "mixed Äz1");  // bytes above ASCII untouched
  StrOps::Caps(&b);
  EXPECT_STREQ(b.Text(), "Mixed Äz1");
  StrBuf empty;
  // Empty buffers must pass through both calls without growing.
  StrOps::Caps(&empty);
  StrOps::Lower(&empty);
  EXPECT_EQ(empty.Length(), 0);
}

TEST(StrOps, IndentAndReplace) {
  struct Case { const char* in; const char* want; };
  // Every line gets a leading tab and a closing newline, so "a\nb" gains a final newline. A
  // trailing newline does not create an extra empty line, empty input stays empty, and empty lines
  // are still indented.
  const Case indent[] = {{"a\nb", "\ta\n\tb\n"}, {"a\n", "\ta\n"}, {"", ""}, {"\n\nx", "\t\n\t\n\tx\n"}};
  for (const Case& c : indent) {
    StrBuf out;
    StrOps::Indent(&out, StrRef(c.in));
    EXPECT_STREQ(out.Text(), c.want) << c.in;
  }
  struct Rep { const char* text; const char* find; const char* with; const char* want; };
  // Matches are replaced left to right without overlap: "aaaa" with "aa" gives two matches, so
  // "bb". An empty or over-long search string leaves the text unchanged, and an empty replacement
  // deletes each match.
  const Rep reps[] = {
      {"a.b.c", ".", "::", "a::b::c"}, {"aaaa", "aa", "b", "bb"}, {"abc", "", "x", "abc"},
      {"abc", "abcd", "x", "abc"},     {"xyx", "x", "", "y"},
  };
  for (const Rep& r : reps) {
    StrBuf out;
    StrOps::ReplaceAll(&out, StrRef(r.text), StrRef(r.find), StrRef(r.with));
    EXPECT_STREQ(out.Text(), r.want) << r.text;
  }
}

TEST(StrOps, Hex) {
  const unsigned char bytes[] = {0x00, 0x7f, 0xab, 0xff};
  StrBuf hex;
  // Each byte becomes two upper-case hex digits, so 4 bytes give 8 characters, and FromHex
  // restores the same 4 bytes.
  StrOps::ToHex(bytes, 4, &hex);
  EXPECT_STREQ(hex.Text(), "007FABFF");
  StrBuf back;
  EXPECT_TRUE(StrOps::FromHex(hex, &back));
  EXPECT_EQ(back.Length(), 4);
  EXPECT_EQ(std::memcmp(back.Text(), bytes, 4), 0);
  // Rejected inputs are an odd digit count and characters that are not hex digits.
  for (const char* bad : {"ABC", "0G", "zz"}) {
    StrBuf out;
    EXPECT_FALSE(StrOps::FromHex(StrRef(bad), &out)) << bad;
  }
}

TEST(StrOps, Wildcards) {
  StrBuf esc;
  // Only '@', '#', '%' and '*' are escaped, each as '%' plus two upper-case hex digits.
  StrOps::WildcardEscape(StrRef("a@b#c%d*e"), &esc);
  EXPECT_STREQ(esc.Text(), "a%40b%23c%25d%2Ae");
  StrBuf back;
  StrOps::WildcardUnescape(esc, &back);
  EXPECT_STREQ(back.Text(), "a@b#c%d*e");

  struct Case { const char* in; const char* want; };
  // Unescaping decodes only the four upper-case codes made by the escaper. Other codes, lower-case
  // hex, a cut-off code and a trailing '%' stay literal. In "%%40" the first '%' stays and "%40"
  // becomes '@'.
  const Case cases[] = {{"%41", "%41"}, {"%2a", "%2a"}, {"%4", "%4"}, {"100%", "100%"}, {"%%40", "%@"}};
  for (const Case& c : cases) {
    StrBuf out;
    StrOps::WildcardUnescape(StrRef(c.in), &out);
    EXPECT_STREQ(out.Text(), c.want) << c.in;
  }
}

TEST(StrOps, SecondsTextHasThreeSignificantDigits) {
  struct Case {
    long long ms;
    const char* text;
  };
  // Values below 1000 ms print as ".ddd", and negatives as ".000". From 1000 the digits are cut,
  // not rounded: 1234 gives "1.23", 9999 gives "9.99", 12345 gives "12.3". From 100000 only whole
  // seconds remain.
  const Case cases[] = {
      {-5, ".000"},   {0, ".000"},    {7, ".007"},     {500, ".500"},    {999, ".999"},
      {1000, "1.00"}, {1234, "1.23"}, {1500, "1.50"},  {9999, "9.99"},   {10000, "10.0"},
      {12345, "12.3"}, {99999, "99.9"}, {100000, "100"}, {123456, "123"}, {200000, "200"},
  };
  for (const Case& c : cases) EXPECT_STREQ(StrOps::SecondsText(c.ms).Text(), c.text) << c.ms;
}

}  // namespace
