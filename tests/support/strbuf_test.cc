/*
 * Tests StrBuf: its growth policy and length limit, chained appends, appending or setting from its
 * own bytes, copy, move and decimal formatting. It also tests StrPtr comparison under the
 * process-wide case mode, integer parsing, and VarArray growth and removal.
 */
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/vararray.h"

namespace {

TEST(StrBuf, EmptyOwnsNothingAndGrowthFollowsPolicy) {
  StrBuf b;
  EXPECT_EQ(b.Size(), 0);
  EXPECT_STREQ(b.Text(), "");
  b.Clear();
  EXPECT_EQ(b.Size(), 0);

  // Growing from empty allocates exactly the length plus the NUL: 10 + 1 = 11.
  b.Append("0123456789");  // from the shared empty string: exactly L
  EXPECT_EQ(b.Size(), 11);
  // The needed size of 12 exceeds 11, so the new size is (3 * 12 + 90) / 2 = 63.
  b.Append("x");  // L = 12 > 11: (3 * 12 + 90) / 2
  EXPECT_EQ(b.Size(), 63);
  EXPECT_STREQ(b.Text(), "0123456789x");

  StrBuf big;
  big.Append(std::string(5000, 'a').c_str());
  EXPECT_EQ(big.Size(), 5001);
  EXPECT_EQ(big.Length(), 5000);
  EXPECT_EQ(big.Text()[5000], 0);

  // Clear resets the length but keeps the allocated size of 63.
  b.Clear();  // keeps the allocation
  EXPECT_EQ(b.Size(), 63);
  EXPECT_EQ(b.Length(), 0);
  EXPECT_STREQ(b.Text(), "");
}

TEST(StrBuf, AppendsChainAndStayTerminated) {
  StrBuf b;
  b.Append("ab").Append(StrRef("cdef", 2)).AppendInt(-42).Append('!');
  b << " " << 7 << StrRef("z");
  EXPECT_STREQ(b.Text(), "abcd-42! 7z");
  EXPECT_EQ(b.Length(), 11);

  // Appending a view of itself across a reallocation.
  StrBuf s("xyz");
  // Each append doubles the length while reading from the buffer being reallocated: 3 * 2^6 = 192
  // = 3 * 64.
  for (int i = 0; i < 6; i++) s.Append(s);
  EXPECT_EQ(s.Length(), 3 * 64);
  EXPECT_EQ(std::string(s.Text(), 6), "xyzxyz");

  // Setting from a view of itself keeps the bytes.
  StrBuf self("abcdef");
  // The source overlaps the destination, first as a prefix and then offset by one byte.
  self.Set(StrRef(self.Text(), 3));
  EXPECT_STREQ(self.Text(), "abc");
  self.Set(StrRef(self.Text() + 1, 2));
  EXPECT_STREQ(self.Text(), "bc");

  // Extend returns space for 3 bytes past the current text, and Terminate must follow to put the
  // NUL after them.
  char* p = b.Extend(3);
  std::memcpy(p, "QRS", 3);
  b.Terminate();
  EXPECT_STREQ(b.Text(), "abcd-42! 7zQRS");
}

// A length that would pass the limit (or overflow) stops the process
// before a byte is written: never a write past the buffer.
TEST(StrBufDeathTest, GrowingPastTheLimitStopsBeforeWriting) {
  // Both an empty and a non-empty start are tried, so the limit check must hold whatever the
  // current length.
  for (int start : {0, 10}) {
    SCOPED_TRACE(start);
    EXPECT_DEATH(
        {
          StrBuf b;
          b.Append(std::string((size_t)start, 'x').c_str());
          b.Extend(0x7FFFFFFF);
        },
        "length limit exceeded");
    EXPECT_DEATH(
        {
          StrBuf b("0123456789");
          b.Reserve(StrBuf::kMaxLength - 5);
        },
        "length limit exceeded");
  }
}

TEST(StrBuf, CopyMoveAndDecimalFormatting) {
  StrBuf a("hello");
  StrBuf c(a);
  c.Append("!");
  EXPECT_STREQ(a.Text(), "hello");
  StrBuf m(std::move(c));
  EXPECT_STREQ(m.Text(), "hello!");
  // A moved-from StrBuf is left empty.
  EXPECT_EQ(c.Length(), 0);

  struct Case { long long v; const char* want; };
  const Case cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {1234567890123LL, "1234567890123"},
                        {LLONG_MIN, "-9223372036854775808"}, {INT_MAX, "2147483647"}};
  for (const Case& c : cases) {
    StrBuf b;
    b.AppendInt(c.v);
    EXPECT_STREQ(b.Text(), c.want);
  }
}

