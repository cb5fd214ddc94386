/*
 * Validates a name in place against the rules its flag word enables and sets the first broken rule
 * in e. Length is tested before anything else, then a leading dash and emptiness, then each byte
 * in a single pass. The purely-numeric rule comes last because it needs the whole string seen.
 */
#include "policy/identifier.h"

#include "policy/msgpolicy.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// POSIX-locale character classes, written out so the process locale cannot
// change them.
bool IsPosixSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsPosixPrint(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

void CheckIdentifier(StrBuf* id, int flags, Error* e) {
  if (id->Length() > kIdentMaxLength) {
    e->Set(MsgPolicy::IdTooLong);
    return;
  }
  // Only the exact word IdentLengthOnly skips the rest; combined with any other bit, every test
  // runs.
  if (flags == IdentLengthOnly) return;

  const StrBuf original(*id);  // messages quote the text as passed in
  char* s = id->Value();
  int n = id->Length();

  // This is tested before emptiness and the byte scan, so "-5" fails here and never reaches the
  // numeric rule.
  if (!(flags & IdentAllowNumeric) && n > 0 && s[0] == '-') {
    e->Set(MsgPolicy::IdInitialDash) << original;
    return;
  }
  if (!(flags & IdentAllowEmpty) && n == 0) {
    e->Set(MsgPolicy::IdEmpty);
    return;
  }

  bool allDigits = true;
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c < '0' || c > '9') allDigits = false;
    // Bytes with the high bit set pass untested, so UTF-8 text is allowed.
    // The only printable blank is the space; tabs and the like fail here.
    if (c < 0x80 && !IsPosixPrint(c)) {
      e->Set(MsgPolicy::IdNonPrintable) << original;
      return;
    }
    // A blank is rewritten in the caller's buffer when asked and skips the remaining byte tests.
    if (IsPosixSpace(c)) {
      if (flags & IdentBlankToUnderscore) s[i] = '_';
      continue;
    }
    if ((c == '@' || c == '#') && !(flags & IdentAllowRevChars)) {
      e->Set(MsgPolicy::IdRevChars) << original;
      return;
    }
    if (c == '/') {
      if (!(flags & IdentAllowSlash)) {
        e->Set(MsgPolicy::IdSlashes) << original;
        return;
      }
      if (!(flags & IdentNoPathChecks)) {
        // A slash at the end or before another slash sets the null-directory error without
        // stopping the scan. The i > 0 test lets a leading "//" through, so "//depot/x" passes but
        // "a//b" and "a/" are reported.
        if ((i + 1 == n || s[i + 1] == '/') && i > 0) e->Set(MsgPolicy::IdNullDir) << original;
        // dot matches "/." or "/./" and dotdot matches "/.." or "/../"; "/..." is neither and
        // falls through to the wildcard test.
        bool dot = i + 1 < n && s[i + 1] == '.' && (i + 2 == n || s[i + 2] == '/');
        bool dotdot = i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.' &&
                      (i + 3 == n || s[i + 3] == '/');
        if (dot || dotdot) {
          e->Set(MsgPolicy::IdRelative) << original;
          return;
        }
      }
    }
    // The "..." test fires at the first of three dots, so "a...b" is refused while "a..b" passes.
    bool wild = c == '*' || (c == '.' && i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.');
    if (wild && !(flags & IdentAllowWildcards)) {
      e->Set(MsgPolicy::IdWildcards) << original;
      return;
    }
    if ((flags & IdentNoPositional) && c == '%' && i + 1 < n && s[i + 1] == '%') {
      e->Set(MsgPolicy::IdWildcards) << original;
      return;
    }
  }
  // Reached only after every byte passed; a name such as "123" that never set allDigits false
  // fails here.
  if (!(flags & IdentAllowNumeric) && allDigits) e->Set(MsgPolicy::IdNumeric) << original;
}
