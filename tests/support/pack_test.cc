/*
 * Tests the pack routines. PackInt writes decimal text ending in a NUL, and PackString writes the
 * decimal length, a NUL, then the raw bytes. The LE routines write fixed little-endian words, with
 * LEString prefixed by an LE32 length. Unpacker reads values back in the same order, and a read
 * that would pass the end yields zero or empty and sets Overrun.
 */
#include "support/pack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(const StrBuf& b) { return std::string(b.Text(), b.Length()); }

TEST(Pack, WrittenBytes) {
  StrBuf b;
  PackInt(&b, -305);
  PackString(&b, StrRef("ab\0c", 4));
  // "-305\0" is 5 bytes, "4\0" is 2 and "ab\0c" is 4, for 11 in all. No NUL follows the string's
  // bytes.
  EXPECT_EQ(Bytes(b), std::string("-305\0" "4\0" "ab\0c", 11));

  StrBuf le;
  PackLE32(&le, 0x01020304u);
  PackLE64(&le, 0x1122334455667788ull);
  PackLEString(&le, StrRef("hi"));
  // 4 bytes for the LE32, 8 for the LE64, then the length 2 as four bytes and "hi", for 18 in all.
  EXPECT_EQ(Bytes(le), std::string("\x04\x03\x02\x01"
                                   "\x88\x77\x66\x55\x44\x33\x22\x11"
                                   "\x02\0\0\0hi", 18));
}

TEST(Pack, RoundTrip) {
  StrBuf b;
  PackInt(&b, 0);
  PackInt(&b, -9223372036854775807LL);
  PackString(&b, StrRef(""));
  PackString(&b, StrRef("x\0y", 3));
  PackLE32(&b, 0xFFFFFFFFu);
  PackLE64(&b, 1ull << 40);
  PackLEString(&b, StrRef("tail"));
  Unpacker u(b);
  EXPECT_EQ(u.Int(), 0);
  EXPECT_EQ(u.Int(), -9223372036854775807LL);
  EXPECT_EQ(u.String().Length(), 0);
  EXPECT_EQ(std::string(u.String().View()), std::string("x\0y", 3));
  EXPECT_EQ(u.LE32(), 0xFFFFFFFFu);
  EXPECT_EQ(u.LE64(), 1ull << 40);
  EXPECT_EQ(std::string(u.LEString().View()), "tail");
  EXPECT_TRUE(u.AtEnd());
  EXPECT_FALSE(u.Overrun());
}

TEST(Pack, ReadingPastTheEndGivesZeroAndEmpty) {
  // A decimal integer may end at the end of the data instead of a NUL.
  Unpacker a(StrRef("12"));
  EXPECT_EQ(a.Int(), 12);
  EXPECT_FALSE(a.Overrun());
  // A second Int at the end returns 0 and sets Overrun.
  EXPECT_EQ(a.Int(), 0);
  EXPECT_TRUE(a.Overrun());

  struct Case { std::string data; int kind; };  // 0 dec string, 1 LE32, 2 LE64, 3 LE string
  // Each case promises more bytes than remain: a decimal length of 5 with 3 bytes after it, a
  // negative length, a short LE32, a short LE64, an LE length of 5 with 3 bytes, and an LE length
  // of all ones.
  const Case cases[] = {
      {std::string("5\0abc", 5), 0},  {std::string("-1\0abc", 6), 0},
      {std::string("\1\2\3", 3), 1}, {std::string("\1\2\3\4\5\6\7", 7), 2},
      {std::string("\5\0\0\0abc", 7), 3}, {std::string("\377\377\377\377", 4), 3},
  };
  for (const Case& c : cases) {
    Unpacker u(StrRef(c.data.data(), (int)c.data.size()));
    switch (c.kind) {
      case 0: EXPECT_EQ(u.String().Length(), 0); break;
      case 1: EXPECT_EQ(u.LE32(), 0u); break;
      case 2: EXPECT_EQ(u.LE64(), 0u); break;
      case 3: EXPECT_EQ(u.LEString().Length(), 0); break;
    }
    EXPECT_TRUE(u.Overrun()) << c.kind;
    EXPECT_TRUE(u.AtEnd());
    // Once overrun, further reads keep returning 0.
    EXPECT_EQ(u.LE32(), 0u);  // and stays at the end
  }
}

}  // namespace
