// Messages of the reading commands (ES_DM codes 700-799).
#pragma once

#include "support/errorid.h"

struct MsgHistory {
  static const ErrorId HaveLine;      // %depotFile%#%haveRev% - %localPath%
  static const ErrorId WhereLine;     // %depotFile% %clientFile% %localPath%
  static const ErrorId FileLine;      // %depotFile%#%rev% - %action% change %change% (%type%)
  static const ErrorId PrintHeader;   // same text as FileLine
  static const ErrorId DirLine;       // %dirName%
  static const ErrorId SizeLine;      // %depotFile%#%rev% %fileSize% bytes
  static const ErrorId SizeSum;       // %path% %fileCount% files %fileSize% bytes
  static const ErrorId VerifyOk;      // %depotFile%#%rev% - %action% change %change% (%type%) %digest%
  static const ErrorId VerifyBad;     // ... %digest% BAD!
  static const ErrorId VerifyMissing; // ... MISSING!
  static const ErrorId AnnotateLine;  // %lower%[-%upper%]: %line%
  static const ErrorId NoDatabase;
};
