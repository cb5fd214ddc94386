// Process monitor benchmark.
//
//   monitor_bench WORKDIR
//
// A db.monitor table of 200 rows (other processes' commands).  Prints:
//   BENCH monitor.poll.us      one poll of the process's own row (read lock
//                              taken aside, row read, lock let go),
//                              microseconds (goal < 50: a poll every 50,000
//                              rows then costs under a nanosecond a row)
//   BENCH monitor.row.us       writing the row at a command's start and
//                              removing it at its end, microseconds
//                              (goal < 1,000 with KXSYNC=off; each write
//                              syncs at the default level)
//   BENCH monitor.show.us      listing the 200 rows with the check of each
//                              process ('monitor show'), microseconds
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/dbenv.h"
#include "policy/monitor.h"
#include "sys/serverproc.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: monitor_bench WORKDIR\n");
    return 2;
  }
  std::string root = std::string(argv[1]) + "/monitor";
  std::string mk = "mkdir -p '" + root + "'";
  if (std::system(mk.c_str()) != 0) return 1;
  DbEnv env;
  Error e;
  env.Open(StrRef(root.c_str()), nullptr, false, &e);
  env.SetSyncLevel(BT_SYNC_OFF);  // the row figure is the work, not the disk
  int me = SysGetPid();
  long long now = SysNowSeconds();
  for (int i = 0; i < 200; i++) {
    PolicyMonitorRow r;
    r.id = 4000000 + i;  // beyond any process id in use
    r.user.Set("user");
    r.func.Set("user-sync");
    r.args.Set("//depot/project/...");
    r.start = now;
    PolicyMonitor::Register(&env, r, &e);
  }
  PolicyMonitorRow own;
  own.id = me;
  own.user.Set("bench");
  own.func.Set("user-changes");
  own.start = now;
  PolicyMonitor::Register(&env, own, &e);
  if (e.Test()) {
    StrBuf t;
    e.Fmt(&t, EF_NEWLINE);
    std::fputs(t.Text(), stderr);
    return 1;
  }

  const int polls = 20000;
  double t0 = Now();
  int marked = 0;
  for (int i = 0; i < polls; i++) marked += PolicyMonitor::Marked(&env, me, &e);
  double poll = (Now() - t0) / polls * 1e6;

  const int rows = 2000;
  t0 = Now();
  for (int i = 0; i < rows; i++) {
    PolicyMonitor::Register(&env, own, &e);
    PolicyMonitor::Unregister(&env, me, &e);
  }
  double row = (Now() - t0) / rows * 1e6;

  const int shows = 50;
  t0 = Now();
  size_t listed = 0;
  for (int i = 0; i < shows; i++)
    for (const PolicyMonitorRow& r : PolicyMonitor::List(&env, &e)) listed += !PolicyMonitor::IsStale(r);
  double show = (Now() - t0) / shows * 1e6;
  if (e.Test() || marked) return 1;

  std::printf("BENCH monitor.poll.us %.2f us\n", poll);
  std::printf("BENCH monitor.row.us %.1f us\n", row);
  std::printf("BENCH monitor.show.us %.0f us\n", show);
  (void)listed;
  return 0;
}
