/*
 * Tests Md5 against three known digests, each fed whole, one byte at a time, and again after
 * Reset. It also checks hex conversion: Md5FromHex accepts mixed case, Md5HexOf writes upper case,
 * and text that is empty, too short, too long, non-hex or holds a space is refused.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

namespace {

TEST(Md5, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string text, hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
  };
  for (const Case& c : cases) {
    Md5 whole;
    whole.Update(c.text.data(), c.text.size());
    EXPECT_STREQ(whole.Hex().Text(), c.hex.c_str()) << c.text;
    Md5 pieces;
    // One-byte updates make the hash carry partial blocks across calls, and the result must equal
    // the single-update digest.
    for (char ch : c.text) pieces.Update(&ch, 1);
    EXPECT_STREQ(pieces.Hex().Text(), c.hex.c_str()) << c.text;
    // Reset starts over.
    pieces.Reset();
    pieces.Update(c.text.data(), c.text.size());
    EXPECT_STREQ(pieces.Hex().Text(), c.hex.c_str()) << c.text;
  }
}

TEST(Md5, HexRoundTripAndRefusals) {
  unsigned char d[16];
  // The input mixes lower and upper case and comes back entirely upper case.
  ASSERT_TRUE(Md5FromHex(StrRef("900150983cd24fb0D6963F7D28E17F72"), d));
  EXPECT_STREQ(Md5HexOf(d).Text(), "900150983CD24FB0D6963F7D28E17F72");
  for (const char* bad : {"", "900150983CD24FB0D6963F7D28E17F7", "900150983CD24FB0D6963F7D28E17F72A",
                          "900150983CD24FB0D6963F7D28E17F7G", "900150983CD24FB0D6963F7D28E17F 2"})
    EXPECT_FALSE(Md5FromHex(StrRef(bad), d)) << bad;
}

}  // namespace
