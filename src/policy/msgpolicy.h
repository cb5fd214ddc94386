// Messages of the administrative policy code (ES_DM codes 600-619, triggers
// 960-969).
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

  // Triggers.
  static const ErrorId TriggerFailed;
  static const ErrorId TriggerFailedAfter;  // the same text, a warning (commit kinds)
  static const ErrorId TriggerTimedOut;
  static const ErrorId TriggerOutputCut;
  static const ErrorId TriggerValueDash;    // a value alone as an argument begins with '-'
  static const ErrorId TriggerValueUnsafe;  // a value cannot pass as one argument
  static const ErrorId SubmitValidation;
  static const ErrorId AuthTriggerMissing;
  static const ErrorId PasswordInvalid;
  static const ErrorId PasswordNotChanged;

  // Command limits.
  static const ErrorId MaxResults;
  static const ErrorId MaxScanRows;
  static const ErrorId MaxLockTime;
  static const ErrorId ClientGone;
  static const ErrorId MonitorStop;
};
