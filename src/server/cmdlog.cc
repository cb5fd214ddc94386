/*
 * Builds command-log and audit-log texts and looks up performance-tracking thresholds.
 * AppendArgsWithinBudget uses CutLength to predict how many bytes AppendCut will write before it
 * appends each argument. It can therefore stop early and still leave room for the last argument.
 * Thresholds come from a fixed table indexed by measure and clamped level.
 */
#include "server/cmdlog.h"

namespace {

// Sentinel threshold that no realistic value reaches, so TrackDue stays false.
constexpr long long kNever = 1000000000;

// Rows: measures 0..16; columns: levels -1..5.
const long long kThresholds[TM_COUNT][7] = {
    {kNever, 1, 1, 1, 1, 1, 1},
    {kNever, 1, 1, 60000, 60000, 60000, 60000},
    {kNever, 1, 1, 1000, 10000, 10000, 10000},
    {1, 1, 1, 1000, 10000, 100000, 100000},
    {1, 1, 1, 10000, 100000, 1000000, 10000000},
    {1, 1, 1, 1000, 10000, 100000, 100000},
    {1, 1, 1, 1000, 10000, 100000, 100000},
    {1, 1, 1, 100, 1000, 10000, 10000},
    {kNever, 1, 1, 100, 1000, 5000, 5000},
    {kNever, 1, 1, 100, 1000, 5000, 5000},
    {kNever, 1, 1, 100, 100, 5000, 5000},
    {kNever, 1, 1, 100, 100, 500, 500},
    {kNever, 1, 1, 1, 1, 1, 1},
    {kNever, 1, 1, 10000, 10000, 10000, 10000},
    {kNever, 1, 1, 10, 100, 100, 100},
    {kNever, 1, 1, 1000, 1000, 1000, 1000},
    {kNever, 1, 1, 1000, 1000, 1000, 1000},
};

void AppendCut(StrBuf* out, const StrPtr& a, int cap) {
  if (a.Length() <= cap) {
    out->Append(a);
    return;
  }
  // For cap 10, half is 3 and "abcdefghijkl" becomes "abc...jkl", 9 bytes; a cap below 5 leaves
  // only "...".
  int half = (cap - 3) / 2;
  if (half < 0) half = 0;
  out->Append(a.Text(), half);
  out->Append("...");
  out->Append(a.Text() + a.Length() - half, half);
}

int CutLength(const StrPtr& a, int cap) {
  if (a.Length() <= cap) return a.Length();
  int half = (cap - 3) / 2;
  // Must match the bytes AppendCut writes, or the budget check would mispredict.
  return (half < 0 ? 0 : 2 * half) + 3;
}

}  // namespace

void AppendArgsWithinBudget(StrBuf* out, const StrPtr* args, int n, int budget) {
  if (n <= 0) return;
  const StrPtr& last = args[n - 1];
  // For budget 40 and 6 arguments, per is 40/4 = 10.
  int per = budget / (n < 4 ? n : 4);
  // Reserves room for the last argument, counting it as at most per bytes even though it is later
  // written whole.
  int limit = out->Length() + budget - (last.Length() < per ? last.Length() : per);
  for (int i = 0; i < n - 1; i++) {
    int sep = i > 0 ? 1 : 0;
    if (out->Length() + sep + CutLength(args[i], per) > limit) {
      if (sep) out->Append(" ");
      out->Append("(");
      // Counts n-2-i, for example 2 when n is 6 and i is 2.
      out->AppendInt(n - 2 - i);
      out->Append(") ");
      out->Append(last);
      return;
    }
    if (sep) out->Append(" ");
    AppendCut(out, args[i], per);
  }
  if (n > 1) out->Append(" ");
  out->Append(last);
}


long long TrackThreshold(int measure, int level) {
  if (measure < 0 || measure >= TM_COUNT) return kNever;
  // Clamping keeps level+1 within columns 0..6.
  if (level < -1) level = -1;
  if (level > 5) level = 5;
  return kThresholds[measure][level + 1];
}

bool TrackDue(int measure, int level, long long value) {
  return value >= TrackThreshold(measure, level);
}

StrBuf AuditLine(const StrPtr& date, const StrPtr& user, const StrPtr& client,
                 const StrPtr& address, int action, bool viaProxy, const StrPtr& depotPath,
                 int rev) {
  const char* word = nullptr;
  switch (action) {
    case 0: word = "branch"; break;
    case 1: word = "annotate"; break;
    case 2: word = "diff"; break;
    case 4: word = "deliver"; break;
    case 6: word = "merge"; break;
    case 7: word = "print"; break;
    case 10: word = "revert"; break;
    case 11: word = "resolve"; break;
    case 15: word = "sync"; break;
    default: break;
  }
  StrBuf line;
  // Unlisted action codes yield an empty line.
  if (!word) return line;
  line << date << " " << (user.IsEmpty() ? StrRef("unknown") : StrRef(user)) << "@"
       << (client.IsEmpty() ? StrRef("unknown") : StrRef(client)) << " " << address << " "
       << word << (viaProxy ? "-proxy " : " ") << depotPath;
  // Revision 0 is written as #none instead of #0.
  if (rev == 0)
    line << "#none";
  else
    line << "#" << rev;
  return line;
}
