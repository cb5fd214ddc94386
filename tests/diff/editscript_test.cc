#include "diff/editscript.h"

#include <gtest/gtest.h>

#include "diff/msgdiff.h"

namespace {

TEST(EditScript, Applies) {
  StrBuf out;
  Error e;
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
    StrBuf out("untouched");
    Error e;
    ApplyEditScript(StrRef("1\n2\n3\n4\n5\n"), StrRef(c.script), &out, &e);
    EXPECT_TRUE(e.CheckId(c.want)) << c.script << " -> " << e.Text().Text();
    EXPECT_STREQ(out.Text(), "untouched") << c.script;
  }
}

}  // namespace
