// The monitor command: what the server's processes are running, and the
// administrator's means of clearing their records and stopping them.
//
//   monitor show [ -a -l -e ]   one line (or tagged record) per process
//   monitor clear { id | all }  deletes records
//   monitor terminate id        marks a command that has run more than 10
//                               seconds; it stops at its next poll
//
// Refused with "Monitor not currently enabled." while the "monitor"
// counter is 0.  A record whose process has died (killed, crashed) is
// shown once with status "S" (stale) and then removed by the show;
// terminating it clears it.
#pragma once

#include "dm/dmcommand.h"

void DmCmdMonitor(DmCommand* cmd, Error* e);

// The elapsed time of a record, "HH:MM:SS".
StrBuf DmMonitorElapsed(long long seconds);
