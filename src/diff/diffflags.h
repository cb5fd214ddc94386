// DiffFlags: the options of one diff, parsed from the letters that follow
// "-d" in a command's options (for example "-du5" or "-dl").
//
//   digits      context line count (decimal, appended; 0 means 3)
//   c C         context form          u U   unified form
//   n           RCS edit script       s     summary of counts
//   h H         HTML form, comparing words
//   b           lines ignoring changes in runs of spaces and tabs
//   l           lines ignoring line-end differences
//   w           lines ignoring all spaces and tabs
// Any other character is ignored.
#pragma once

#include "support/strptr.h"

enum class DiffForm { normal = 0, context = 1, unified = 2, rcs = 3, html = 4, summary = 5 };

// How a file is cut into elements; the numbers are the reader kinds.
enum class DiffSeqKind { lines = 0, words = 1, linesEol = 2, linesSpace = 3, linesAllSpace = 4 };

struct DiffFlags {
  DiffForm form = DiffForm::normal;
  DiffSeqKind kind = DiffSeqKind::lines;
  int context = 0;  // 0 means the default of 3

  int ContextLines() const { return context > 0 ? context : 3; }
};

DiffFlags ParseDiffFlags(const StrPtr& text);
inline DiffFlags ParseDiffFlags(const char* text) { return ParseDiffFlags(StrRef(text ? text : "")); }
