// The "info" command: what the server knows of itself and of the caller.
#pragma once

#include "dm/dmcommand.h"

void DmCmdInfo(DmCommand* cmd, Error* e);

// Output lines of "info" (ES_SERVER codes 100-119).
struct MsgInfo {
  static const ErrorId UserName;       // "User name: %user%"
  static const ErrorId ClientName;     // "Client name: %client%"
  static const ErrorId ClientHost;     // "Client host: %host%"
  static const ErrorId ClientUnknown;  // "Client unknown."
  static const ErrorId ClientRoot;     // "Client root: %root%"
  static const ErrorId CurrentDir;     // "Current directory: %cwd%"
  static const ErrorId ClientAddress;  // "Client address: %address%"
  static const ErrorId ServerAddress;  // "Server address: %address%"
  static const ErrorId ServerRoot;     // "Server root: %root%"
  static const ErrorId ServerDate;     // "Server date: %date%"
  static const ErrorId ServerVersion;  // "Server version: %version%"
};
