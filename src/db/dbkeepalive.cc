/*
 * Provides the monotonic millisecond clock and the query keep-alive that forwards checks.
 */
#include "db/dbkeepalive.h"

#include <chrono>

long long DbNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DbQueryKeepAlive::Check(int kind, long long count, Error* e) {
  if (!inner_) return;
  inner_->Check(kind, count, e);
  // At scanned row 30000, with locks taken at 500 and now 2500, this reports 2000; skipped once e
  // is set.
  if (kind == DKA_SCANNED && count % 10000 == 0 && !e->Test())
    inner_->Check(DKA_LOCKTIME, DbNowMs() - start_, e);
}
