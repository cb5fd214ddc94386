// Character sets: numbering, stepping through multi-byte text, and UTF-8
// validation.  The server keeps text as bytes; these classes only make sure
// that a byte inside a multi-byte character is never taken for a separator
// and that text stored in Unicode mode is well-formed UTF-8.
//
// CharStep walks a NUL-terminated string one character at a time; the
// subclasses differ only in how long a character is.  No stepper ever moves
// past a terminating NUL: a character cut short by the NUL ends at it.
//
// CharSetValid checks text that may arrive in pieces: a character left
// incomplete at the end of one buffer is continued by the next call.
// States of CharSetUTF8Valid: idle (no pending continuation) or inside a
// character (follow_ > 0 continuation bytes still expected, check_ the
// restriction on the next byte, 0 when none).  Reset() returns to idle.
#pragma once

#include "support/strptr.h"

// Character-set numbers.  1, 4 and 5 choose the multi-byte steppers; every
// other number (including CS_NONE) steps byte by byte.
enum CharSetNum {
  CS_NONE = 0,
  CS_UTF8 = 1,
  CS_ISO8859_1 = 2,
  CS_UTF16 = 3,
  CS_SHIFTJIS = 4,
  CS_EUCJP = 5,
};

// "none", "utf8", "iso8859-1", "utf16", "shiftjis", "eucjp" (exact, lower
// case); -1 for any other name.
int CharSetLookup(const char* name);
// The name of a number, or "" when it has none.
const char* CharSetName(int charSet);

class CharStep {
 public:
  explicit CharStep(const char* p) : p_(p) {}
  virtual ~CharStep() = default;

  // Moves to the start of the next character and returns it.
  virtual const char* Next();

  const char* Ptr() const { return p_; }
  // Calls Next until the position reaches or passes limit; returns the
  // number of calls (0 when already at or past limit).
  int CountChars(const char* limit);

 protected:
  const char* p_;
};

class CharStepUTF8 : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Next() override;
};

class CharStepShiftJis : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Next() override;
};

class CharStepEUCJP : public CharStep {
 public:
  using CharStep::CharStep;
  const char* Next() override;
};

// A new stepper (the caller owns it) at p for the character-set number.
CharStep* CreateCharStep(const char* p, int charSet);

class CharSetValid {
 public:
  enum Result { INVALID = 0, VALID = 1, PARTIAL = 3 };

  virtual ~CharSetValid() = default;
  virtual void Reset() = 0;
  // Validates len bytes, continuing a character left incomplete by the
  // previous call.  When lastCharStart is given it receives: the end of
  // the buffer when the result is VALID; the first byte of the incomplete
  // character when PARTIAL (the buffer start if that character began in
  // an earlier buffer); the first byte of the offending character when
  // INVALID.
  virtual int Valid(const char* buf, int len, const char** lastCharStart = nullptr) = 0;
};

class CharSetUTF8Valid : public CharSetValid {
 public:
  CharSetUTF8Valid() = default;
  void Reset() override {
    follow_ = 0;
    check_ = 0;
  }
  int Valid(const char* buf, int len, const char** lastCharStart = nullptr) override;
  // True when text on its own (from a reset state) is complete,
  // well-formed UTF-8; used to check stored text before Unicode mode.
  static bool IsValid(const StrPtr& text);

 private:
  int follow_ = 0;  // continuation bytes still expected
  int check_ = 0;   // restriction on the next byte (0 none)
};
