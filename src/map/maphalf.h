// MapHalf: one side of a view-map line, parsed into tokens.
//
// Pattern language (one token per text element):
//   "/"            SLASH  literal
//   "..."          DOTS   any bytes including "/"; slot 20 + number of "..."
//                         before it in the half
//   "*"            STAR   any bytes except "/"; slot 10 + number of "*"
//                         before it
//   "%%d" (digit)  PERC   like "*", slot d
//   other byte     CHAR   literal
//   end            EOS
// "%" or "%%" without a digit, "." and ".." are literals.  The k-th STAR of
// one half pairs with the k-th STAR of the other, and so on by slot.
//
// A half owns its text and tokens.  Matching fills MapParams with one
// capture (byte offsets into the matched path) per slot; slots at or above
// kMapSlots (possible only in texts that would fail validation) are matched
// but never recorded.
#pragma once

#include <vector>

#include "support/strbuf.h"

class Error;

enum MapTokKind : unsigned char { mtEOS = 0, mtCHAR, mtSLASH, mtPERC, mtSTAR, mtDOTS };

inline bool MapIsWild(int kind) { return kind >= mtPERC; }

struct MapToken {
  unsigned char kind;
  unsigned char slot;  // wildcard slot (wildcards only)
  char ch;             // literal byte (CHAR and SLASH)
  int off;             // offset of the element in the half's text
  int len;             // length of the element in the text
};

constexpr int kMapSlots = 30;
constexpr int kMapStarSlot = 10;
constexpr int kMapDotsSlot = 20;

struct MapParams {
  int start[kMapSlots];
  int end[kMapSlots];
};

class MapHalf {
 public:
  MapHalf() { Set(StrRef("")); }
  explicit MapHalf(const StrPtr& text) { Set(text); }

  void Set(const StrPtr& text);

  const StrBuf& Text() const { return text_; }
  const MapToken* Tokens() const { return toks_.data(); }
  int TokenCount() const { return (int)toks_.size() - 1; }  // without EOS
  int FixedLen() const { return fixedLen_; }
  bool HasWild() const { return wildCount_ > 0; }
  int WildCount() const { return wildCount_; }
  int TailStart() const { return tailStart_; }
  bool IsEmpty() const { return text_.IsEmpty(); }

  // Does path match the whole half?  Fills params when given.  Literal
  // comparison follows the case mode: folded in mode 1, exact otherwise.
  bool Match(const StrPtr& path, MapParams* params) const;

  // Writes this half with each wildcard replaced by the capture of the same
  // slot in `from`.
  void Expand(const StrPtr& from, const MapParams& params, StrBuf* out) const;
  // Same, with captures given as texts per slot (used by joins).
  void ExpandWith(const StrBuf* captures, StrBuf* out) const;

  // Ordering used to sort halves: literal bytes compare (folded in case
  // modes 1 and 2); a wildcard or the end on both sides compares equal; a
  // wildcard or the end sorts before a literal.
  int SortCompare(const MapHalf& other) const;

  // Exactly one wildcard, a "..." that ends the half right after "/" or "\".
  bool IsTrailingDotsOnly() const;

  // Can a name matched by this half extend below a "/" after the fixed
  // prefix?  (true when a SLASH or a DOTS follows the prefix)
  bool MatchesBelowPrefix() const;

  // Walks the tokens checking the wildcard rules; on the first fault adds
  // its message and returns false.  *used receives the set of slots used.
  bool Validate(unsigned* used, Error* e) const;

 private:
  StrBuf text_;
  std::vector<MapToken> toks_;  // ends with an EOS token
  int fixedLen_ = 0;
  int wildCount_ = 0;
  int tailStart_ = 0;
};

// Byte equality under the matching rule of the case mode.
inline bool MapCharEq(char a, char b) {
  if (a == b) return true;
  return StrPtr::CaseMode() == 1 && StrPtr::FoldChar((unsigned char)a) == StrPtr::FoldChar((unsigned char)b);
}
