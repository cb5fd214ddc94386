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

  // Protections.
  static const ErrorId NotEnabled;         // no line applies to the user
  static const ErrorId NoPermission;       // no line grants the rights
  static const ErrorId NoPermissionFiles;  // the access map's empty-map message
  static const ErrorId ProtectsLine;       // one line of 'protects'
  static const ErrorId ProtectsMax;        // 'protects -m'
};
