// The kxd program: parses the command line and environment into
// ServerSettings, enters the root and runs the chosen mode.  Returns the
// process exit status (0, or 255 after a start-up failure printed through
// the global LogSink).
#pragma once

#include "server/settings.h"
#include "support/error.h"

int KxdMain(int argc, char** argv);

// The usage text of -h and -? (printed as is).
extern const char* const kKxdUsage;

// The parsed command line: the settings (environment, then flags over it),
// the flags that choose what to do, and the arguments after the flags.
struct KxdCommandLine {
  ServerSettings settings;
  bool usage = false;     // -h or -?
  bool version = false;   // -V
  bool command = false;   // -c
  int debugCount = 0;     // -v values, in order
  StrBuf debug[20];
  int argc = 0;           // the arguments after the flags
  char** argv = nullptr;
};
void ParseKxdCommandLine(int argc, char** argv, KxdCommandLine* cl, Error* e);
