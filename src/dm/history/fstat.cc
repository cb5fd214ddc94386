// fstat: the facts of each file as one record of named fields --
//   depotFile clientFile headAction headType headTime headRev headChange
//   headModTime haveRev action change type (opened here), unresolved and
//   resolved (present when the opened file has integrations still to
//   resolve, or resolved and not yet submitted) and, with -Ol, fileSize
//   and digest of the selected revision.
// Filters: -e N only files with a revision in change N; -m N at most N
// files; -C and -Rc only files the view maps; -Rh only files the
// workspace has; -Ro only files it has opened; -Ru only those with
// integrations to resolve, -Rr only those with resolved ones.  A file
// opened here with no revision yet (added, branched) gets a record of what
// is opened, without head fields.  Tagged clients get
// client-FstatInfo records; others get the same fields as "... name value"
// lines, records separated by an empty line.
#include <cstring>

#include "dm/files/dmchangearg.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dmopened.h"
#include "dm/files/msgopen.h"
#include "dm/history/histcommon.h"
#include "dm/history/history.h"
#include "dm/history/msghistory.h"
#include "rpc/rpc.h"

namespace {

std::string Hex(const unsigned char* d) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; i++) {
    s += hex[d[i] >> 4];
    s += hex[d[i] & 15];
  }
  return s;
}

}  // namespace

