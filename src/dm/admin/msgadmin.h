// Messages of the counters commands (ES_DM codes 0-99).
#pragma once

#include "support/errorid.h"

struct MsgAdmin {
  static const ErrorId TooDangerous;
  static const ErrorId NoSuchCounter;
  static const ErrorId CounterDeleted;
  static const ErrorId CounterSet;
  static const ErrorId CounterValue;
  static const ErrorId CounterList;
  static const ErrorId NoDatabase;
};
