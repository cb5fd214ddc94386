// diff [-d flags -f -m max -s a|d|e|r -t] [files[rev]...]: workspace files
// against the depot revision they were opened at, a branch against the
// source revision it was branched from (-f: every file the workspace
// has, opened or not).  An argument with a revision (file#3,
// file@label, file@12) compares each of its files the workspace has or
// has opened with that revision instead.  The server sends each revision
// with client-OpenDiff, client-WriteDiff and client-CloseDiff; the client
// compares it with its file and prints the differences.  A binary file's
// differences only with -t: without it the server sends no content but
// the revision's digest, and the client says only whether its file
// differs ("binary files differ").  Added files have no depot revision to
// compare with.  -s a/d/e/r
// only names files (see DmCmdDiff): the client compares each with the
// digest of its depot revision and server-DiffFile reports the ones
// selected.  Tagged (-Z tag): a record per file (depotFile, clientFile,
// path, rev, type), the client adding the differences under "diff"; with
// -s the records of the files selected.
#include <map>
#include <memory>
#include <set>

#include "dm/dmrow.h"
#include "dm/files/dmcheckfiles.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmintegrecord.h"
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
#include "support/strops.h"
#include "sys/filesys.h"

namespace {

const DmCheckNames kSelect = {"diff", "diffIndex", "diffDone", "server-DiffFile"};

// One workspace file to compare with one depot revision.
struct Item {
  DbRecord rev;
  StrBuf local, clientFile;
  // The revision as the workspace holds it: keywords expanded for it, in
  // its change's user's name.
  StrBuf author;
  unsigned char digest[16] = {0};
  // A binary file without -t: only whether it differs (by digest).
  bool sameOrNot = false;
};

// Tagged, a file's record: the revision compared and the workspace file.
void TagItem(Rpc* rpc, const Item& it) {
  rpc->SetVar("depotFile", it.rev.Str(REdfile));
  rpc->SetVar("clientFile", it.clientFile);
  rpc->SetVar("path", it.local);
  rpc->SetVar("rev", it.rev.Int(RErev));
  rpc->SetVar("type", DmTypeText((unsigned)it.rev.Int(REtype)));
}

// diff -s: the files the client is asked to compare; server-DiffFile
// names them by number and reports the ones the selection wants.
class SelectState : public DmCheckState {
 public:
  char mode = 0;  // a, d, e or r
  bool tagged = false;
  std::vector<Item> items;
};

}  // namespace

void DmCmdDiffChecked(DmCommand* cmd, Error* e) {
  long long i = -1;
  auto* st = static_cast<SelectState*>(DmCheckCallBack(cmd, kSelect, &i, e));
  if (!st) return;
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* status = rpc->GetVar("status");
  if (!status) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  bool want = (st->mode == 'a' && *status == "diff") || (st->mode == 'r' && *status == "same") ||
              (st->mode == 'd' && *status == "missing") || (st->mode == 'e' && *status == "diff");
  if (!want) return;
  if (st->tagged) {
    TagItem(rpc, st->items[i]);
    rpc->Invoke("client-FstatInfo");
    return;
  }
  StrBuf line(st->items[i].local);
  line.Append("\n");
  DmSendText(cmd, line);
}