void DmCmdFstat(DmCommand* cmd, Error* e) {
  DmHistArgs h;
  if (!h.Load(cmd, DM_REV_SINGLE, e)) return;
  const FlagSet& flags = cmd->Flags();
  long long onlyChange = -1;
  if (const StrPtr* c = flags.Get('e')) {
    if (!DmChangeNumber(*c, &onlyChange)) {
      e->Set(MsgOpen::NoSuchChange) << *c;
      return;
    }
  }
  int max = flags.Get('m') ? flags.Get('m')->Atoi() : 0;
  StrBuf filter = flags.Get('R') ? StrBuf(*flags.Get('R')) : StrBuf();
  StrBuf outOpts = flags.Get('O') ? StrBuf(*flags.Get('O')) : StrBuf();
  bool mapped = flags.Has('C') || strchr(filter.Text(), 'c');
  bool had = strchr(filter.Text(), 'h') != nullptr;
  bool opened = strchr(filter.Text(), 'o') != nullptr;
  bool toResolve = strchr(filter.Text(), 'u') != nullptr;
  bool wasResolved = strchr(filter.Text(), 'r') != nullptr;
  bool sizes = strchr(outOpts.Text(), 'l') != nullptr || flags.Has('l');
  bool tagged = DmWantsTags(cmd);
  Rpc* rpc = cmd->GetRpc();
  const DmClientInfo& client = h.wm.Client();

  DbLockSet ls(h.env);
  DmRevTables t;
  t.have = ls.Request("db.have", DB_READ, e);
  t.label = ls.Request("db.label", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  DbTable* working = ls.Request("db.working", DB_READ, e);
  DbTable* resolve = ls.Request("db.resolve", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  t.client = client.name;
  t.clientView = &client.view;
  t.remote = &h.remote;
  int count = 0;
  auto num = [](long long v) {
    StrBuf s;
    s << v;
    return s;
  };
  // One record out: counted under MaxResults, then sent.
  auto emit = [&](StrBufDict& rec) {
    count++;
    cmd->Caller().Check(DKA_RETURNED, count, e);
    if (e->Test()) return false;
    StrRef n, v;
    if (tagged) {
      for (int k = 0; rec.GetVar(k, n, v); k++) rpc->SetVar(n, v);
      rpc->InvokeDuplexRev("client-FstatInfo");
    } else {
      StrBuf text;
      for (int k = 0; rec.GetVar(k, n, v); k++) text << "... " << n << " " << v << "\n";
      rpc->SetVar("data", text);
      rpc->InvokeDuplexRev("client-OutputInfo");
    }
    return !e->Test();
  };
  // The opened-file fields of a record.
  auto openedFields = [&](StrBufDict& rec, const DbRecord& wr, bool unresolved, bool resolved) {
    rec.SetVar("action", DmActionName((int)wr.Int(WOaction)));
    int ch = (int)wr.Int(WOchange);
    rec.SetVar("change", ch ? num(ch) : StrBuf("default"));
    rec.SetVar("type", DmTypeText((unsigned)wr.Int(WOtype)));
    if (unresolved) rec.SetVar("unresolved", "");
    if (resolved) rec.SetVar("resolved", "");
  };
  for (size_t i = 0; i < h.args.size(); i++) {
    DmArgMap am;
    if (!h.Narrow(cmd, i, false, &am, e)) {
      if (e->Test()) return;
      continue;
    }
    int shown = 0;
    DmScanFiles(rev, am, h.args[i], t,
                [&](DmFileRevs& fr) {
                  if (max > 0 && count >= max) return false;
                  const DbRecord* sel = fr.Rev(fr.hi);
                  if (!sel) return true;
                  if (onlyChange >= 0) {
                    bool in = false;
                    for (const DbRecord& r : fr.revs) in |= r.Int(REchange) == onlyChange;
                    if (!in) return true;
                  }
                  StrBuf cfile;
                  bool inView = client.exists && client.view.Translate(0, fr.dfile, &cfile);
                  if (mapped && !inView) return true;
                  int haveRev = 0;
                  if (inView) {
                    DbRecord hr(&t.have->Desc());
                    hr.SetStr(HAcfile, cfile);
                    if (t.have->Get(&hr, e) == 1 && hr.Str(HAdfile) == fr.dfile)
                      haveRev = (int)hr.Int(HArev);
                  }
                  if (had && !haveRev) return true;
                  DbRecord wr(&working->Desc());
                  bool isOpen = false;
                  if (inView) {
                    wr.SetStr(WOcfile, cfile);
                    isOpen = working->Get(&wr, e) == 1 && wr.Str(WOdfile) == fr.dfile &&
                             wr.Str(WOclient) == client.name;
                  }
                  if (opened && !isOpen) return true;
                  // Its integrations, still to resolve or resolved.
                  bool unresolved = false, resolved = false;
                  if (isOpen) {
                    std::vector<DbRecord> pending;
                    DmIntegPendingOf(resolve, cfile, &pending, e);
                    if (e->Test()) return false;
                    for (const DbRecord& r : pending) (r.Int(RSres) ? resolved : unresolved) = true;
                  }
                  if ((toResolve && !unresolved) || (wasResolved && !resolved)) return true;
                  shown++;
                  StrBufDict rec;
                  rec.SetVar("depotFile", fr.dfile);
                  if (inView) rec.SetVar("clientFile", h.wm.LocalPath(cfile));
                  rec.SetVar("headAction", DmActionName((int)sel->Int(REaction)));
                  rec.SetVar("headType", DmTypeText((unsigned)sel->Int(REtype)));
                  rec.SetVar("headTime", num(sel->Int(REdate)));
                  rec.SetVar("headRev", num(sel->Int(RErev)));
                  rec.SetVar("headChange", num(sel->Int(REchange)));
                  rec.SetVar("headModTime", num(sel->Int(REmodtime)));
                  if (haveRev) rec.SetVar("haveRev", num(haveRev));
                  if (isOpen) openedFields(rec, wr, unresolved, resolved);
                  if (sizes && !DmActionIsDeleted((int)sel->Int(REaction))) {
                    rec.SetVar("fileSize", num(sel->Int(REsize)));
                    rec.SetVar("digest", StrRef(Hex(sel->Octets(REdigest)).c_str()));
                  }
                  return emit(rec);
                },
                e);
    if (e->Test()) return;
    // Files opened here that have no revision yet (added, branched): a
    // record of what is opened, without head fields.  Not for an argument
    // that names a revision, nor for filters only revisions pass.
    const bool namesRevision = h.args[i].HasRev();
    if (client.exists && !namesRevision && onlyChange < 0 && !had) {
      std::vector<DbRecord> mine;
      DmClientOpened(working, client.name, &mine, e);
      if (e->Test()) return;
      for (const DbRecord& wr : mine) {
        if (max > 0 && count >= max) break;
        if (!am.limit.Check(0, wr.Str(WOdfile))) continue;
        DbRecord head(&rev->Desc());
        if (DmHeadRev(rev, wr.Str(WOdfile), &head, e) || e->Test()) {
          if (e->Test()) return;
          continue;  // it has revisions: the scan above answered for it
        }
        bool unresolved = false, resolved = false;
        std::vector<DbRecord> pending;
        DmIntegPendingOf(resolve, wr.Str(WOcfile), &pending, e);
        if (e->Test()) return;
        for (const DbRecord& r : pending) (r.Int(RSres) ? resolved : unresolved) = true;
        if ((toResolve && !unresolved) || (wasResolved && !resolved)) continue;
        shown++;
        StrBufDict rec;
        rec.SetVar("depotFile", wr.Str(WOdfile));
        rec.SetVar("clientFile", h.wm.LocalPath(wr.Str(WOcfile)));
        openedFields(rec, wr, unresolved, resolved);
        if (!emit(rec)) return;
      }
    }
    if (!shown && !(max > 0 && count >= max)) DmNothingMatched(cmd, h.args[i]);
  }
}
