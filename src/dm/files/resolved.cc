// resolved [-o] [files...]: the caller's opened files whose integrations
// are resolved but not yet submitted, one line per resolved db.resolve row:
//
//   %localPath% - %how% %fromFile%%fromRev%[ using base %baseFile%%baseRev%]
//
// (the base with -o, when there is one).  Tagged clients get one record per
// row: path, toFile, clientFile, fromFile, startFromRev, endFromRev, how,
// and with -o baseFile and baseRev.
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgresolve.h"
#include "dm/files/resolvecmds.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"

// Gathers the rows inside the locked block and sends them only after it ends. Each opened file of
// the caller that the work map permits, and that matches an argument when any are given, has its
// db.resolve rows scanned under its client path. Only rows whose RSres is nonzero are listed.
void DmCmdResolved(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  bool showBase = f.Has('o');
  DmWorkMap wm;
  wm.Load(env, cmd->Caller(), "list", e);
  if (e->Test()) return;
  std::vector<DmArgMap> maps;
  std::vector<StrBuf> texts;
  // DmNarrowArgs fills maps and texts side by side, so texts[k] is the argument that the
  // NoResolved message for maps[k] names.
  if (!DmNarrowArgs(cmd, wm, &maps, e, true, &texts)) return;

  struct Line {
    StrBuf clientFile, localPath, fromFile, baseFile;
    int startRev, endRev, how, baseRev;
  };
  std::vector<Line> lines;
  // used[k] is set only when argument k covers a file that has a resolved row. An argument that
  // matches only opened files with nothing resolved still gets NoResolved.
  std::vector<bool> used(maps.size(), false);
  {
    DbLockSet ls(env);
    DbTable* resolveT = ls.Request("db.resolve", DB_READ, e);
    DbTable* workT = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    std::vector<DbRecord> mine;
    DmClientOpened(workT, wm.Client().name, &mine, e);
    for (DbRecord& w : mine) {
      if (e->Test()) return;
      const StrPtr& cfile = w.Str(WOcfile);
      if (!wm.Permitted(w.Str(WOdfile))) continue;
      std::vector<size_t> hits;
      for (size_t k = 0; k < maps.size(); k++)
        if (maps[k].limit.Check(1, cfile)) hits.push_back(k);
      // With no arguments every permitted opened file is scanned; with arguments a file must match
      // at least one map.
      if (!maps.empty() && hits.empty()) continue;
      DmScanPrefix(resolveT, cfile,
                   [&](DbRecord& r) {
                     // A prefix scan for a.c also reaches rows of a.cc. A row whose target is
                     // another file returns false and is never listed.
                     if (r.Str(RStfile).Compare(cfile) != 0) return false;
                     // Unresolved rows return true: they are skipped but the scan goes on.
                     if (r.Int(RSres) == 0) return true;
                     lines.push_back({StrBuf(cfile), wm.LocalPath(cfile),
                                      StrBuf(r.Str(RSffile)), StrBuf(r.Str(RSbfile)),
                                      (int)r.Int(RSsfrev), (int)r.Int(RSefrev),
                                      (int)r.Int(RShow), (int)r.Int(RSbrev)});
                     for (size_t k : hits) used[k] = true;
                     return true;
                   },
                   e);
    }
    if (e->Test()) return;
  }
  Rpc* rpc = cmd->GetRpc();
  for (Line& l : lines) {
    StrBuf fromRev = DmIntegRevRange(l.startRev, l.endRev);
    // The base is shown only with -o and only when the row names a base file with a revision above
    // zero. baseRev's text is built either way but used only then.
    bool base = showBase && l.baseFile.Length() && l.baseRev > 0;
    StrBuf baseRev("#");
    baseRev.AppendInt(l.baseRev);
    if (cmd->Tagged()) {
      rpc->SetVar("path", l.localPath);
      rpc->SetVar("toFile", l.clientFile);
      rpc->SetVar("clientFile", l.clientFile);
      rpc->SetVar("fromFile", l.fromFile);
      rpc->SetVar("startFromRev", (long long)l.startRev);
      rpc->SetVar("endFromRev", (long long)l.endRev);
      rpc->SetVar("how", DmIntegHowName(l.how));
      if (base) {
        rpc->SetVar("baseFile", l.baseFile);
        rpc->SetVar("baseRev", (long long)l.baseRev);
      }
      // Tagged callers get one record per row and no text line.
      rpc->Invoke("client-FstatInfo");
      continue;
    }
    Error m;
    if (base)
      m.Set(MsgResolve::ResolvedBase) << l.localPath << DmIntegHowName(l.how) << l.fromFile
                                      << fromRev << l.baseFile << baseRev;
    else
      m.Set(MsgResolve::ResolvedLine) << l.localPath << DmIntegHowName(l.how) << l.fromFile
                                      << fromRev;
    cmd->Send(&m);
  }
  for (size_t k = 0; k < maps.size(); k++)
    if (!used[k]) {
      Error m;
      m.Set(MsgResolve::NoResolved) << texts[k];
      cmd->Send(&m);
    }
  // Without arguments, an empty result still yields one NoResolved message with no file name.
  if (maps.empty() && lines.empty()) {
    Error m;
    m.Set(MsgResolve::NoResolved);
    cmd->Send(&m);
  }
}
