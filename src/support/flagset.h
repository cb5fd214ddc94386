// FlagSet: the flags of one command line, parsed against an option string.
//
// Option string: each flag character, followed by ":" when it takes a value
// (the rest of the argument when non-empty, else the next argument) or by
// "." when it takes the rest of the argument, possibly empty, and never the
// next one.  A flag without a value stores "true".  At most 20 flags are
// kept, in command-line order; Get(c, n) returns the n-th value given for c.
//
// After the flags, the number of remaining arguments must match the allowed
// count bits (FA_* below).  FA_DEFAULT supplies one empty argument when none
// is given.  Every parse error is followed by the caller's usage message.
// The FlagSet copies every value and argument, so it does not depend on the
// lifetime of its input.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

// Allowed argument counts (bits; combine with |).
enum FlagArgCount {
  FA_ONE = 1,
  FA_TWO = 2,
  FA_THREE = 4,
  FA_MORE = 8,
  FA_NONE = 16,
  FA_DEFAULT = 32,  // none given: one empty argument is supplied
  FA_SOME = FA_ONE | FA_TWO | FA_THREE | FA_MORE,  // at least one
  FA_ANY = FA_SOME | FA_NONE,
};

struct MsgOptions {
  static const ErrorId InvalidOption;    // "Invalid option: -%option%."
  static const ErrorId NeedsArgument;    // "Option: -%option% needs argument."
  static const ErrorId TooManyOptions;   // "Too many options on command!"
  static const ErrorId UnexpectedArgs;   // "Unexpected arguments."
  static const ErrorId WrongArgCount;    // "Missing/wrong number of arguments."
};

class FlagSet {
 public:
  static constexpr int kMaxFlags = 20;

  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Parses argv[0..argc-1] (the program or function name is not included).
  // On error adds the message then `usage` and leaves the set incomplete.
  void Parse(int argc, const char* const* argv, const char* opts, int counts,
             const ErrorId& usage, Error* e);
  void Parse(int argc, const StrPtr* argv, const char* opts, int counts,
             const ErrorId& usage, Error* e);

  // After Parse: no argument is allowed only when one of `flags` was
  // given; otherwise "Missing/wrong number of arguments." then `usage`.
  void RequireArgsUnless(const char* flags, const ErrorId& usage, Error* e) const;

  // The n-th value given for flag c (0 = first), or nullptr.
  const StrPtr* Get(char c, int n = 0) const;
  bool Has(char c) const { return Get(c) != nullptr; }
  int Count() const { return count_; }
  // The i-th flag in command-line order.
  char FlagAt(int i) const { return flags_[i].flag; }
  const StrPtr& ValueAt(int i) const { return flags_[i].value; }

  // The arguments left after the flags (with the FA_DEFAULT empty one).
  int ArgCount() const { return argCount_; }
  const StrPtr& Arg(int i) const { return args_[i]; }
  const StrPtr* Args() const { return args_; }

  void Clear();
  ~FlagSet() { delete[] args_; }

 private:
  struct Entry {
    char flag = 0;
    StrBuf value;
  };
  Entry flags_[kMaxFlags];
  int count_ = 0;
  StrBuf* args_ = nullptr;
  int argCount_ = 0;
};
