// Messages of the administrative policy code (ES_DM codes 600-699).
#pragma once

#include "support/errorid.h"

struct MsgPolicy {
  // Identifier rules.
  static const ErrorId IdTooLong;
  static const ErrorId IdInitialDash;
  static const ErrorId IdEmpty;
  static const ErrorId IdNonPrintable;
  static const ErrorId IdRevChars;
  static const ErrorId IdSlashes;
  static const ErrorId IdNullDir;
  static const ErrorId IdRelative;
  static const ErrorId IdWildcards;
  static const ErrorId IdNumeric;
};
