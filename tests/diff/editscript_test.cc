/*
 * Tests ApplyEditScript, which rebuilds a text from a base and an RCS-form script of "dN M" and
 * "aN M" commands. A valid script writes the result, an empty one copies the base, and a damaged
 * one is refused with an error, leaving the output untouched.
 */
#include "diff/editscript.h"

#include <gtest/gtest.h>

#include <random>

#include "diff/msgdiff.h"

namespace {

TEST(EditScript, Applies) {
  StrBuf out;
  Error e;
  // Positions count base lines: d1 1 drops "1", a2 2 adds x and y after "2", d3 2 drops "3" and
  // "4", and a4 1 appends z without a newline.
  ApplyEditScript(StrRef("1\n2\n3\n4\n"), StrRef("d1 1\na2 2\nx\ny\nd3 2\na4 1\nz"), &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_STREQ(out.Text(), "2\nx\ny\nz");
  ApplyEditScript(StrRef("keep\n"), StrRef(""), &out, &e);
  EXPECT_STREQ(out.Text(), "keep\n");
  ApplyEditScript(StrRef(""), StrRef("a0 1\nonly\n"), &out, &e);
  EXPECT_STREQ(out.Text(), "only\n");
}

TEST(EditScript, DamagedScriptsAreReported) {
  struct Case {
    const char* script;
    ErrorId want;
  };
  // Commands must rise through the base, where lines start at 1. A zero count or a range beyond
  // the five base lines is past the end. Two text lines cannot satisfy "a1 3".
  const Case cases[] = {
      {"d3 1\nd1 1\n", MsgDiff::ScriptOutOfOrder},
      {"a3 1\nx\nd2 1\n", MsgDiff::ScriptOutOfOrder},
      {"d2 1\na0 1\nx\n", MsgDiff::ScriptOutOfOrder},
      {"x1 1\n", MsgDiff::ScriptBadCommand},
      {"d1\n", MsgDiff::ScriptBadCommand},
      {"d1 1 \n", MsgDiff::ScriptBadCommand},
      {"d-1 1\n", MsgDiff::ScriptBadCommand},
      {"d1 99999999999\n", MsgDiff::ScriptBadCommand},
      {"\n", MsgDiff::ScriptBadCommand},
      {"d5 2\n", MsgDiff::ScriptPastEnd},
      {"d0 1\n", MsgDiff::ScriptOutOfOrder},
      {"d2 0\n", MsgDiff::ScriptPastEnd},
      {"a6 1\nx\n", MsgDiff::ScriptPastEnd},
      {"a1 3\nx\ny\n", MsgDiff::ScriptShortText},
  };
  for (const Case& c : cases) {
    // Starting from "untouched" shows whether a refused script wrote anything.
    StrBuf out("untouched");
    Error e;
    ApplyEditScript(StrRef("1\n2\n3\n4\n5\n"), StrRef(c.script), &out, &e);
    EXPECT_TRUE(e.CheckId(c.want)) << c.script << " -> " << e.Text().Text();
    EXPECT_STREQ(out.Text(), "untouched") << c.script;
  }
}

// Scripts made of random command-like bytes: each either applies or is
// refused with a message, and a refusal leaves the output alone.
TEST(EditScript, RandomScriptsNeverCrash) {
  std::mt19937 rng(5);
  const char alphabet[] = "ad0123456789 \nx";
  int applied = 0;
  for (int i = 0; i < 3000; i++) {
    std::string script;
    int n = rng() % 24;
    for (int k = 0; k < n; k++) script += alphabet[rng() % (sizeof alphabet - 1)];
    StrBuf out("untouched");
    Error e;
    ApplyEditScript(StrRef("1\n2\n3\n4\n5\n6\n7\n8\n9\n"), StrRef(script), &out, &e);
    if (e.Test()) {
      EXPECT_STREQ(out.Text(), "untouched");
      EXPECT_EQ(e.GetId(0).Subsystem(), ES_LBR);
    } else {
      applied++;
    }
  }
  // At least one random script must apply, so the loop does not exercise refusals alone.
  EXPECT_GT(applied, 0);
}

}  // namespace
