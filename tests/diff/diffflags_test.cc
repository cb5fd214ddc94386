/*
 * Checks ParseDiffFlags against a table of flag strings, each with the output form, sequence kind,
 * raw context number and effective context line count it should yield.
 */
#include "diff/diffflags.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseDiffFlags, Table) {
  struct Case {
    const char* text;
    DiffForm form;
    DiffSeqKind kind;
    int context;
    // ContextLines() gives 3 when context is 0, as the first row shows, and the context number
    // otherwise.
    int lines;
  };
  // Digits join into one number even across a letter ("1u2" gives 12), a later letter can reset
  // the kind ("Hb" ends as linesSpace), and characters with no meaning leave the defaults.
  const Case cases[] = {
      {"", DiffForm::normal, DiffSeqKind::lines, 0, 3},
      {"c5", DiffForm::context, DiffSeqKind::lines, 5, 5},
      {"u", DiffForm::unified, DiffSeqKind::lines, 0, 3},
      {"U12", DiffForm::unified, DiffSeqKind::lines, 12, 12},
      {"1u2", DiffForm::unified, DiffSeqKind::lines, 12, 12},
      {"n", DiffForm::rcs, DiffSeqKind::lines, 0, 3},
      {"s", DiffForm::summary, DiffSeqKind::lines, 0, 3},
      {"h", DiffForm::html, DiffSeqKind::words, 0, 3},
      {"Hb", DiffForm::html, DiffSeqKind::linesSpace, 0, 3},
      {"bl", DiffForm::normal, DiffSeqKind::linesEol, 0, 3},
      {"cw", DiffForm::context, DiffSeqKind::linesAllSpace, 0, 3},
      {"x-z!", DiffForm::normal, DiffSeqKind::lines, 0, 3},
      {"N", DiffForm::normal, DiffSeqKind::lines, 0, 3},  // letters are case-sensitive here
  };
  for (const Case& c : cases) {
    DiffFlags f = ParseDiffFlags(c.text);
    EXPECT_EQ(f.form, c.form) << c.text;
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.context, c.context) << c.text;
    EXPECT_EQ(f.ContextLines(), c.lines) << c.text;
  }
  // A null flag string parses like an empty one.
  EXPECT_EQ(ParseDiffFlags((const char*)nullptr).form, DiffForm::normal);
}

}  // namespace
