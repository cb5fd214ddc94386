/*
 * Checks whether this process's monitor row is marked and, if so, stops the command with
 * MonitorStop.
 */
#include "server/rhmonitor.h"

#include "policy/monitor.h"
#include "policy/msgpolicy.h"
#include "sys/serverproc.h"

void RhMonitor::Check(int, long long, Error* e) {
  DbEnv* env = DbProcessEnv();
  // Without an open process environment there is no row to read, so the command continues.
  if (!env) return;
  if (PolicyMonitor::Marked(env, SysGetPid(), e)) e->Set(MsgPolicy::MonitorStop);
}
