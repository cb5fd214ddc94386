// Messages of the diff engine and the three-way merge (ES_LBR codes
// 500-799).
#pragma once

#include "support/errorid.h"

struct MsgDiff {
  // Diff engine.
  static const ErrorId NoOutput;
  // Edit scripts (the RCS output form read back).
  static const ErrorId ScriptBadCommand;
  static const ErrorId ScriptOutOfOrder;
  static const ErrorId ScriptPastEnd;
  static const ErrorId ScriptShortText;
  // Three-way merge and its server functions.
  static const ErrorId MergeFailed;
  static const ErrorId MergeNoUpload;
};