TEST(StrPtr, CompareUnderEachCaseMode) {
  struct Case { const char* a; const char* b; int mode; int sign; };
  const Case cases[] = {
      {"ABC", "abc", 0, -1}, {"ABC", "abc", 1, 0}, {"ABC", "abc", 2, -1},
      {"abc", "ABD", 1, -1}, {"abc", "ABD", 2, -1}, {"abc", "ABD", 0, 1},
      {"ab", "abc", 0, -1},  {"abc", "ab", 1, 1},   {"\xe9", "e", 0, 1},
      {"same", "same", 2, 0},
  };
  // The case mode is global, so it is saved and restored to keep other tests unaffected. Mode 1
  // compares "ABC" and "abc" as equal, while modes 0 and 2 order "ABC" first. In mode 0, "\xe9"
  // sorts after "e".
  int saved = StrPtr::CaseMode();
  for (const Case& c : cases) {
    StrPtr::SetCaseMode(c.mode);
    int r = StrRef(c.a).Compare(StrRef(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " mode " << c.mode;
  }
  StrPtr::SetCaseMode(0);
  // CompareFolded ignores case even in mode 0.
  EXPECT_EQ(StrRef("ABx").CompareFolded(StrRef("abx")), 0);
  EXPECT_EQ(StrRef("abcdef").ComparePrefix(StrRef("abcxyz"), 3), 0);
  EXPECT_NE(StrRef("abcdef").ComparePrefix(StrRef("abcxyz"), 4), 0);
  // CharEqual follows the mode: only mode 1 treats 'A' and 'a' as equal.
  EXPECT_FALSE(StrPtr::CharEqual('A', 'a'));
  StrPtr::SetCaseMode(1);
  EXPECT_TRUE(StrPtr::CharEqual('A', 'a'));
  StrPtr::SetCaseMode(2);
  EXPECT_FALSE(StrPtr::CharEqual('A', 'a'));
  StrPtr::SetCaseMode(saved);
}

TEST(StrPtr, ParseInteger) {
  struct Case { const char* text; long long want; };
  const Case cases[] = {{"  42x", 42}, {"-17", -17}, {"+5", 5}, {"abc", 0},
                        {"", 0},       {"\t\n9 9", 9}, {"- 3", 0}, {"12345678901", 12345678901LL}};
  for (const Case& c : cases) EXPECT_EQ(StrRef(c.text).Atoi64(), c.want) << c.text;
  EXPECT_EQ(StrRef("123", 2).Atoi(), 12);  // the length rules, not the NUL
}

TEST(VarArray, GrowthAndRemoval) {
  VarArray a;
  EXPECT_EQ(a.Allocated(), 0);
  int vals[200];
  for (int i = 0; i < 76; i++) a.Put(&vals[i]);
  // After 76 puts the expected capacity is (3 * 75 + 150) / 2 = 187.
  EXPECT_EQ(a.Allocated(), (3 * 75 + 150) / 2);
  EXPECT_EQ(a.Count(), 76);
  // Remove returns the item and shifts later items down by one.
  EXPECT_EQ(a.Remove(0), &vals[0]);
  EXPECT_EQ(a.Get(0), &vals[1]);
  EXPECT_EQ(a.Count(), 75);
  // An index at or past Count returns nullptr.
  EXPECT_EQ(a.Get(75), nullptr);
}

}  // namespace
