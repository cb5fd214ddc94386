// SpecTokenizer: splits a filled-in form into tags and values.  It reads
// the text byte by byte through a state machine over seven character
// classes (blank, newline, ':', '#', '"', other, end) and counts lines.
//
// States, word mode (single values and lists of lines):
//   START  between fields          -> TAG on the first character of a tag
//   TAG    in a tag                -> TAGV at its ':'
//   TAGV   after the tag's colon   -> VAL on a value, LOOK at the newline
//   VAL    in a value              -> LOOK at newline or '#' (value returned)
//   LOOK   start of a line         -> IND on a blank; any other start ends
//                                     the field's values (back to START)
//   IND    leading blanks          -> VAL on a value
//   QUOTE  inside "..."            -> VAL at the closing quote; QUOTE2 at
//                                     a line end
//   QUOTE2 looking past the line   -> VAL at a quote; error at the end
// Block mode (text fields) replaces TAGV..IND with BTAGV, BVAL, BLOOK and
// BIND: every character of an indented line is literal, the single
// indenting blank is dropped, blank lines inside the block are kept and
// trailing ones dropped, and the whole block is returned as one value.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

class SpecTokenizer {
 public:
  enum Token { T_TAG, T_VALUE, T_ENDVALUES, T_END, T_ERROR };

  explicit SpecTokenizer(const StrPtr& text);
  // After a T_TAG, the caller says whether the field's values are read in
  // block mode.  Errors carry their own message; the caller adds the line.
  Token Next(StrBuf* out, bool block, Error* e);
  int Line() const { return line_; }

 private:
  enum State { START, TAG, TAGV, VAL, LOOK, IND, QUOTE, QUOTE2, BTAGV, BVAL, BLOOK, BIND, ENDBLOCK };
  int Class(int i) const;
  void SkipComment();
  Token Syntax(int from, Error* e);

  const char* p_;
  int len_;
  int pos_ = 0;
  int line_ = 1;
  State state_ = START;
};
