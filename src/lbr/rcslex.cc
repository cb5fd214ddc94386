/*
 * Cuts an archive's bytes into tokens by moving one pointer forward through a buffer it does not
 * own, recognising punctuation, "@" strings, length-prefixed strings and words, which become
 * revision numbers, keywords or identifiers. Tokens point into the buffer; Line counts newlines
 * only on request.
 */
#include "lbr/rcslex.h"

#include <cstring>

#include "lbr/msglbr.h"

namespace {

// Indexed by token kind, so the order must follow RcsTokKind; entries from RT_HEAD on are also the
// keyword spellings.
const char* const kNames[RT_COUNT_] = {
    "EOF",      ";",       ":",       ",",      "<string>", "<rev>",  "name",
    "head",     "access",  "symbols", "locks",  "strict",   "comment", "date",
    "branches", "author",  "state",   "next",   "desc",     "log",    "text",
    "branch",   "expand",  "format",  "ext",
};

constexpr int kMaxWord = 128;
constexpr int kMaxLengthDigits = 31;

inline bool IsSpace(char c) { return (c >= 8 && c <= 13) || c == ' '; }

}  // namespace

// Costs a scan from the start of the buffer, so it is meant for error messages only.
int RcsLexer::Line() const {
  int line = 1;
  for (const char* q = begin_; (q = (const char*)memchr(q, '\n', (size_t)(p_ - q))) != nullptr; q++)
    line++;
  return line;
}

const char* RcsTokName(int kind) {
  return kind >= 0 && kind < RT_COUNT_ ? kNames[kind] : "?";
}

bool RcsLexer::Next(RcsToken* t, Error* e) {
  while (p_ < end_ && IsSpace(*p_)) p_++;
  t->p = p_;
  t->len = 0;
  t->quote = 0;
  if (p_ == end_) {
    t->kind = RT_EOF;
    return true;
  }
  char c = *p_;
  if (c == ';' || c == ':' || c == ',') {
    t->kind = c == ';' ? RT_SEMI : c == ':' ? RT_COLON : RT_COMMA;
    t->len = 1;
    p_++;
    return true;
  }
  // The token covers the stored bytes between the delimiters; "@@" pairs are skipped during the
  // search and only mark the token as quote 2.
  if (c == '@') {
    const char* s = ++p_;
    for (;;) {
      const char* at = (const char*)memchr(p_, '@', (size_t)(end_ - p_));
      if (!at) {
        e->Set(MsgLbr::RcsEofInString);
        return false;
      }
      if (at + 1 < end_ && at[1] == '@') {
        t->quote = 2;
        p_ = at + 2;
        continue;
      }
      t->kind = RT_STRING;
      t->p = s;
      t->len = at - s;
      p_ = at + 1;
      return true;
    }
  }
  if (c == '%') {
    const char* nl = (const char*)memchr(p_ + 1, '\n', (size_t)(end_ - p_ - 1));
    if (!nl || nl - (p_ + 1) > kMaxLengthDigits) {
      e->Set(MsgLbr::RcsEofInString);
      return false;
    }
    long long n = 0;
    for (const char* q = p_ + 1; q < nl; q++) {
      if (*q < '0' || *q > '9') break;
      n = n * 10 + (*q - '0');
      // Stops adding digits once the count exceeds the bytes left, which keeps up to 31 digits
      // from overflowing; the check below then fails. Example: "%5\nhello" yields "hello" with
      // quote 1.
      if (n > end_ - nl) break;
    }
    if (n > end_ - (nl + 1)) {
      e->Set(MsgLbr::RcsEofInString);
      return false;
    }
    t->kind = RT_STRING;
    t->p = nl + 1;
    t->len = n;
    t->quote = 1;
    p_ = nl + 1 + n;
    return true;
  }
  const char* s = p_;
  bool num = true;
  while (p_ < end_ && !IsSpace(*p_) && *p_ != ':' && *p_ != ';' && *p_ != ',' && *p_ != '@') {
    if (!((*p_ >= '0' && *p_ <= '9') || *p_ == '.')) num = false;
    p_++;
    if (p_ - s > kMaxWord) {
      e->Set(MsgLbr::RcsTokenTooBig);
      return false;
    }
  }
  t->p = s;
  t->len = p_ - s;
  if (num) {
    t->kind = RT_NUM;
    return true;
  }
  t->kind = RT_ID;
  // Only words that are not numbers are compared with the keyword names, starting after the
  // punctuation and class names.
  for (int k = RT_HEAD; k < RT_COUNT_; k++) {
    if ((long long)strlen(kNames[k]) == t->len && !memcmp(kNames[k], s, (size_t)t->len)) {
      t->kind = k;
      break;
    }
  }
  return true;
}
