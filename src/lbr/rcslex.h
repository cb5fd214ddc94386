// RcsLexer: cuts the bytes of an RCS archive into tokens.
//
//   bytes 8-13 and 32   white space, skipped between tokens
//   ; : ,               single-character tokens
//   @...@               string; "@@" inside stands for "@" (quote 2 when
//                       present, else 0); the token is the stored bytes
//   %N\n then N bytes   length-prefixed string (N: at most 31 characters
//                       up to the newline); the bytes are taken as they
//                       are and must be quoted when written (quote 1)
//   other               a word up to white space, ":", ";", "," or "@",
//                       at most 128 bytes: a revision number when made of
//                       digits and dots only, else an identifier, which
//                       may be one of the keywords below
//
// The lexer never reads past the end it is given; damage is reported as
// "RCS EOF in @ block!" or "RCS token too big!"; Line() numbers the line
// the lexer stopped on, counted only when a message asks for it (a scan
// of a whole archive pays nothing for it).
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

enum RcsTokKind {
  RT_EOF, RT_SEMI, RT_COLON, RT_COMMA, RT_STRING, RT_NUM, RT_ID,
  // keywords
  RT_HEAD, RT_ACCESS, RT_SYMBOLS, RT_LOCKS, RT_STRICT, RT_COMMENT, RT_DATE,
  RT_BRANCHES, RT_AUTHOR, RT_STATE, RT_NEXT, RT_DESC, RT_LOG, RT_TEXT,
  RT_BRANCH, RT_EXPAND, RT_FORMAT, RT_EXT,
  RT_COUNT_
};

// The word used for a token kind in "RCS expected %token%, got %token2%!".
const char* RcsTokName(int kind);

struct RcsToken {
  int kind = RT_EOF;
  const char* p = nullptr;  // word or string bytes (stored form)
  long long len = 0;
  int quote = 0;            // strings: 0 plain, 1 needs quoting, 2 has "@@"
  StrRef Word() const { return StrRef(p, (int)len); }
};

class RcsLexer {
 public:
  RcsLexer(const char* data, long long len) : begin_(data), p_(data), end_(data + len) {}
  // False (with e set) on damage.
  bool Next(RcsToken* t, Error* e);
  // 1 + the newlines before where the lexer stands.
  int Line() const;

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
};
