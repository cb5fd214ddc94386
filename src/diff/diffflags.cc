/*
 * Scans the letters left to right, so a later form or kind letter overrides an earlier one, while
 * every digit extends one decimal count; for example "u1c2" gives context form with 12 lines.
 */
#include "diff/diffflags.h"

DiffFlags ParseDiffFlags(const StrPtr& text) {
  DiffFlags f;
  for (int i = 0; i < text.Length(); i++) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      // Saturate rather than overflow on absurdly long digit strings.
      if (f.context < 100000000) f.context = f.context * 10 + (c - '0');
      continue;
    }
    switch (c) {
      case 'c': case 'C': f.form = DiffForm::context; break;
      case 'u': case 'U': f.form = DiffForm::unified; break;
      case 'n': f.form = DiffForm::rcs; break;
      case 's': f.form = DiffForm::summary; break;
      // A later b, l or w still replaces the words kind.
      case 'h': case 'H': f.form = DiffForm::html; f.kind = DiffSeqKind::words; break;
      case 'b': f.kind = DiffSeqKind::linesSpace; break;
      case 'l': f.kind = DiffSeqKind::linesEol; break;
      case 'w': f.kind = DiffSeqKind::linesAllSpace; break;
      default: break;
    }
  }
  return f;
}
