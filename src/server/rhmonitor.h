// RhMonitor: the process monitor's keep-alive of one server process.  The
// caller's limits poll it (PolicyCommandLimits::monitor) every 50000th row
// a command scans or gathers; it reads this process's db.monitor row and,
// when an administrator has marked it ('monitor terminate'), adds "Command
// terminated by 'kx monitor stop'." to the error, which stops the command.
// The read commits nothing of the command's own pending changes
// (PolicyMonitor::Marked).
#pragma once

#include "db/dbenv.h"

class RhMonitor : public DbKeepAlive {
 public:
  void Check(int kind, long long count, Error* e) override;
};
