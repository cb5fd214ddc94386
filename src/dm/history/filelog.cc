// filelog [-i -l -L -t -m max] files...: each depot file, then its
// revisions from the newest: "... #rev change N action on date by
// user@client (type) 'description'", each followed by the integrations
// that revision ends ("... ... merge from //depot/main/f#2,#3").  -m keeps
// the newest max revisions of each file, -t adds the time, -l the whole
// description and -L its first 250 bytes (its lines kept) on lines of
// their own.  -i follows a file branched from another back to its source:
// after the file, the source's revisions up to the one branched are
// listed, and so on through the source's own branch.  Tagged (-Z tag): one
// record per revision, its integrations numbered from 0 in it: how0,
// file0 (the other file), srev0 (the revision the range starts after,
// #none for none) and erev0 (its last revision), then how1 and so on.
#include <set>

#include "dm/dmrow.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dminteghist.h"
#include "dm/files/dmopened.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "rpc/rpc.h"

void DmCmdFilelog(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_RANGE, e)) return;
  int max = 0;
  if (const StrPtr* m = f.Get('m')) max = m->Atoi();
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
  DmIntegHistory hist(integed);
  bool follow = f.Has('i');
  t.client = h.wm.Client().name;
  t.clientView = &h.wm.Client().view;
  t.remote = &h.remote;
  Rpc* rpc = cmd->GetRpc();
  long long results = 0;  // over every argument
  for (size_t i = 0; i < h.args.size(); i++) {
    DmArgMap am;
    if (!h.Narrow(cmd, i, false, &am, e)) {
      if (e->Test()) return;
      continue;
    }
    int files = 0;
    // One file's revisions lo..hi (revs highest first); false to stop.
    auto emit = [&](const StrPtr& dfile, const std::vector<DbRecord>& revs, int lo, int hi) {
      StrBuf text;
      int shown = 0;
      const std::vector<DmIntegRow>& integs = hist.RowsOf(dfile, e);
      if (e->Test()) return false;
      for (const DbRecord& r : revs) {
        int n = (int)r.Int(RErev);
        if (n > hi || n < lo) continue;
        if (max > 0 && shown >= max) break;
        // Each revision listed is a result row under MaxResults.
        cmd->Caller().Check(DKA_RETURNED, ++results, e);
        if (e->Test()) return false;
        DmChangeInfo info;
        if (const DmRemoteDepot* rd = h.remote.DepotOf(dfile)) {
          // The other server's change.
          DbRecord c;
          if (h.remote.Change(*rd, r.Int(REchange), &c, &info.desc, e)) {
            info.change = r.Int(REchange);
            info.user = c.Str(CHuser);
            info.client = c.Str(CHclient);
            info.date = c.Int(CHdate);
          }
        } else {
          DmLoadChange(change, desc, r.Int(REchange), &info, e);
        }
        if (e->Test()) return false;
        if (tagged) {
          rpc->SetVar("depotFile", dfile);
          rpc->SetVar("rev", (long long)n);
          rpc->SetVar("change", r.Int(REchange));
          rpc->SetVar("action", DmActionName((int)r.Int(REaction)));
          rpc->SetVar("type", DmTypeText((unsigned)r.Int(REtype)));
          rpc->SetVar("time", r.Int(REdate));
          rpc->SetVar("user", info.user);
          rpc->SetVar("client", info.client);
          rpc->SetVar("fileSize", r.Int(REsize));
          rpc->SetVar("desc", longDesc   ? info.desc
                              : someDesc ? DmDescHead(info.desc, 250)
                                         : DmOneLine(info.desc, 31));
          int k = 0;
          for (const DmIntegRow& row : integs) {
            if (row.et != n || !h.wm.Permitted(row.other)) continue;
            rpc->SetVar("how", k, StrRef(DmIntegHowName(row.how)));
            rpc->SetVar("file", k, row.other);
            rpc->SetVar("srev", k, DmRevOrNone(row.sf));
            rpc->SetVar("erev", k, DmRevOrNone(row.ef));
            k++;
          }
          rpc->Invoke("client-FstatInfo");
          shown++;
          continue;
        }
        if (shown == 0) text << dfile << "\n";
        shown++;
        text << "... #" << n << " change " << r.Int(REchange) << " "
             << DmActionName((int)r.Int(REaction)) << " on "
             << DmChangeDate(r.Int(REdate), withTime) << " by " << info.user << "@"
             << info.client << " (" << DmTypeText((unsigned)r.Int(REtype)) << ")";
        if (longDesc || someDesc) {
          text << "\n\n";
          DmIndentDesc(someDesc && !longDesc ? DmDescHead(info.desc, 250) : info.desc, &text);
        } else {
          text << " '" << DmOneLine(info.desc, 31) << "'\n";
        }
        for (const DmIntegRow& row : integs)
          if (row.et == n && h.wm.Permitted(row.other))
            text << "... ... " << DmIntegHowName(row.how) << " " << row.other
                 << DmIntegRevRange(row.sf, row.ef) << "\n";
      }
      if (shown) files++;
      if (!text.IsEmpty()) DmSendText(cmd, text);
      return !e->Test();
    };
    DmScanFiles(rev, am, h.args[i], t,
                [&](DmFileRevs& fr) {
                  if (!emit(fr.dfile, fr.revs, fr.lo, fr.hi)) return false;
                  if (!follow) return true;
                  // Back through the branches this file came from.
                  std::set<StrBuf, DmNameLess> seen{fr.dfile};
                  StrBuf cur(fr.dfile);
                  int first = fr.revs.empty() ? 0 : (int)fr.revs.back().Int(RErev);
                  while (first > 0) {
                    const DmIntegRow* from = nullptr;
                    for (const DmIntegRow& row : hist.RowsOf(cur, e))
                      if ((row.how == DM_HOW_BRANCH_FROM || row.how == DM_HOW_COPY_FROM ||
                           row.how == DM_HOW_ADD_FROM) &&
                          row.et == first)
                        from = &row;
                    if (!from || seen.count(from->other) || !h.wm.Permitted(from->other)) break;
                    StrBuf src(from->other);
                    int upTo = from->ef;
                    seen.insert(src);
                    std::vector<DbRecord> revs;
                    DmScanPrefix(rev, src,
                                 [&](DbRecord& r) {
                                   if (r.Str(REdfile).Compare(src) != 0) return false;
                                   revs.push_back(r);
                                   return true;
                                 },
                                 e);
                    if (e->Test() || !emit(src, revs, 1, upTo)) return false;
                    cur = src;
                    first = revs.empty() ? 0 : (int)revs.back().Int(RErev);
                  }
                  return !e->Test();
                },
                e);
    if (e->Test()) return;
    if (!files) DmNothingMatched(cmd, h.args[i]);
  }
}