void DmCmdDiff(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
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
  // The arguments, each with at most one revision: file#3, file@label.
  std::vector<StrRef> refs;
  for (int i = 0; i < DmArgCount(f); i++) refs.emplace_back(f.Arg(i));
  std::vector<DmFileArg> args;
  if (!DmParseFileArgs((int)refs.size(), refs.data(), DM_REV_SINGLE, &args, e)) return;
  if (!DmResolveRevSpecs(env, &args, e)) return;
  DmWorkMap wm;
  wm.Load(env, cmd->Caller(), "read", e);
  if (e->Test()) return;
  DmArchives archives;
  archives.Load(env, e);
  if (e->Test()) return;
  std::vector<Item> items;
  {
    DbLockSet ls(env);
    DbTable* changeT = ls.Request("db.change", DB_READ, e);
    DbTable* have = ls.Request("db.have", DB_READ, e);
    DbTable* label = ls.Request("db.label", DB_READ, e);
    DbTable* resolve = ls.Request("db.resolve", DB_READ, e);
    DbTable* rev = ls.Request("db.rev", DB_READ, e);
    DbTable* working = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    std::vector<DbRecord> opened;
    DmClientOpened(working, wm.Client().name, &opened, e);
    if (e->Test()) return;
    std::map<StrBuf, const DbRecord*, DmNameLess> openedBy;
    for (const DbRecord& w : opened) openedBy[StrBuf(w.Str(WOcfile))] = &w;
    auto openedAs = [&](const StrPtr& cfile) -> const DbRecord* {
      auto it = openedBy.find(StrBuf(cfile));
      return it == openedBy.end() ? nullptr : it->second;
    };
    // A depot file at one revision against the workspace file cfile.
    std::vector<std::pair<StrBuf, int>> files;  // depot file, revision
    std::vector<StrBuf> clientFiles;
    std::set<StrBuf, DmNameLess> taken;  // each workspace file once
    auto take = [&](const StrPtr& dfile, int n, const StrPtr& cfile) {
      if (!taken.insert(StrBuf(cfile)).second) return;
      files.emplace_back(StrBuf(dfile), n);
      clientFiles.emplace_back(cfile);
    };
    // Opened files compare with the revision they were opened at, a
    // branch with the source revision it was branched from; the content
    // of an add or a delete has no depot revision.
    auto takeOpened = [&](const DbRecord& w) {
      int a = (int)w.Int(WOaction);
      if (a == DM_ACT_ADD || a == DM_ACT_DELETE) return;
      if (a == DM_ACT_BRANCH) {
        std::vector<DbRecord> pending;
        DmIntegPendingOf(resolve, w.Str(WOcfile), &pending, e);
        for (const DbRecord& p : pending)
          if (p.Int(RShow) == DM_HOW_BRANCH_FROM && !w.Int(WOvirtual))
            take(p.Str(RSffile), (int)p.Int(RSefrev), w.Str(WOcfile));
        return;
      }
      take(w.Str(WOdfile), (int)w.Int(WOwrev), w.Str(WOcfile));
    };
    DmRevTables t;
    t.have = have;
    t.label = label;
    t.client = wm.Client().name;
    t.clientView = &wm.Client().view;
    std::vector<DmArgMap> maps;  // -f: the arguments without a revision
    bool anyArg = !args.empty();
    for (DmFileArg& a : args) {
      DmArgMap am;
      Error warn;
      if (!wm.Narrow(&a.path, true, &am, &warn)) {
        if (warn.GetSeverity() >= E_FAILED) {
          e->Merge(warn);
          return;
        }
        cmd->Send(&warn);
        continue;
      }
      if (a.HasRev()) {
        // The revision named, against every file of the argument the
        // workspace has or has opened (not for delete).
        int found = 0;
        DmScanFiles(rev, am, a, t,
                    [&](DmFileRevs& fr) {
                      if (fr.hi <= 0 || fr.cfile.IsEmpty()) return true;
                      const DbRecord* w = openedAs(fr.cfile);
                      if (w && (int)w->Int(WOaction) == DM_ACT_DELETE) return true;
                      DbRecord h(&have->Desc());
                      h.SetStr(HAcfile, fr.cfile);
                      if (!w && have->Get(&h, e) != 1) return !e->Test();
                      found++;
                      take(fr.dfile, fr.hi, fr.cfile);
                      return true;
                    },
                    e);
        if (e->Test()) return;
        if (!found) DmNothingMatched(cmd, a);
        continue;
      }
      if (all) {
        maps.push_back(std::move(am));
        continue;
      }
      bool any = false;
      for (const DbRecord& w : opened) {
        if (!am.limit.Check(1, w.Str(WOcfile))) continue;
        any = true;
        takeOpened(w);
      }
      if (!any) {
        warn.Set(MsgOpen::NoOpened) << a.arg;
        cmd->Send(&warn);
      }
    }
    if (!anyArg && !all)
      for (const DbRecord& w : opened) takeOpened(w);
    if (all && (!anyArg || !maps.empty())) {
      // Every file the workspace has (within the arguments); -s d/e leave
      // the opened ones out.
      DmScanPrefix(have, wm.ClientPrefix(), [&](DbRecord& r) {
        if (select && openedAs(r.Str(HAcfile))) return true;
        bool in = maps.empty();
        for (DmArgMap& am : maps) in = in || am.limit.Check(1, r.Str(HAcfile));
        if (in) take(r.Str(HAdfile), (int)r.Int(HArev), r.Str(HAcfile));
        return true;
      }, e);
    }
    for (size_t i = 0; i < files.size(); i++) {
      if (max > 0 && (int)items.size() >= max) break;
      DbRecord r(&rev->Desc());
      r.SetStr(REdfile, files[i].first);
      r.SetInt(RErev, files[i].second);
      if (rev->Get(&r, e) != 1 || DmActionIsDeleted((int)r.Int(REaction))) continue;
      Item it;
      it.sameOrNot = !binaryToo && (r.Int(REtype) & FT_KIND_MASK) == FT_KIND_BINARY;
      it.rev = r;
      it.local = wm.LocalPath(clientFiles[i]);
      it.clientFile = clientFiles[i];
      if ((FileType)r.Int(REtype) & FT_KEYWORD_MASK) it.author = DmRevisionAuthor(changeT, r, e);
      if ((select || it.sameOrNot) && !archives.WorkspaceDigest(changeT, r, it.digest, e)) return;
      items.push_back(std::move(it));
    }
    if (e->Test()) return;
  }
  Rpc* rpc = cmd->GetRpc();
  if (select) {
    auto st = std::make_unique<SelectState>();
    st->mode = select;
    st->tagged = DmWantsTags(cmd);
    st->items = items;
    std::vector<DmCheckRequest> checks;
    for (Item& it : items) {
      StrBuf code;
      FileTypeClientCode((FileType)it.rev.Int(REtype), wm.Client().LineEnd(), false, &code);
      checks.push_back({it.local, code, it.digest});
    }
    DmSendChecks(cmd, std::move(st), wm.Client().root, checks, kSelect, e);
    return;
  }
  for (Item& it : items) {
    std::unique_ptr<Lbr> lbr;
    if (!it.sameOrNot) {
      lbr = archives.ForReading(it.rev, it.author, e);
      if (!lbr) return;
      lbr->Open(false, e);
      if (e->Test()) return;
    }
    StrBuf label(it.rev.Str(REdfile));
    label << "#" << it.rev.Int(RErev) << " - " << it.local;
    rpc->SetVar("clientRoot", wm.Client().root);
    rpc->SetVar("path", it.local);
    rpc->SetVar("clientFile", label);
    // The client type code: how the client reads its file to compare.
    StrBuf code;
    FileTypeClientCode((FileType)it.rev.Int(REtype), wm.Client().LineEnd(), false, &code);
    rpc->SetVar("type", code);
    rpc->SetVar("diffFlags", flags);
    if (DmWantsTags(cmd)) {
      // The client prints the file's record with the differences in it.
      rpc->SetVar("fileType", DmTypeText((unsigned)it.rev.Int(REtype)));
      rpc->SetVar("depotFile", it.rev.Str(REdfile));
      rpc->SetVar("rev", it.rev.Int(RErev));
      rpc->SetVar("wsFile", it.clientFile);
      rpc->SetVar("tagged", "1");
    }
    if (it.sameOrNot) {
      StrBuf digest;
      StrOps::ToHex(it.digest, 16, &digest);
      rpc->SetVar("digest", digest);
      rpc->InvokeDuplexRev("client-OpenDiff");
      rpc->InvokeDuplexRev("client-CloseDiff");
      cmd->Audit(2, it.rev.Str(REdfile), (int)it.rev.Int(RErev));
      continue;
    }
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
