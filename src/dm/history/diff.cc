// diff [-d flags -f -m max -t] [files...]: workspace files against the
// depot revision they were opened at (-f: every file the workspace has,
// opened or not).  The server sends each revision with client-OpenDiff,
// client-WriteDiff and client-CloseDiff; the client compares it with its
// file and prints the differences.  Binary files only with -t; added files
// have no depot revision to compare with.
#include "dm/dmrow.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmopened.h"
#include "dm/files/msgopen.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "lbr/filetype.h"
#include "lbr/lbr.h"
#include "rpc/rpc.h"
#include "sys/filesys.h"

void DmCmdDiff(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  bool all = f.Has('f'), binaryToo = f.Has('t');
  int max = 0;
  if (const StrPtr* m = f.Get('m')) max = m->Atoi();
  StrBuf flags;
  if (const StrPtr* d = f.Get('d')) flags = *d;
  DmWorkMap wm;
  wm.Load(env, cmd->Caller(), "read", e);
  if (e->Test()) return;
  DmArchives archives;
  archives.Load(env, e);
  if (e->Test()) return;
  struct Item {
    DbRecord rev;
    StrBuf local, clientFile;
  };
  std::vector<Item> items;
  {
    DbLockSet ls(env);
    DbTable* have = ls.Request("db.have", DB_READ, e);
    DbTable* rev = ls.Request("db.rev", DB_READ, e);
    DbTable* working = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    std::vector<std::pair<StrBuf, int>> files;  // depot file, revision
    std::vector<StrBuf> clientFiles;
    if (all) {
      std::vector<DmArgMap> maps;
      for (int i = 0; i < DmArgCount(f); i++) {
        StrBuf arg(f.Arg(i));
        DmArgMap am;
        Error warn;
        if (!wm.Narrow(&arg, true, &am, &warn)) {
          cmd->Send(&warn);
          continue;
        }
        maps.push_back(std::move(am));
      }
      if (DmArgCount(f) > 0 && maps.empty()) return;
      DmScanPrefix(have, wm.ClientPrefix(), [&](DbRecord& r) {
        bool in = maps.empty();
        for (DmArgMap& am : maps) in = in || am.limit.Check(1, r.Str(HAcfile));
        if (in) {
          files.emplace_back(StrBuf(r.Str(HAdfile)), (int)r.Int(HArev));
          clientFiles.emplace_back(r.Str(HAcfile));
        }
        return true;
      }, e);
    } else {
      std::vector<DbRecord> rows;
      DmSelectOpened(cmd, wm, working, -1, &rows, e);
      for (DbRecord& w : rows) {
        if (w.Int(WOaction) == DM_ACT_ADD || w.Int(WOaction) == DM_ACT_DELETE) continue;
        files.emplace_back(StrBuf(w.Str(WOdfile)), (int)w.Int(WOwrev));
        clientFiles.emplace_back(w.Str(WOcfile));
      }
    }
    for (size_t i = 0; i < files.size(); i++) {
      if (max > 0 && (int)items.size() >= max) break;
      DbRecord r(&rev->Desc());
      r.SetStr(REdfile, files[i].first);
      r.SetInt(RErev, files[i].second);
      if (rev->Get(&r, e) != 1 || DmActionIsDeleted((int)r.Int(REaction))) continue;
      if (!binaryToo && (r.Int(REtype) & FT_KIND_MASK) == FT_KIND_BINARY) continue;
      items.push_back({r, DmLocalFile(wm, clientFiles[i]), clientFiles[i]});
    }
    if (e->Test()) return;
  }
  Rpc* rpc = cmd->GetRpc();
  for (Item& it : items) {
    std::unique_ptr<Lbr> lbr = archives.ForRevision(it.rev, e);
    if (!lbr) return;
    lbr->Open(false, e);
    if (e->Test()) return;
    StrBuf label(it.rev.Str(REdfile));
    label << "#" << it.rev.Int(RErev) << " - " << it.local;
    rpc->SetVar("clientRoot", wm.Client().root);
    rpc->SetVar("path", it.local);
    rpc->SetVar("clientFile", label);
    rpc->SetVar("type", DmTypeText((unsigned)it.rev.Int(REtype)));
    rpc->SetVar("diffFlags", flags);
    rpc->Invoke("client-OpenDiff");
    char buf[kFileBlock];
    int n;
    while ((n = lbr->Read(buf, sizeof buf, e)) > 0) {
      rpc->SetVar("data", StrRef(buf, n));
      rpc->Invoke("client-WriteDiff");
    }
    Error ce;
    lbr->Close(&ce);
    rpc->Invoke("client-CloseDiff");
    cmd->Audit(2, it.rev.Str(REdfile), (int)it.rev.Int(RErev));
    if (e->Test()) return;
  }
}
