// Messages of query pipes and database upgrades (ES_DB codes 600-799).
#pragma once

#include "support/errorid.h"

struct MsgPipe {
  // Query pipes.
  static const ErrorId NoPosition;
  static const ErrorId NoProbe;
  static const ErrorId DoubleRelease;
  static const ErrorId MapCheckRejected;
  static const ErrorId KeysIncompatible;
  static const ErrorId TooManyKeys;
  static const ErrorId BadSpec;
  static const ErrorId NoReason;

  // Upgrades and the consistency check.
  static const ErrorId PastLevel;
  static const ErrorId OldLevel;
  static const ErrorId UpgradesDone;
  static const ErrorId UpgradeOptions;
  static const ErrorId CheckPair;
  static const ErrorId Inconsistent;
  static const ErrorId UnknownStep;
};
