// CharSetCvt: a content translator from one character set to another.  The
// Unicode local file kind reads a file's bytes through one (file set ->
// UTF-8) and writes through its Reverse() (UTF-8 -> file set).  The caller
// owns the translator; the file borrows it.
//
// Cvt(&src, srcEnd, &dst, dstEnd) converts whole characters while input
// and output room last, advancing src past the bytes consumed and dst past
// the bytes produced.  Its result says why it stopped:
//   CVT_OK       all input consumed
//   CVT_DSTFULL  the output is full; call again with more room
//   CVT_PARTIAL  the input ends inside a character; the bytes from src on
//                are an incomplete tail to prepend to the next input
//   CVT_ERROR    the bytes at src are invalid in the source set or have no
//                mapping in the target set
// Nothing is ever produced for a partial character, so a caller that gets
// CVT_PARTIAL or CVT_ERROR with src unmoved converted nothing at all.
//
// LineCount() is 1 plus the number of newlines converted so far, counted
// on the UTF-8 side, so an error can be reported "near line N".  Reset()
// forgets any shift state and restarts the count at 1.
#pragma once

#include "support/strptr.h"

class Error;

class CharSetCvt {
 public:
  enum Result { CVT_OK = 0, CVT_DSTFULL = 1, CVT_PARTIAL = 2, CVT_ERROR = 3 };

  virtual ~CharSetCvt() = default;

  virtual Result Cvt(const char** src, const char* srcEnd, char** dst, char* dstEnd) = 0;
  // A new translator for the opposite direction (the caller owns it).
  virtual CharSetCvt* Reverse() const = 0;
  virtual void Reset() { lines_ = 1; }
  int LineCount() const { return lines_; }

  // A translator between two character-set numbers (charset.h), one of
  // which must be UTF-8.  Unknown sets or an unsupported pair add
  // "Unable to translate between character sets %from% and %to%." and
  // return none.
  static CharSetCvt* Create(int fromCharSet, int toCharSet, Error* e);

 protected:
  int lines_ = 1;
};
