// Messages of the counters and monitor commands (ES_DM codes 0-99).
#pragma once

#include "support/errorid.h"

// Ids defined in msgadmin.cc, each used by passing it to Error::Set and streaming its arguments
// with <<.
struct MsgAdmin {
  static const ErrorId TooDangerous;
  static const ErrorId NoSuchCounter;
  static const ErrorId CounterDeleted;
  static const ErrorId CounterSet;
  static const ErrorId CounterValue;
  static const ErrorId CounterList;
  // Sent by monitor when DbProcessEnv returns null.
  static const ErrorId NoDatabase;
  static const ErrorId MonitorDisabled;
  static const ErrorId BadSessionId;
  static const ErrorId ProcessCleared;
  static const ErrorId ProcessMarked;
  static const ErrorId ProcessTooYoung;
  // Formatted once with empty args to measure the room left on an untagged line.
  static const ErrorId MonitorLine;
  static const ErrorId UsageMonitor;
  static const ErrorId UsageMonitorShow;
  static const ErrorId UsageMonitorClear;
  static const ErrorId UsageMonitorTerminate;
  static const ErrorId CounterRange;
};
