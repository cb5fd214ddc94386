/*
 * Implements the monitor command: DmCmdMonitor checks the subcommand and its arguments before
 * opening the database, then refuses everything while the monitor level is 0. "show" lists the
 * PolicyMonitor rows either as tagged records, for tagged clients at protocol 58 or later, or as
 * MonitorLine messages built from fixed-width columns, and then sweeps stale records. "clear"
 * deletes one record or all of them and reports each cleared id. "terminate" reports whatever
 * PolicyMonitor::Terminate decided. Column, SessionId and ParseShowFlags only shape columns and
 * parse arguments.
 */
#include "dm/admin/monitor.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "db/dbenv.h"
#include "dm/admin/msgadmin.h"
#include "policy/monitor.h"
#include "rpc/rpc.h"
#include "sys/serverproc.h"

namespace {

// Column widths of the untagged listing (without -l).
constexpr int kIdWidth = 5, kProgWidth = 9, kHostWidth = 15, kClientWidth = 10, kUserWidth = 10;
// Width an untagged line is held to: with -a but without -l, the arguments are cut so the whole
// line fits in it.
constexpr int kLineWidth = 80;

// v padded with blanks to width, and cut to it unless whole.
StrBuf Column(const StrPtr& v, int width, bool whole) {
  // Example: "alice" at width 10 becomes "alice" plus 5 blanks; "averylongname" at width 10
  // becomes "averylongn", or all 13 characters with no padding when whole is true.
  StrBuf out;
  int n = v.Length();
  if (n > width && !whole) n = width;
  out.Append(v.Text(), n);
  while (out.Length() < width) out.Append(" ");
  return out;
}

// A positive process id written in decimal digits only; 0 otherwise.
int SessionId(const StrPtr& s) {
  // More than 10 digits cannot fit in an int. Ten digits still can exceed it, which is why v is a
  // long long and the range is checked at the end. "0", "-5" and "12a" all give 0, which callers
  // treat as invalid.
  if (s.IsEmpty() || s.Length() > 10) return 0;
  long long v = 0;
  for (int i = 0; i < s.Length(); i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  return v > 0 && v <= 0x7fffffff ? (int)v : 0;
}

struct ShowFlags {
  bool args = false, whole = false, extra = false;
};

// Each argument after "show" must be "-" followed only by the letters a, l or e, and these may be
// combined, as in "-ale". A lone "-", any other letter or a word without a dash returns false,
// which leads to the usage message.
bool ParseShowFlags(const FlagSet& f, ShowFlags* out) {
  for (int i = 1; i < f.ArgCount(); i++) {
    const StrPtr& a = f.Arg(i);
    if (a.Length() < 2 || a[0] != '-') return false;
    for (int k = 1; k < a.Length(); k++) {
      if (a[k] == 'a') out->args = true;
      else if (a[k] == 'l') out->whole = true;
      else if (a[k] == 'e') out->extra = true;
      else return false;
    }
  }
  return true;
}

void Show(DmCommand* cmd, DbEnv* env, const ShowFlags& sf, Error* e) {
  std::vector<PolicyMonitorRow> rows = PolicyMonitor::List(env, e);
  if (e->Test()) return;
  long long now = SysNowSeconds();
  // Only tagged clients at protocol 58 or later get records; all others get formatted lines.
  bool tags = cmd->Tagged() && cmd->ClientProtocol() >= 58;
  Rpc* rpc = cmd->GetRpc();
  for (const PolicyMonitorRow& row : rows) {
    StrBuf id;
    id.AppendInt(row.id);
    // A stale record shows as "S" even when marked; otherwise "T" means marked and "R" means
    // running.
    const char* status = PolicyMonitor::IsStale(row) ? "S" : row.runstate ? "T" : "R";
    StrBuf elapsed = DmMonitorElapsed(now - row.start);
    StrRef func(row.func);
    // The prefix is dropped only when something follows it: "user-sync" becomes "sync", but
    // "user-" is kept as it is.
    if (func.Length() > 5 && !std::strncmp(func.Text(), "user-", 5))
      func.Set(func.Text() + 5, func.Length() - 5);
    if (tags) {
      rpc->SetVar("id", id);
      if (sf.extra) {
        rpc->SetVar("prog", row.app);
        rpc->SetVar("host", row.host);
      }
      rpc->SetVar("client", row.client);
      rpc->SetVar("status", status);
      rpc->SetVar("user", row.user);
      rpc->SetVar("time", elapsed);
      rpc->SetVar("command", func);
      if (sf.args) rpc->SetVar("args", row.args);
      rpc->Invoke("client-FstatInfo");
      continue;
    }
    StrBuf idCol;
    // The id is right-aligned in 5 columns, so 42 becomes "   42"; longer ids are not cut.
    for (int pad = kIdWidth - id.Length(); pad > 0; pad--) idCol.Append(" ");
    idCol.Append(id);
    StrBuf prog, host, client;
    if (sf.extra) {
      prog = Column(row.app, kProgWidth, sf.whole);
      host = Column(row.host, kHostWidth, sf.whole);
      // The MonitorLine text puts a blank after prog and after client but none after host, so the
      // blank is added here.
      host.Append(" ");
      client = Column(row.client, kClientWidth, sf.whole);
    }
    StrBuf user = Column(row.user, kUserWidth, sf.whole);
    // "R" running, "T" (the empty alternative) marked, "S" stale.
    StrRef state(*status == 'T' ? "" : status);
    auto line = [&](const StrPtr& args) {
      Error msg;
      msg.Set(MsgAdmin::MonitorLine) << idCol << prog << host << state << user << client
                                     << elapsed << func << args;
      return msg;
    };
    StrBuf args;
    if (sf.args) {
      args.Set(row.args);
      if (!sf.whole) {
        StrBuf text;
        // The line is formatted once with empty args to measure the room left. For example, a
        // 70-character line leaves 10 characters for args; a line already past 80 leaves none.
        line(StrRef("")).Fmt(&text, 0);
        int room = kLineWidth - text.Length();
        if (args.Length() > room) args.SetLength(room > 0 ? room : 0);
      }
    }
    Error msg = line(args);
    cmd->Send(&msg);
  }
  // Records left by processes that died (killed, crashed) are listed once,
  // as "S", and go: the table does not fill with them.
  PolicyMonitor::Sweep(env, e);
}

}  // namespace

// Negative input shows as "00:00:00". Example: 3725 gives "01:02:05". Hours do not wrap, so 360000
// gives "100:00:00".
StrBuf DmMonitorElapsed(long long seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return StrBuf(buf);
}

void DmCmdMonitor(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  const StrPtr& sub = f.Arg(0);
  ShowFlags sf;
  int id = 0;
  bool all = false;
  if (sub == "show") {
    if (!ParseShowFlags(f, &sf)) {
      e->Set(MsgAdmin::UsageMonitorShow);
      return;
    }
  } else if (sub == "clear" || sub == "terminate") {
    if (f.ArgCount() != 2) {
      e->Set(sub == "clear" ? MsgAdmin::UsageMonitorClear : MsgAdmin::UsageMonitorTerminate);
      return;
    }
    // "all" is accepted only by clear; "terminate all" fails SessionId and gets BadSessionId.
    all = sub == "clear" && f.Arg(1) == "all";
    id = SessionId(f.Arg(1));
    if (!all && !id) {
      e->Set(MsgAdmin::BadSessionId) << f.Arg(1);
      return;
    }
  } else {
    e->Set(MsgAdmin::UsageMonitor);
    return;
  }

  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgAdmin::NoDatabase);
    return;
  }
  int level = PolicyMonitor::Level(env, e);
  if (e->Test()) return;
  if (level == 0) {
    e->Set(MsgAdmin::MonitorDisabled);
    return;
  }

  if (sub == "show") return Show(cmd, env, sf, e);

  Error msg;
  if (sub == "clear") {
    // Passing 0 clears every record. Clearing all with no records sends nothing and is not an
    // error, while a single id that cleared nothing is reported as invalid.
    std::vector<int> cleared = PolicyMonitor::Clear(env, all ? 0 : id, e);
    if (e->Test()) return;
    if (!all && cleared.empty()) {
      e->Set(MsgAdmin::BadSessionId) << f.Arg(1);
      return;
    }
    for (int c : cleared) {
      msg.Set(MsgAdmin::ProcessCleared) << c;
      cmd->Send(&msg);
    }
    return;
  }
  // On PMT_NO_ROW an error already set by Terminate is kept; otherwise the id is reported as
  // invalid. For the other results, an error set by Terminate suppresses the message at the check
  // below.
  switch (PolicyMonitor::Terminate(env, id, SysNowSeconds(), e)) {
    case PMT_MARKED: msg.Set(MsgAdmin::ProcessMarked) << id; break;
    case PMT_TOO_YOUNG: msg.Set(MsgAdmin::ProcessTooYoung) << id; break;
    case PMT_CLEARED: msg.Set(MsgAdmin::ProcessCleared) << id; break;
    case PMT_NO_ROW:
      if (!e->Test()) e->Set(MsgAdmin::BadSessionId) << f.Arg(1);
      return;
  }
  if (e->Test()) return;
  cmd->Send(&msg);
}
