// Texts of the command log and the performance-tracking report: the
// arguments of a command cut to a byte budget, the audit line, and the
// tracking threshold table (elapsed times are StrOps::SecondsText).
#pragma once

#include "support/strbuf.h"

// Appends args[0..n-1], separated by blanks, to out within `budget` bytes.
// With P = budget / min(n, 4), every argument but the last is cut to P
// bytes (its first (P-3)/2 bytes, "...", its last (P-3)/2 bytes).  When an
// argument would take the text past its length + budget - min(length of
// the last argument, P), "(k) " is written instead, k being the number of
// arguments strictly between that argument and the last, and the last
// argument (never cut) ends the text.
void AppendArgsWithinBudget(StrBuf* out, const StrPtr* args, int n, int budget);

// One audit-log line: date, " ", user@client (a missing name is
// "unknown"), " ", the peer's address, " ", the action word, " " (or
// "-proxy " when the revision went to a proxy), the depot path and "#rev"
// ("#none" for revision 0).  Action codes: 0 branch, 1 annotate, 2 diff,
// 4 deliver, 6 merge, 7 print, 10 revert, 11 resolve, 15 sync; any other
// code gives an empty text (nothing is recorded).
StrBuf AuditLine(const StrPtr& date, const StrPtr& user, const StrPtr& client,
                 const StrPtr& address, int action, bool viaProxy, const StrPtr& depotPath,
                 int rev);

// Performance-tracking measures (rows of the threshold table).
enum TrackMeasure {
  TM_FATALS = 0,
  TM_LAPSE = 1,
  TM_USAGE = 2,
  TM_DB_FIRST = 3,   // 3..12: counted by the database
  TM_RPC_MSGS = 13,
  TM_RPC_MB = 14,
  TM_RMT_FIRST = 15, // 15, 16: remote depot access
  TM_COUNT = 17,
};

// The threshold of a measure at a tracking level (clamped to -1..5);
// 1000000000 means never.
long long TrackThreshold(int measure, int level);
// True when value reaches the measure's threshold at the level.
bool TrackDue(int measure, int level, long long value);
