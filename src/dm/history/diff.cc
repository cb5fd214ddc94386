// diff [-d flags -f -m max -t] [files...]: workspace files against the
// depot revision they were opened at (-f: every file the workspace has,
// opened or not).  The server sends each revision with client-OpenDiff,
// client-WriteDiff and client-CloseDiff; the client compares it with its
// file and prints the differences.  Binary files only with -t; added files
// have no depot revision to compare with.  -s a/d/e/r only names files
// (see DmCmdDiff): the client compares each with the digest of its depot
// revision and server-DiffFile reports the ones selected.
#include <memory>

#include "dm/dmrow.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmopened.h"
#include "dm/files/msgopen.h"
#include "dm/msgdm.h"
#include "dm/history/changecmds.h"
#include "dm/history/changetext.h"
#include "dm/history/histcommon.h"
#include "lbr/filetype.h"
#include "lbr/lbr.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"
#include "sys/filesys.h"

namespace {

const char kDiffHandle[] = "diff";

// diff -s: the files the client is asked to compare; server-DiffFile
// names them by number and reports the ones the selection wants.
class SelectState : public LastChance {
 public:
  bool sending = false;  // requests still going out (see open.cc)
  char mode = 0;  // a, d, e or r
  std::vector<StrBuf> locals;
};

StrBuf HexOf(const unsigned char* d) {
  static const char hex[] = "0123456789ABCDEF";
  StrBuf s;
  for (int i = 0; i < 16; i++) {
    s.Append(hex[d[i] >> 4]);
    s.Append(hex[d[i] & 15]);
  }
  return s;
}

}  // namespace

void DmCmdDiffChecked(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  HandleTable* handles = cmd->Handles();
  Error none;
  SelectState* st =
      handles ? dynamic_cast<SelectState*>(handles->Get(StrRef(kDiffHandle), &none)) : nullptr;
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  if (rpc->GetVar("diffDone")) {
    if (st->sending) {
      e->Set(MsgOpen::BadCallBack);
      return;
    }
    delete st;
    return;
  }
  cmd->AwaitCallBack();
  const StrPtr* idx = rpc->GetVar("diffIndex");
  long long i = idx ? idx->Atoi64() : -1;
  const StrPtr* status = rpc->GetVar("status");
  if (i < 0 || i >= (long long)st->locals.size() || !status) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  bool want = (st->mode == 'a' && *status == "diff") || (st->mode == 'r' && *status == "same") ||
              (st->mode == 'd' && *status == "missing") || (st->mode == 'e' && *status == "diff");
  if (want) {
    StrBuf line(st->locals[i]);
    line.Append("\n");
    DmSendText(cmd, line);
  }
}

void DmCmdDiff(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  bool all = f.Has('f'), binaryToo = f.Has('t');
  // -s a: opened files that differ, r: opened files that do not, d: files
  // not opened that are missing, e: files not opened that differ.
  char select = 0;
  if (const StrPtr* sel = f.Get('s')) {
    select = sel->Length() == 1 ? (*sel)[0] : 0;
    if (select != 'a' && select != 'd' && select != 'e' && select != 'r') {
      e->Set(MsgDm::IllegalUsage);
      return;
    }
    all = select == 'd' || select == 'e';
    binaryToo = true;
  }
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
      std::vector<DbRecord> opened;
      if (select) DmClientOpened(working, wm.Client().name, &opened, e);
      DmScanPrefix(have, wm.ClientPrefix(), [&](DbRecord& r) {
        bool in = maps.empty();
        for (const DbRecord& w : opened)
          if (w.Str(WOcfile).Compare(r.Str(HAcfile)) == 0) return true;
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
        if (w.Int(WOaction) == DM_ACT_ADD || w.Int(WOaction) == DM_ACT_DELETE || w.Int(WOaction) == DM_ACT_BRANCH) continue;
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
  if (select) {
    HandleTable* handles = cmd->Handles();
    if (!handles) {
      e->Set(MsgOpen::BadCallBack);
      return;
    }
    auto st = std::make_unique<SelectState>();
    st->mode = select;
    for (Item& it : items) st->locals.push_back(it.local);
    handles->Install(StrRef(kDiffHandle), st.get(), e);
    if (e->Test()) return;
    st->sending = true;
    auto* live = st.release();
    for (size_t i = 0; i < items.size(); i++) {
      rpc->SetVar("clientRoot", wm.Client().root);
      rpc->SetVar("path", items[i].local);
      rpc->SetVar("type", DmTypeText((unsigned)items[i].rev.Int(REtype)));
      rpc->SetVar("digest", HexOf(items[i].rev.Octets(REdigest)));
      rpc->SetVar("handle", kDiffHandle);
      rpc->SetVar("diffIndex", (long long)i);
      rpc->SetVar("confirm", "server-DiffFile");
      rpc->InvokeDuplexRev("client-CheckFile");
    }
    live->sending = false;
    rpc->SetVar("handle", kDiffHandle);
    rpc->SetVar("diffDone", "1");
    rpc->SetVar("confirm", "server-DiffFile");
    rpc->Invoke("client-Ack");
    cmd->AwaitCallBack();
    return;
  }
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
    rpc->InvokeDuplexRev("client-OpenDiff");
    char buf[kFileBlock];
    int n;
    while ((n = lbr->Read(buf, sizeof buf, e)) > 0) {
      rpc->SetVar("data", StrRef(buf, n));
      rpc->InvokeDuplexRev("client-WriteDiff");
    }
    Error ce;
    lbr->Close(&ce);
    rpc->InvokeDuplexRev("client-CloseDiff");
    cmd->Audit(2, it.rev.Str(REdfile), (int)it.rev.Int(RErev));
    if (e->Test()) return;
  }
}
