// Messages of resolve and resolved (ES_DM codes 480-499).
#pragma once

#include "support/errorid.h"

struct MsgResolve {
  static const ErrorId MergingBase;     // %localPath% - merging %fromFile%%fromRev% using base ...
  static const ErrorId Merging;         // %localPath% - merging %fromFile%%fromRev%
  static const ErrorId MergingTypes;    // %localPath% - %baseType%/%headType% merge ...
  static const ErrorId NoResolve;       // [%argc% - no|No] file(s) to resolve.
  static const ErrorId ResolvedHow;     // %toFile% - %how% %fromFile%
  static const ErrorId Skipped;         // %toFile% - resolve skipped.
  static const ErrorId NoVFlag;         // Your client doesn't support the -v flag.
  static const ErrorId NoAsFlag;        // Your client doesn't support the -as flag.
  static const ErrorId BadMode;         // -a with an unknown letter
  static const ErrorId ResolvedLine;    // resolved: %localPath% - %how% %fromFile%%fromRev%
  static const ErrorId ResolvedBase;    // the same with the base
  static const ErrorId NoResolved;      // [%argc% - no|No] file(s) resolved.
};
