/*
 * Tests the character-set support. CharStep walks a string one character at a time according to
 * its set. CharSetUTF8Valid checks UTF-8 and keeps state between Valid calls until Reset, so a
 * character split across buffers still validates. CharSetLookup and CharSetName map between names
 * and set numbers. CharSetCvt::Create builds a converter between two sets, Reverse builds the
 * opposite direction, and Cvt advances the source and destination pointers and returns a result
 * code while counting lines.
 */
#include "support/charset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/charcvt.h"
#include "support/error.h"

namespace {

int Count(const char* s, int charSet) {
  // The unique_ptr owns the step that CreateCharStep allocates from the start pointer and set
  // number.
  std::unique_ptr<CharStep> step(CreateCharStep(s, charSet));
  // CountChars takes the end pointer, here the position of the NUL.
  return step->CountChars(s + std::strlen(s));
}

TEST(CharStep, CountsCharactersPerSet) {
  struct Case { const char* text; int charSet; int chars; };
  // CS_NONE and an unknown set number such as 99 both count bytes. A lone continuation byte counts
  // as one character, and so does a six-byte lead sequence, so only the "x" after it adds one
  // more.
  const Case cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC", CS_UTF8, 3},     // letter, two-byte, three-byte
      {"\x80z", CS_UTF8, 2},                     // a lone continuation byte
      {"\xF0\x9F\x98\x80!", CS_UTF8, 2},
      {"\xFC\x80\x80\x80\x80\x80" "x", CS_UTF8, 2},
      {"a\xC3\xA9", CS_NONE, 3},                 // bytes
      {"a\xC3\xA9", 99, 3},
      {"\x82\xA0" "b\xE0\x40", CS_SHIFTJIS, 3},
      {"\x8F\xA1\xA1" "x\x8E\xB1\xA4\xA2", CS_EUCJP, 4},
      {"", CS_UTF8, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Count(c.text, c.charSet), c.chars) << c.text;
}

// A lead byte just before the NUL must not make the step run past the terminator.
TEST(CharStep, NeverPassesTheTerminatingNul) {
  for (int cs : {CS_UTF8, CS_SHIFTJIS, CS_EUCJP}) {
    const char text[] = "a\xE3";  // a lead byte then the NUL (0x8F.. for EUC too)
    const char eucText[] = "a\x8F\xA1";
    const char* s = cs == CS_EUCJP ? eucText : text;
    std::unique_ptr<CharStep> step(CreateCharStep(s, cs));
    // This first step only moves past the 'a', which leaves the step on the lead byte.
    step->Next();
    const char* end = s + std::strlen(s);
    EXPECT_EQ(step->Next(), end) << cs;
    EXPECT_EQ(step->Next(), end) << cs;  // stays at the NUL
  }
  // A Shift-JIS lead byte with nothing after it still counts as one character.
  EXPECT_EQ(Count("\x81", CS_SHIFTJIS), 1);
}

TEST(CharSetUTF8Valid, WellFormedSequences) {
  struct Case { std::string bytes; int want; };
  // PARTIAL appears only when a multi-byte sequence is cut off at the end of the input. The
  // INVALID cases cover overlong forms, values past the Unicode limit, bytes that cannot start a
  // sequence, a lone continuation byte, and a lead byte followed by ASCII. An empty input is
  // VALID.
  const Case cases[] = {
      {"plain ascii", CharSetValid::VALID},
      {"\xF4\x8F\xBF\xBF", CharSetValid::VALID},
      {"\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80", CharSetValid::VALID},
      {"\xF4\x90\x80\x80", CharSetValid::INVALID},
      {"\xED\xA0\x80", CharSetValid::INVALID},
      {"\xE0\x80\x80", CharSetValid::INVALID},
      {"\xC0\x80", CharSetValid::INVALID},
      {"\xF5\x80\x80\x80", CharSetValid::INVALID},
      {"\x80", CharSetValid::INVALID},
      {"\xC3" "a", CharSetValid::INVALID},
      {"ok\xC3", CharSetValid::PARTIAL},
      {"", CharSetValid::VALID},
  };
  for (const Case& c : cases) {
    CharSetUTF8Valid v;
    EXPECT_EQ(v.Valid(c.bytes.data(), (int)c.bytes.size()), c.want) << c.bytes;
    // IsValid is true only for VALID, so a PARTIAL ending also counts as not valid.
    EXPECT_EQ(CharSetUTF8Valid::IsValid(StrRef(c.bytes)), c.want == CharSetValid::VALID);
  }
}

TEST(CharSetUTF8Valid, CharacterSplitAcrossBuffers) {
  CharSetUTF8Valid v;
  const char first[] = "x\xE2\x82";
  const char* last = nullptr;
  // `last` points to the start of the unfinished character, just after the 'x'.
  EXPECT_EQ(v.Valid(first, 3, &last), CharSetValid::PARTIAL);
  EXPECT_EQ(last, first + 1);
  const char second[] = "\xAC!";
  // The pending two bytes plus this continuation byte finish the character, so `last` reaches the
  // end of the second buffer.
  EXPECT_EQ(v.Valid(second, 2, &last), CharSetValid::VALID);
  EXPECT_EQ(last, second + 2);

  // The second-byte check survives the split: 0xF4 then 0x90 is invalid.
  v.Reset();
  EXPECT_EQ(v.Valid("\xF4", 1), CharSetValid::PARTIAL);
  // The pending lead byte carries its second-byte range check into the next call.
  EXPECT_EQ(v.Valid("\x90\x80\x80", 3), CharSetValid::INVALID);
  // A pending continuation is forgotten by Reset.
  EXPECT_EQ(v.Valid("\xC3", 1), CharSetValid::PARTIAL);
  v.Reset();
  EXPECT_EQ(v.Valid("a", 1), CharSetValid::VALID);
}

TEST(CharSet, Names) {
  EXPECT_EQ(CharSetLookup("utf8"), CS_UTF8);
  EXPECT_EQ(CharSetLookup("shiftjis"), CS_SHIFTJIS);
  EXPECT_EQ(CharSetLookup("klingon"), -1);
  EXPECT_STREQ(CharSetName(CS_EUCJP), "eucjp");
  EXPECT_STREQ(CharSetName(77), "");
}

// Translators.

std::string Convert(CharSetCvt* cvt, const std::string& in, CharSetCvt::Result* result) {
  // 64 bytes is enough for every input here. Cvt is told the end of the buffer, so it cannot write
  // past it.
  char out[64];
  const char* src = in.data();
  char* dst = out;
  *result = cvt->Cvt(&src, in.data() + in.size(), &dst, out + sizeof out);
  // Cvt has moved `dst`, so the difference from `out` is the number of bytes written.
  return std::string(out, dst - out);
}

TEST(CharSetCvt, ConvertsBothWaysAndCountsLines) {
  Error e;
  std::unique_ptr<CharSetCvt> in(CharSetCvt::Create(CS_ISO8859_1, CS_UTF8, &e));
  ASSERT_TRUE(in) << e.Text().Text();
  CharSetCvt::Result r;
  EXPECT_EQ(Convert(in.get(), "caf\xE9\nx\n", &r), "caf\xC3\xA9\nx\n");
  EXPECT_EQ(r, CharSetCvt::CVT_OK);
  // Lines are counted from 1, so two newlines give 3.
  EXPECT_EQ(in->LineCount(), 3);

  // Reverse returns a new converter for UTF-8 to ISO-8859-1, owned separately from `in`.
  std::unique_ptr<CharSetCvt> out(in->Reverse());
  ASSERT_TRUE(out);
  EXPECT_EQ(Convert(out.get(), "caf\xC3\xA9", &r), "caf\xE9");
  EXPECT_EQ(r, CharSetCvt::CVT_OK);
  // A character split at the end of the input is left for the next call.
  EXPECT_EQ(Convert(out.get(), "ab\xC3", &r), "ab");
  EXPECT_EQ(r, CharSetCvt::CVT_PARTIAL);
  // No mapping in the target set: the error is reported near its line.
  out->Reset();
  EXPECT_EQ(Convert(out.get(), "1\n2\n\xE2\x82\xAC", &r), "1\n2\n");
  EXPECT_EQ(r, CharSetCvt::CVT_ERROR);
  // The line count stops at the line holding the unmappable character.
  EXPECT_EQ(out->LineCount(), 3);

  std::unique_ptr<CharSetCvt> sj(CharSetCvt::Create(CS_UTF8, CS_SHIFTJIS, &e));
  ASSERT_TRUE(sj);
  EXPECT_EQ(Convert(sj.get(), "\xE3\x81\x82", &r), "\x82\xA0");
}

TEST(CharSetCvt, OutputFullAndUnsupportedPairs) {
  Error e;
  std::unique_ptr<CharSetCvt> cvt(CharSetCvt::Create(CS_UTF8, CS_ISO8859_1, &e));
  ASSERT_TRUE(cvt);
  std::string in = "abcdef";
  const char* src = in.data();
  char out[4];
  char* dst = out;
  // Six input bytes meet four output bytes, so conversion stops with DSTFULL and `src` has
  // advanced by exactly the four bytes that were written.
  EXPECT_EQ(cvt->Cvt(&src, in.data() + in.size(), &dst, out + 4), CharSetCvt::CVT_DSTFULL);
  EXPECT_EQ(src - in.data(), 4);

  // An unsupported pair yields null, and the message names both sets. A set number with no name is
  // printed as its digits.
  EXPECT_EQ(CharSetCvt::Create(CS_SHIFTJIS, CS_EUCJP, &e), nullptr);
  EXPECT_STREQ(e.Text().Text(), "Unable to translate between character sets shiftjis and eucjp.");
  Error e2;
  EXPECT_EQ(CharSetCvt::Create(42, CS_UTF8, &e2), nullptr);
  EXPECT_STREQ(e2.Text().Text(), "Unable to translate between character sets 42 and utf8.");
}

}  // namespace
