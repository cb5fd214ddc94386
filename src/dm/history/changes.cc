// changes [-i -t -l -L -c client -m max -s status -u user] [files...]:
// changelists, newest first.  With file arguments (revision ranges
// allowed), only the changelists that submitted revisions of those files
// within the ranges; -i adds those of the revisions integrated into them
// (through every intermediate branch, as integrate credits them).  -s pending/submitted, -u and -c filter by user and
// workspace, -m keeps the first max, -t adds the time of day, -l prints
// the whole description and -L its first 250 bytes (its lines kept), each
// indented under the line.
#include <set>

#include "dm/dmrow.h"
#include "dm/files/dminteghist.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "dm/files/msgopen.h"
#include "rpc/rpc.h"

void DmCmdChanges(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_RANGE, e)) return;
  int max = 0;
  if (const StrPtr* m = f.Get('m')) max = m->Atoi();
  int status = -1;
  if (const StrPtr* s = f.Get('s')) {
    if (*s == "pending") status = 0;
    else if (*s == "submitted") status = 1;
    else {
      e->Set(MsgOpen::BadChangeStatus) << *s;
      return;
    }
  }
  const StrPtr* user = f.Get('u');
  const StrPtr* client = f.Get('c');
  bool longDesc = f.Has('l'), someDesc = f.Has('L'), withTime = f.Has('t');
  bool tagged = DmWantsTags(cmd);

  DbLockSet ls(h.env);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_READ, e);
  DbTable* desc = ls.Request("db.desc", DB_READ, e);
  DbTable* integed = ls.Request("db.integed", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = h.wm.Client().name;
  t.clientView = &h.wm.Client().view;
  DmIntegHistory hist(integed);
  bool integrated = f.Has('i');

  // With files: the changelists of their selected revisions (and with -i
  // of every revision integrated into them, through every branch).
  bool byFiles = !h.args.empty();
  std::set<long long> wanted;
  for (size_t i = 0; i < h.args.size(); i++) {
    DmArgMap am;
    if (!h.Narrow(cmd, i, false, &am, e)) {
      if (e->Test()) return;
      continue;
    }
    DmScanFiles(rev, am, h.args[i], t,
                [&](DmFileRevs& fr) {
                  for (const DbRecord& r : fr.revs) {
                    int n = (int)r.Int(RErev);
                    if (n >= fr.lo && n <= fr.hi) wanted.insert(r.Int(REchange));
                  }
                  if (!integrated || fr.hi < fr.lo) return true;
                  std::map<StrBuf, DmRevSet, DmNameLess> held;
                  hist.Held(fr.dfile, fr.lo, fr.hi, &held, e);
                  for (auto& held1 : held) {
                    // Named copies: a lambda may not capture structured
                    // bindings before C++20 in every compiler we build with.
                    const StrBuf& file = held1.first;
                    const DmRevSet& revs = held1.second;
                    if (file.Compare(fr.dfile) == 0 || !h.wm.Permitted(file)) continue;
                    DmScanPrefix(rev, file,
                                 [&](DbRecord& r) {
                                   if (r.Str(REdfile).Compare(file) != 0) return false;
                                   if (revs.Has((int)r.Int(RErev))) wanted.insert(r.Int(REchange));
                                   return true;
                                 },
                                 e);
                  }
                  return !e->Test();
                },
                e);
    if (e->Test()) return;
  }
  if (byFiles && wanted.empty()) return;

  Rpc* rpc = cmd->GetRpc();
  int shown = 0;
  DmScan(change, nullptr,
         [&](DmRow& row) {
           const DbRecord& c = row.r;
           long long n = c.Int(CHchange);
           if (byFiles && !wanted.count(n)) return true;
           if (status >= 0 && (c.Int(CHstatus) != 0) != (status == 1)) return true;
           if (user && c.Str(CHuser).Compare(*user) != 0) return true;
           if (client && c.Str(CHclient).Compare(*client) != 0) return true;
           if (max > 0 && shown >= max) return false;
           shown++;
           cmd->Caller().Check(DKA_RETURNED, shown, e);  // the result limit
           if (e->Test()) return false;
           DmChangeInfo info;
           if (!DmLoadChange(change, desc, n, &info, e)) return false;
           if (tagged) {
             rpc->SetVar("change", n);
             rpc->SetVar("time", info.date);
             rpc->SetVar("user", info.user);
             rpc->SetVar("client", info.client);
             rpc->SetVar("status", info.submitted ? "submitted" : "pending");
             rpc->SetVar("desc", longDesc   ? info.desc
                                 : someDesc ? DmDescHead(info.desc, 250)
                                            : DmOneLine(info.desc, 31));
             rpc->Invoke("client-FstatInfo");
             return true;
           }
           StrBuf line("Change ");
           line << n << " on " << DmChangeDate(info.date, withTime) << " by " << info.user << "@"
                << info.client;
           if (!info.submitted) line << " *pending*";
           if (longDesc || someDesc) {
             line << "\n\n";
             DmIndentDesc(someDesc && !longDesc ? DmDescHead(info.desc, 250) : info.desc, &line);
           } else {
             line << " '" << DmOneLine(info.desc, 31) << "'\n";
           }
           DmSendText(cmd, line);
           return true;
         },
         e);
}
