#include "spec/spectokenizer.h"

#include <cassert>

#include "spec/msgspec.h"

namespace {
enum CharClass { C_BLANK, C_NL, C_COLON, C_HASH, C_QUOTE, C_OTHER, C_END };
}

SpecTokenizer::SpecTokenizer(const StrPtr& text) : p_(text.Text()), len_(text.Length()) {}

int SpecTokenizer::Class(int i) const {
  if (i >= len_) return C_END;
  switch (p_[i]) {
    case ' ':
    case '\t':
    case '\r':
      return C_BLANK;
    case '\n':
      return C_NL;
    case ':':
      return C_COLON;
    case '#':
      return C_HASH;
    case '"':
      return C_QUOTE;
    default:
      return C_OTHER;
  }
}

// A comment runs to the end of its line; the newline itself is left for
// the state that follows.
void SpecTokenizer::SkipComment() {
  while (pos_ < len_ && p_[pos_] != '\n') pos_++;
}

SpecTokenizer::Token SpecTokenizer::Syntax(int from, Error* e) {
  if (from > pos_) from = pos_;
  e->Set(MsgSpec::SyntaxError) << StrRef(p_ + from, pos_ - from);
  return T_ERROR;
}

SpecTokenizer::Token SpecTokenizer::Next(StrBuf* out, bool block, Error* e) {
  out->Clear();
  // Block mode is chosen right after a tag, before its values are read.
  assert(!block || state_ == TAGV || state_ == BTAGV || state_ == BVAL || state_ == BLOOK ||
         state_ == BIND || state_ == ENDBLOCK);
  if (state_ == TAGV && block) state_ = BTAGV;
  int start = pos_;       // first byte of the token (tag or value)
  int valEnd = pos_;      // one past the last non-blank byte of a value
  int quoteLineEnd = 0;   // where the line of an unclosed quote ended
  int pendingBlank = 0;   // blank lines held back inside a block
  int lineStart = pos_;   // first byte of the current block line
  for (;;) {
    int c = Class(pos_);
    switch (state_) {
      case START:
        if (c == C_BLANK) {
          pos_++;
        } else if (c == C_NL) {
          pos_++;
          line_++;
        } else if (c == C_COLON) {
          return Syntax(pos_ - 1 > 0 ? pos_ - 1 : 0, e);
        } else if (c == C_HASH) {
          SkipComment();
        } else if (c == C_END) {
          return T_END;
        } else {
          start = pos_++;
          state_ = TAG;
        }
        break;
      case TAG:
        if (c == C_COLON) {
          out->Set(p_ + start, pos_ - start);
          pos_++;
          state_ = TAGV;
          return T_TAG;
        }
        if (c == C_QUOTE || c == C_OTHER) {
          pos_++;
        } else {
          return Syntax(start, e);
        }
        break;
      case TAGV:
        if (c == C_BLANK) {
          pos_++;
        } else if (c == C_NL) {
          pos_++;
          line_++;
          state_ = LOOK;
        } else if (c == C_HASH) {
          SkipComment();
        } else if (c == C_END) {
          return Syntax(start, e);
        } else {
          start = pos_++;
          valEnd = pos_;
          state_ = c == C_QUOTE ? QUOTE : VAL;
        }
        break;
      case VAL:
        if (c == C_BLANK || c == C_COLON || c == C_OTHER) {
          pos_++;
          if (c != C_BLANK) valEnd = pos_;
        } else if (c == C_QUOTE) {
          pos_++;
          valEnd = pos_;
          state_ = QUOTE;
        } else {
          // Newline, comment or end: the value is complete.  A comment or
          // newline is handled by LOOK (a comment skips to the newline,
          // and a newline in LOOK counts as a blank line).
          out->Set(p_ + start, valEnd - start);
          state_ = LOOK;
          return T_VALUE;
        }
        break;
      case LOOK:
        if (c == C_BLANK) {
          pos_++;
          state_ = IND;
        } else if (c == C_NL) {
          pos_++;
          line_++;
        } else if (c == C_COLON) {
          return Syntax(pos_, e);
        } else if (c == C_HASH) {
          SkipComment();
        } else {
          state_ = START;
          return T_ENDVALUES;
        }
        break;
      case IND:
        if (c == C_BLANK) {
          pos_++;
        } else if (c == C_NL) {
          pos_++;
          line_++;
          state_ = LOOK;
        } else if (c == C_HASH) {
          SkipComment();
          state_ = LOOK;
        } else if (c == C_END) {
          return Syntax(pos_, e);
        } else {
          start = pos_++;
          valEnd = pos_;
          state_ = c == C_QUOTE ? QUOTE : VAL;
        }
        break;
      case QUOTE:
        if (c == C_QUOTE) {
          pos_++;
          valEnd = pos_;
          state_ = VAL;
        } else if (c == C_NL || c == C_END) {
          quoteLineEnd = pos_;
          state_ = QUOTE2;
        } else {
          pos_++;
        }
        break;
      case QUOTE2:
        // Looks past the line for a closing quote; a quoted value may run
        // over lines, but one never closed is an error.
        if (c == C_QUOTE) {
          pos_++;
          valEnd = pos_;
          state_ = VAL;
        } else if (c == C_END) {
          e->Set(MsgSpec::NoEndQuote) << StrRef(p_ + start, quoteLineEnd - start);
          return T_ERROR;
        } else {
          if (c == C_NL) line_++;
          pos_++;
        }
        break;
      case BTAGV:
        if (c == C_BLANK) {
          pos_++;
        } else if (c == C_NL) {
          pos_++;
          line_++;
          state_ = BLOOK;
        } else if (c == C_END) {
          return Syntax(start, e);
        } else {
          lineStart = pos_;
          state_ = BVAL;
        }
        break;
      case BVAL:
        if (c == C_NL || c == C_END) {
          for (; pendingBlank > 0; pendingBlank--) out->Append('\n');
          out->Append(p_ + lineStart, pos_ - lineStart).Append('\n');
          if (c == C_NL) {
            pos_++;
            line_++;
          }
          state_ = BLOOK;
        } else {
          pos_++;
        }
        break;
      case BLOOK:
        if (c == C_BLANK) {
          pos_++;
          lineStart = pos_;
          state_ = BIND;
        } else if (c == C_NL) {
          pos_++;
          line_++;
          pendingBlank++;  // leading ones too: only trailing ones drop
        } else if (c == C_COLON) {
          return Syntax(pos_, e);
        } else if (c == C_HASH) {
          SkipComment();
          if (pos_ < len_) {
            pos_++;
            line_++;
          }
        } else {
          state_ = ENDBLOCK;
          if (out->Length()) return T_VALUE;
        }
        break;
      case BIND:
        if (c == C_BLANK) {
          pos_++;
        } else if (c == C_END) {
          state_ = BLOOK;
        } else if (c == C_NL) {
          pos_++;
          line_++;
          pendingBlank++;  // leading ones too: only trailing ones drop
          state_ = BLOOK;
        } else {
          state_ = BVAL;
        }
        break;
      case ENDBLOCK:
        state_ = START;
        return T_ENDVALUES;
    }
  }
}
