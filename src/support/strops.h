// StrOps: small string operations shared across the server.  Outputs are
// appended to the StrBuf given; nothing here fails except FromHex, which
// rejects a text that is not pairs of hexadecimal digits.
#pragma once

#include "support/strbuf.h"

struct StrOps {
  // Splits text at white space (blank, tab, newline, CR, FF, VT) into at
  // most max words, views into text; returns the number of words.  Words
  // beyond max are not returned.
  static int SplitWords(const StrPtr& text, StrRef* words, int max);

  // ASCII A-Z to a-z in place.
  static void Lower(StrBuf* s);
  // The first character to upper case (ASCII), in place.
  static void Caps(StrBuf* s);

  // A tab before every line of text and a newline after the last line
  // (an empty text gives nothing).
  static void Indent(StrBuf* out, const StrPtr& text);

  // text with every non-overlapping occurrence of find (scanning left to
  // right) replaced; an empty find copies text unchanged.
  static void ReplaceAll(StrBuf* out, const StrPtr& text, const StrPtr& find,
                         const StrPtr& replacement);

  // Two upper-case hexadecimal digits per byte.
  static void ToHex(const void* bytes, int n, StrBuf* out);
  // The inverse of ToHex (digits 0-9 and A-F).  Returns false, leaving out
  // with the bytes decoded so far, at an odd length or any other character.
  static bool FromHex(const StrPtr& hex, StrBuf* out);

  // "@", "#", "%" and "*" become "%" and their two hexadecimal digits
  // ("@" is "%40").
  static void WildcardEscape(const StrPtr& text, StrBuf* out);
  // Turns "%40", "%23", "%25" and "%2A" back into their characters and
  // copies any other "%" sequence unchanged.
  static void WildcardUnescape(const StrPtr& text, StrBuf* out);

  // Milliseconds as seconds with three significant digits (a negative
  // count as 0): 500 ".500", 1500 "1.50", 12345 "12.3", 123456 "123".
  static StrBuf SecondsText(long long millis);
};
