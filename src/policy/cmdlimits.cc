/*
 * Check takes each progress report: scanned and returned row counts are compared with their limit
 * and, on the poll schedule, handed to Poll, which asks the connection, then the monitor; lock
 * time is only compared. Each failure sets e and a killedBy reason for KilledLine.
 */
#include "policy/cmdlimits.h"

#include "policy/msgpolicy.h"
#include "support/strops.h"

void PolicyCommandLimits::Check(int kind, long long count, Error* e) {
  if (kind == DKA_SCANNED || kind == DKA_RETURNED) {
    int limit = kind == DKA_SCANNED ? maxScanRows : maxResults;
    // The limit test comes first, so a count past it fails without polling; kPollAlways is never
    // exceeded.
    bool poll = limit == kPollAlways || count % kPollEvery == 0;
    if (limit != 0 && limit != kPollAlways && count > limit) {
      StrBuf l;
      l.AppendInt(limit);
      if (kind == DKA_RETURNED) {
        e->Set(MsgPolicy::MaxResults) << l;
        killedBy = PKB_MAXRESULTS;
      } else {
        e->Set(MsgPolicy::MaxScanRows) << l;
        killedBy = PKB_MAXSCANROWS;
      }
      return;
    }
    if (poll) Poll(kind, count, e);
    return;
  }
  if (kind == DKA_LOCKTIME && maxLockTime != 0 && count > maxLockTime) {
    e->Set(MsgPolicy::MaxLockTime) << StrOps::SecondsText(maxLockTime);
    killedBy = PKB_MAXLOCKTIME;
  }
}

void PolicyCommandLimits::Poll(int kind, long long count, Error* e) {
  if (connection && !connection->IsAlive()) {
    e->Set(MsgPolicy::ClientGone);
    killedBy = PKB_CLIENT;
    return;
  }
  if (monitor) {
    monitor->Check(kind, count, e);
    if (e->GetSeverity() >= E_FAILED && killedBy == PKB_NONE) killedBy = PKB_MONITOR;
  }
}

void PolicyCommandLimits::KilledLine(StrBuf* out) const {
  static const char* const names[] = {"",           "MaxResults", "MaxScanRows", "MaxLockTime",
                                      "'kx monitor stop'", "client disconnect"};
  if (killedBy < PKB_MAXRESULTS || killedBy > PKB_CLIENT) return;
  out->Append("--- killed by ");
  out->Append(names[killedBy]);
  out->Append("\n");
}

