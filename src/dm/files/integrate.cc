// integrate (integ) [-c change -d -D<flags> -f -h -i -I -1 -n -o -r -t -v]
//                   [-b branch [-s from] [to...] | from to]:
// opens target files to receive the changes of their source files.
//
// The branch map relates source depot files (left) to target depot files
// (right): the one line "from to", or the stored branch view (-b), reversed
// by -r, narrowed on the target side by the target arguments and with -s
// on the source side by the source argument (then the view is taken in
// whichever direction the source argument names, and -r is ignored).
// Client or local syntax on either side goes through the workspace view.
// The map is joined with the workspace view on the target side, so each
// source file has a target depot file and a target client file.
//
// Per source file (all in the argument's revision range, by default every
// revision since the source's last add; -Di every one):
//   credit     the source revisions the target holds already (history,
//              dminteghist.h, directly only with -1) and those scheduled
//              for it in this workspace (db.resolve); -f takes none
//   action     branch (target absent, or deleted and -Dt), delete (the
//              source's last selected revision deletes it; a target with
//              changes of its own only with -Ds), integrate otherwise
//   base       the closest common ancestor of the source revision and
//              the target (shortest history path); the revision before
//              the first one integrated when that is later on the source
//              (a cherry-pick); none with -f and no revision range; a
//              target with no history with its source only with -i, and
//              then the source's first revision
// With -n nothing more.  Otherwise each target is prepared in the
// workspace -- a branch gets the source content (not with -v), an
// integrate of an out-of-date target first gets its head (not with -h) --
// and confirmed through dm-IntegFile, which collects the db.working,
// db.resolve and db.integ rows (and db.have for the synced head) and
// writes them in batches ("integbatch"), each in one transaction: once
// the oldest confirmation of a batch has waited kBatchMillis or it holds
// kBatchRows, and at the end however the command ends.  The rows
// are described in dmintegrecord.h.  The state stays on the server: the
// client only names a target by its number.
//
// A file that cannot be integrated (no base, into itself, a changed target
// of a deleted source, a target name the map makes illegal, ...) gets its
// message, nothing is written for it, and the command goes on with the
// next.  A target two lines of the map give to different sources belongs
// to the later line's source; one that several target arguments reach is
// decided and reported once.  An argument in workspace syntax outside the
// workspace view: "file(s) not in client view." for the source, "no target
// file(s) in both client and branch view." for a target.
#include <climits>
#include <map>
#include <memory>

#include "db/dbenv.h"
#include "dm/dmmapsome.h"
#include "dm/dmrow.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dminteghist.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/integcmds.h"
#include "dm/files/msgfiles.h"
#include "dm/files/msginteg.h"
#include "dm/files/msgopen.h"
#include "dm/msgdm.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"
#include "support/flagset.h"
#include "support/lastchance.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"

namespace {

const char kHandle[] = "integ";
// A batch's limits (see the top of this file).  A write costs a few
// syncs whatever its size, so batches are as large as waiting allows.
constexpr size_t kBatchRows = 1000;
constexpr long long kBatchMillis = 1000;

struct IntegItem {
  StrBuf toFile, toClient, localPath;
  int action = DM_ACT_INTEGRATE;
  int haveRev = 0;        // the workspace's revision after this command
  int workRev = 0;        // the revision the new one follows
  int shownRev = 0;
  FileType type = 0;
  bool virt = false;      // -v branch
  bool syncFirst = false;  // the target's head goes to the workspace first
  bool wasOpened = false;  // already opened here (integrate or edit)
  DmPendingInteg pending;
  Error report;
  DbRecord content;       // what goes to the workspace (branch, sync)
  bool confirmed = false;
};

class IntegState : public LastChance {
 public:
  explicit IntegState(DbEnv* env) : env_(env) {}
  ~IntegState() override {
    Error e;
    Flush(&e);
  }

  void Confirm(size_t i, Error* e) {
    IntegItem& it = items[i];
    if (it.confirmed) return;
    it.confirmed = true;
    if (batch_.empty()) batchStart_ = SysNowMillis();
    batch_.push_back(i);
    if (batch_.size() >= kBatchRows || SysNowMillis() - batchStart_ >= kBatchMillis) Flush(e);
  }

  // Writes the confirmed rows.  A target opened meanwhile by another
  // command of this workspace is left alone.
  void Flush(Error* e) {
    if (batch_.empty()) return;
    DbLockSet ls(env_);
    DbTable* haveT = ls.Request("db.have", DB_WRITE, e);
    DbTable* integT = ls.Request("db.integ", DB_WRITE, e);
    DbTable* resolveT = ls.Request("db.resolve", DB_WRITE, e);
    DbTable* workT = ls.Request("db.working", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    for (size_t i : batch_) {
      IntegItem& it = items[i];
      DbRecord w(&workT->Desc());
      w.SetStr(WOcfile, it.toClient);
      bool exists = workT->Get(&w, e) == 1;
      if (e->Test()) break;
      if (exists != it.wasOpened) {
        Error m;
        if (exists)
          m.Set(MsgOpen::OpenCurrently) << it.toFile << DmRevOrNone(it.shownRev)
                                        << DmActionName((int)w.Int(WOaction));
        else
          m.Set(MsgInteg::IntegFailed) << it.toFile << DmActionName(it.action);
        skipped.push_back(m);
        continue;
      }
      if (!exists) {
        w.Clear();
        w.SetStr(WOcfile, it.toClient);
        w.SetStr(WOdfile, it.toFile);
        w.SetStr(WOclient, client);
        w.SetStr(WOuser, user);
        w.SetInt(WOhrev, it.haveRev);
        w.SetInt(WOwrev, it.workRev);
        w.SetInt(WOvirtual, it.virt ? 1 : 0);
        w.SetInt(WOtype, it.type);
        w.SetInt(WOaction, it.action);
        w.SetInt(WOchange, change);
        workT->Put(w, e);
      }
      it.pending.change = exists ? w.Int(WOchange) : change;
      DmIntegPutPending(resolveT, integT, it.pending, e);
      if (it.syncFirst) {
        DbRecord h(&haveT->Desc());
        h.SetStr(HAcfile, it.toClient);
        h.SetStr(HAdfile, it.toFile);
        h.SetInt(HArev, it.haveRev);
        h.SetInt(HAtype, it.content.Int(REtype));
        haveT->Put(h, e);
      }
      if (e->Test()) break;
    }
    batch_.clear();
    ls.Release(e);
  }

  std::vector<IntegItem> items;
  std::vector<Error> skipped;
  StrBuf client, user;
  long long change = 0;
  bool sending = false;

 private:
  DbEnv* env_;
  std::vector<size_t> batch_;
  long long batchStart_ = 0;
};

IntegState* StateOf(DmCommand* cmd) {
  HandleTable* h = cmd->Handles();
  if (!h) return nullptr;
  Error ignored;
  return dynamic_cast<IntegState*>(h->Get(StrRef(kHandle), &ignored));
}

bool IsWild(const StrPtr& p) {
  std::string s(p.Text(), p.Length());
  return s.find("...") != std::string::npos || s.find('*') != std::string::npos ||
         s.find("%%") != std::string::npos;
}

// A target name the map may not produce: wildcards left over, empty or
// relative components.
bool IllegalTarget(const StrPtr& name) {
  std::string s(name.Text(), name.Length());
  if (s.size() < 3 || s.compare(0, 2, "//") != 0 || s.back() == '/') return true;
  if (IsWild(name)) return true;
  if (s.find("//", 2) != std::string::npos) return true;
  if (s.find("/./") != std::string::npos || s.find("/../") != std::string::npos) return true;
  if (s.size() >= 3 && (s.compare(s.size() - 2, 2, "/.") == 0 || s.compare(s.size() - 3, 3, "/..") == 0))
    return true;
  return false;
}

// The flags or the argument count do not fit: the usage message of the
// command (integrate's or interchanges'), after the complaint when there
// is one, as the flag parser reports its own faults.
void UsageError(DmCommand* cmd, const ErrorId* complaint, Error* e) {
  const ErrorId* usage = cmd->Usage();
  if (!usage) {
    e->Set(MsgDm::IllegalUsage);
    return;
  }
  e->Set(*usage);
  if (complaint) e->Set(*complaint);
}

struct Pass {
  MapTable branch;  // source depot -> target depot
  DmFileArg revs;   // the revision range applied to the sources
  bool hasRevs = false;
  StrBuf argText;   // the argument the pass stands for (per-argument messages)
  StrBuf srcText;   // the argument naming the sources ("no such file(s)")
  // Set when an argument in client or local syntax lies outside the
  // workspace view: sent instead of running the pass.
  Error outside;
};

// An argument in client or local syntax whose map (Integrate::PatternMap)
// reaches nothing in the workspace view: `why` gets `msg` with the
// argument's text, or the reason the join gives for coming out empty.
bool OutsideView(const MapTable& m, bool clientSyntax, const ErrorId& msg, const StrPtr& text,
                 Error* why) {
  if (!clientSyntax || DmMapsSomething(m)) return false;
  if (const ErrorId* reason = m.EmptyReason()) why->Set(*reason);
  else why->Set(msg) << text;
  return true;
}

// What one target came to in an earlier pass of the command.
struct TargetOutcome {
  bool done = false, pendingOnly = false;
};

class Integrate {
 public:
  Integrate(DmCommand* cmd, DbEnv* env) : cmd_(cmd), env_(env) {}
  void Run(Error* e);
  // interchanges: nothing is opened; the source revisions not yet
  // integrated are collected by changelist instead.
  DmUnmergedChanges* unmerged_ = nullptr;

 private:
  bool Flags(Error* e);
  // Client or local syntax pattern -> one-sided depot map; depot syntax
  // as is.
  bool PatternMap(const StrPtr& path, MapTable* out, bool* clientSyntax, StrBuf* pattern,
                  Error* e);
  bool BuildPasses(Error* e);
  void RunPass(Pass& p, Error* e);
  void Decide(Pass& p, const StrBuf& source, const std::vector<DbRecord>& revs,
              const StrBuf& toFile, const StrBuf& toClient, int* done, bool* pendingOnly,
              Error* e);
  void Send(IntegItem& it, const char* how);
  void Transfer(Error* e);

  DmCommand* cmd_;
  DbEnv* env_;
  DmWorkMap wm_, srcWm_;
  DmArchives arch_;
  bool force_ = false, preview_ = false, keepHave_ = false, baseless_ = false;
  bool direct_ = false, showBase_ = false, reverse_ = false, propagateType_ = false;
  bool virtual_ = false, dt_ = false, ds_ = false, di_ = false;
  long long change_ = 0;
  std::vector<Pass> passes_;
  std::unique_ptr<IntegState> state_;
  // Tables held during the decisions.
  DbTable* have_ = nullptr;
  DbTable* rev_ = nullptr;
  DbTable* resolve_ = nullptr;
  DbTable* work_ = nullptr;
  DbTable* depot_ = nullptr;
  DmRevTables revTables_;
  std::unique_ptr<DmIntegHistory> hist_;
  long long results_ = 0;  // files to be opened, over every pass
  // With several passes: the targets decided so far, by depot name
  // (empty with one pass, where no two sources share a target).
  std::map<StrBuf, TargetOutcome, DmNameLess> decided_;
};

bool Integrate::Flags(Error* e) {
  const FlagSet& f = cmd_->Flags();
  reverse_ = f.Has('r');
  if (unmerged_) {
    // interchanges' own flags (-f files, -l long) are not integrate's.
    if (f.Get('s') && !f.Get('b')) {
      e->Set(MsgInteg::SourceOnlyWithB);
      return false;
    }
    return true;
  }
  force_ = f.Has('f');
  preview_ = f.Has('n');
  keepHave_ = f.Has('h');
  baseless_ = f.Has('i') || f.Has('I');
  direct_ = f.Has('1');
  showBase_ = f.Has('o');
  reverse_ = f.Has('r');
  propagateType_ = f.Has('t');
  virtual_ = f.Has('v');
  if (f.Has('d')) dt_ = ds_ = di_ = true;
  if (const StrPtr* d = f.Get('D')) {
    for (int i = 0; i < d->Length(); i++) {
      char c = (*d)[i];
      if (c == 't') dt_ = true;
      else if (c == 's') ds_ = true;
      else if (c == 'i') di_ = true;
      else {
        UsageError(cmd_, nullptr, e);
        return false;
      }
    }
  }
  if (const StrPtr* c = f.Get('c'))
    if (!DmParseChangeArg(*c, &change_, e)) return false;
  if (f.Get('s') && !f.Get('b')) {
    e->Set(MsgInteg::SourceOnlyWithB);
    return false;
  }
  return true;
}

bool Integrate::PatternMap(const StrPtr& path, MapTable* out, bool* clientSyntax,
                           StrBuf* pattern, Error* e) {
  pattern->Clear();
  *clientSyntax = false;
  if (path.Length() >= 2 && path[0] == '/' && path[1] == '/') {
    pattern->Set(path);
    *clientSyntax = wm_.IsClientSyntax(path);
  } else {
    if (!wm_.LocalToClient(path, pattern, e)) return false;
    *clientSyntax = true;
  }
  out->Clear();
  if (!*clientSyntax) {
    out->Insert(*pattern);
    return out->ValidateSide(0, e);
  }
  // Client syntax: the depot patterns the view gives it.
  MapTable ident;
  ident.Insert(*pattern, *pattern);
  if (!ident.ValidateSide(0, e)) return false;
  out->Join2(wm_.Client().view, 1, ident, 0);
  return true;
}

bool Integrate::BuildPasses(Error* e) {
  const FlagSet& f = cmd_->Flags();
  std::vector<StrRef> argv;
  for (int i = 0; i < f.ArgCount(); i++)
    if (!f.Arg(i).IsEmpty()) argv.emplace_back(f.Arg(i).Text(), f.Arg(i).Length());
  const StrPtr* branchName = f.Get('b');
  const StrPtr* fromArg = f.Get('s');

  if (!branchName) {
    if (argv.size() != 2) {
      UsageError(cmd_, &MsgOptions::WrongArgCount, e);
      return false;
    }
    std::vector<DmFileArg> args;
    if (!DmParseFileArgs(2, argv.data(), DM_REV_RANGE, &args, e)) return false;
    if (args[1].HasRev()) {
      e->Set(MsgFiles::NoRevAllowed);
      return false;
    }
    if (!DmResolveRevSpecs(env_, &args, e)) return false;
    StrBuf fromPat, toPat;
    bool fromClient = false, toClient = false;
    MapTable fromMap, toMap;
    if (!PatternMap(args[0].path, &fromMap, &fromClient, &fromPat, e)) return false;
    if (!PatternMap(args[1].path, &toMap, &toClient, &toPat, e)) return false;
    if (!MapTable::Validate(fromPat, toPat, e)) return false;
    MapTable line;
    line.Insert(fromPat, toPat);
    Pass p;
    if (!OutsideView(fromMap, fromClient, MsgFiles::NotInView, args[0].arg, &p.outside))
      OutsideView(toMap, toClient, MsgInteg::NoTarget, args[1].arg, &p.outside);
    if (fromClient) {
      MapTable m;
      m.Join2(wm_.Client().view, 1, line, 0);
      line = m;
    }
    if (toClient) {
      MapTable rev, m;
      rev.CopyReversed(wm_.Client().view);
      m.Join2(line, 1, rev, 0);
      line = m;
    }
    p.branch = line;
    p.revs = args[0];
    p.hasRevs = args[0].HasRev();
    p.argText = args[1].arg;
    p.srcText = args[0].arg;
    passes_.push_back(std::move(p));
    return true;
  }

  // The stored branch view.
  MapTable view;
  {
    DbLockSet ls(env_);
    DbTable* domain = ls.Request("db.domain", DB_READ, e);
    DbTable* viewT = ls.Request("db.view", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return false;
    DbRecord d(&domain->Desc());
    d.SetStr(DOname, *branchName);
    if (domain->Get(&d, e) != 1 || d.Int(DOtype) != 'b') {
      if (!e->Test()) e->Set(MsgInteg::NoSuchBranch) << *branchName;
      return false;
    }
    bool overlay = false;
    DmRow start(viewT);
    DmLowest(viewT, &start.r);
    start.SetStr(VIname, *branchName);
    DmScan(viewT, &start.r,
           [&](DmRow& row) {
             if (row.Str(VIname).Compare(*branchName) != 0) return false;
             MapFlag flag = (MapFlag)row.Int(VImapflag);
             if (flag == MapOverlay) overlay = true;
             view.Insert(row.Str(VIdfile), row.Str(VIvfile), flag);
             return true;
           },
           e);
    if (e->Test()) return false;
    if (overlay) {
      e->Set(MsgDm::BranchOverlay);
      return false;
    }
  }
  std::vector<DmFileArg> targets;
  if (!argv.empty() && !DmParseFileArgs((int)argv.size(), argv.data(), DM_REV_RANGE, &targets, e))
    return false;
  DmFileArg source;
  bool hasSource = false;
  if (fromArg) {
    StrRef s(fromArg->Text(), fromArg->Length());
    std::vector<DmFileArg> one;
    if (!DmParseFileArgs(1, &s, DM_REV_RANGE, &one, e)) return false;
    if (!DmResolveRevSpecs(env_, &one, e)) return false;
    source = one[0];
    hasSource = true;
  }
  if (!targets.empty() && !DmResolveRevSpecs(env_, &targets, e)) return false;

  MapTable base = view;
  if (hasSource) {
    // Bidirectional: the direction in which the source argument names
    // sources.
    MapTable sm, narrowed;
    StrBuf pat;
    bool cs;
    if (!PatternMap(source.path, &sm, &cs, &pat, e)) return false;
    // Outside the workspace view it names nothing, whatever the targets.
    if (OutsideView(sm, cs, MsgFiles::NotInView, source.arg, e)) return false;
    narrowed.Join(view, 0, sm, 0);
    if (narrowed.IsEmpty() || !narrowed.HasIncludes()) {
      MapTable r;
      r.CopyReversed(view);
      narrowed.Join(r, 0, sm, 0);
    }
    base = narrowed;
  } else if (reverse_) {
    base.CopyReversed(view);
  }
  if (targets.empty()) {
    Pass p;
    p.branch = base;
    if (hasSource) {
      p.revs = source;
      p.hasRevs = source.HasRev();
      p.argText = source.arg;
      p.srcText = source.arg;
    }
    passes_.push_back(std::move(p));
    return true;
  }
  for (const DmFileArg& t : targets) {
    MapTable tm;
    StrBuf pat;
    bool cs;
    if (!PatternMap(t.path, &tm, &cs, &pat, e)) return false;
    Pass p;
    p.branch.Join(base, 1, tm, 0);
    // Outside the workspace view, or outside the branch view: no target.
    if (!OutsideView(tm, cs, MsgInteg::NoTarget, t.arg, &p.outside) &&
        !DmMapsSomething(p.branch))
      p.outside.Set(MsgInteg::NoTarget) << t.arg;
    // A revision on a target argument selects the source revisions.
    p.revs = hasSource && source.HasRev() ? source : t;
    p.hasRevs = p.revs.HasRev();
    p.argText = t.arg;
    p.srcText = hasSource ? source.arg : t.arg;
    passes_.push_back(std::move(p));
  }
  return true;
}

void Integrate::Run(Error* e) {
  if (!Flags(e)) return;
  DmCaller& caller = cmd_->Caller();
  wm_.Load(env_, caller, unmerged_ ? "list" : "open", e);
  if (e->Test()) return;
  srcWm_.Load(env_, caller, unmerged_ ? "list" : "branch", e);
  if (e->Test()) return;
  if (!wm_.Client().exists) {
    e->Set(MsgFiles::NoClient) << caller.client;
    return;
  }
  if (!BuildPasses(e)) return;
  if (!unmerged_) {
    arch_.Load(env_, e);
    if (e->Test()) return;
  }
  state_ = std::make_unique<IntegState>(env_);
  state_->client = caller.client;
  state_->user = caller.user;
  state_->change = change_;
  {
    DbLockSet ls(env_);
    DbTable* changeT = ls.Request("db.change", DB_READ, e);
    depot_ = ls.Request("db.depot", DB_READ, e);
    have_ = ls.Request("db.have", DB_READ, e);
    DbTable* label = ls.Request("db.label", DB_READ, e);
    DbTable* integed = ls.Request("db.integed", DB_READ, e);
    resolve_ = ls.Request("db.resolve", DB_READ, e);
    rev_ = ls.Request("db.rev", DB_READ, e);
    work_ = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    if (!DmCheckPendingChange(changeT, change_, caller.client, caller.user, false, e)) return;
    revTables_.have = have_;
    revTables_.label = label;
    revTables_.client = wm_.Client().name;
    revTables_.clientView = &wm_.Client().view;
    hist_ = std::make_unique<DmIntegHistory>(integed);
    for (Pass& p : passes_) {
      RunPass(p, e);
      if (e->Test()) return;
    }
    ls.Release(e);
    if (e->Test()) return;
  }
  if (preview_ || state_->items.empty()) return;
  Transfer(e);
}

void Integrate::RunPass(Pass& p, Error* e) {
  if (p.outside.IsSet()) {
    Error m = p.outside;
    cmd_->Send(&m);
    return;
  }
  MapTable toClient;
  toClient.Join2(p.branch, 1, wm_.Client().view, 0);
  std::vector<MapString> prefixes;
  p.branch.MapStrings(0, &prefixes);
  int sources = 0, outside = 0, done = 0, nothing = 0, pendingOnly = 0;
  for (const MapString& ms : prefixes) {
    StrBuf cur;
    std::vector<DbRecord> group;
    auto finish = [&]() {
      if (group.empty() || e->Test()) return;
      StrBuf toFile, toCl, back;
      if (p.branch.Translate(0, cur, &toFile) && srcWm_.Permitted(cur)) {
        if (IllegalTarget(toFile)) {
          sources++;
          Error m;
          m.Set(MsgInteg::IllegalName);
          cmd_->Send(&m);
          done++;  // reported: not "already integrated"
        } else if (!p.branch.Translate(1, toFile, &back) || back.Compare(cur) != 0) {
          // A later line of the map claims the target for another source
          // (or excludes it): that line overrides this one.
        } else if ((!unmerged_ && !toClient.Translate(0, cur, &toCl)) || !wm_.Permitted(toFile)) {
          sources++;
          outside++;
        } else if (auto seen = decided_.find(toFile); seen != decided_.end()) {
          // Decided (and reported) in an earlier pass: counted as it came
          // out then, for this argument's message.
          sources++;
          if (seen->second.done) {
            done++;
          } else {
            nothing++;
            if (seen->second.pendingOnly) pendingOnly++;
          }
        } else {
          sources++;
          int before = done;
          bool pend = false;
          if (toFile.Compare(cur) == 0) {
            Error m;
            m.Set(MsgInteg::IntoItself) << cur;
            cmd_->Send(&m);
            done++;
          } else {
            Decide(p, cur, group, toFile, toCl, &done, &pend, e);
          }
          if (done == before) {
            nothing++;
            if (pend) pendingOnly++;
          }
          // Targets several arguments reach are decided once.
          if (passes_.size() > 1) decided_[toFile] = {done > before, done == before && pend};
        }
      }
      group.clear();
    };
    DmScanPrefix(rev_, ms.prefix,
                 [&](DbRecord& r) {
                   if (r.Str(REdfile) != cur) {
                     finish();
                     cur.Set(r.Str(REdfile));
                   }
                   group.push_back(r);
                   return !e->Test();
                 },
                 e);
    finish();
    if (e->Test()) return;
  }
  Error m;
  if (sources == 0) {
    if (p.hasRevs) m.Set(MsgFiles::NoRevision) << p.srcText;
    else m.Set(MsgFiles::NoSuchFiles) << p.srcText;
  } else if (sources == outside) {
    m.Set(MsgInteg::NoTarget) << p.argText;
  } else if (done == 0 && nothing > 0) {
    if (pendingOnly == nothing) m.Set(MsgInteg::AlreadyPending) << p.argText;
    else m.Set(MsgInteg::Already) << p.argText;
  }
  if (m.IsSet()) cmd_->Send(&m);
}

void Integrate::Decide(Pass& p, const StrBuf& source, const std::vector<DbRecord>& revs,
                       const StrBuf& toFile, const StrBuf& toClient, int* done,
                       bool* pendingOnly, Error* e) {
  // The source revisions the argument selects (revs come newest first).
  std::vector<DmRevInfo> infos;
  infos.reserve(revs.size());
  for (const DbRecord& r : revs)
    infos.push_back({(int)r.Int(RErev), (int)r.Int(REchange), r.Int(REdate)});
  int lo = 1, hi = 0;
  DmRevBounds(p.revs, infos, source, revTables_, &lo, &hi, e);
  if (e->Test() || hi <= 0 || hi < lo) return;
  auto revOf = [&](int n) -> const DbRecord* {
    for (const DbRecord& r : revs)
      if (r.Int(RErev) == n) return &r;
    return nullptr;
  };
  // Only revisions since the source's last add, unless -Di.
  int lastDelete = 0;
  for (const DbRecord& r : revs) {
    int n = (int)r.Int(RErev);
    if (n < hi && DmActionIsDeleted((int)r.Int(REaction))) lastDelete = std::max(lastDelete, n);
  }
  // The source's first revision: of its last add, or its very first with -Di.
  int added = di_ ? 1 : lastDelete + 1;
  int first = di_ ? lo : std::max(lo, lastDelete + 1);

  // Credit.
  DmRevSet credit, pendingSet;
  if (!force_) credit = hist_->Credit(source, toFile, direct_, e);
  std::vector<DbRecord> pendingRows;
  DmIntegPendingOf(resolve_, toClient, &pendingRows, e);
  if (e->Test()) return;
  for (const DbRecord& r : pendingRows)
    if (r.Str(RSffile).Compare(source) == 0)
      pendingSet.Add((int)r.Int(RSsfrev) + 1, (int)r.Int(RSefrev));
  if (unmerged_) {
    // Submitted history only: what is pending is not integrated yet.
    bool any = false;
    for (int n = first; n <= hi; n++) {
      const DbRecord* r = revOf(n);
      if (!r || credit.Has(n)) continue;
      (*unmerged_)[r->Int(REchange)].push_back({source, n});
      any = true;
    }
    if (any) (*done)++;
    return;
  }
  int minRev = 0, maxRev = 0;
  bool anyPending = false;
  for (int n = first; n <= hi; n++) {
    if (!revOf(n)) continue;
    if (pendingSet.Has(n)) {
      anyPending = true;
      continue;
    }
    if (!force_ && credit.Has(n)) continue;
    if (!minRev) minRev = n;
    maxRev = n;
  }
  if (!maxRev) {
    *pendingOnly = anyPending;
    return;
  }
  const DbRecord* theirs = revOf(maxRev);
  int startFrom = minRev - 1;
  bool srcDeleted = DmActionIsDeleted((int)theirs->Int(REaction));
  StrBuf fromRev = DmIntegRevRange(startFrom, maxRev);

  // The target.
  DbRecord head(&rev_->Desc());
  bool tExists = DmHeadRev(rev_, toFile, &head, e);
  if (e->Test()) return;
  bool tLive = tExists && !DmActionIsDeleted((int)head.Int(REaction));
  int tHead = tExists ? (int)head.Int(RErev) : 0;
  DbRecord have(&have_->Desc());
  have.SetStr(HAcfile, toClient);
  int haveRev = have_->Get(&have, e) == 1 ? (int)have.Int(HArev) : 0;
  DbRecord work(&work_->Desc());
  work.SetStr(WOcfile, toClient);
  bool opened = work_->Get(&work, e) == 1;
  if (e->Test()) return;

  Error msg;
  IntegItem it;
  it.toFile = toFile;
  it.toClient = toClient;
  it.localPath = wm_.LocalPath(toClient);
  it.pending.toClientFile = toClient;
  it.pending.fromFile = source;
  it.pending.startFromRev = startFrom;
  it.pending.endFromRev = maxRev;
  bool needBase = false;

  if (!tLive) {
    bool deletedBySource = false;
    if (tExists) {
      for (const DmIntegRow& row : hist_->RowsOf(toFile, e))
        if (row.how == DM_HOW_DELETE_FROM && row.other.Compare(source) == 0 && row.et == tHead)
          deletedBySource = true;
    }
    if (srcDeleted) {
      *pendingOnly = false;
      return;  // both gone: nothing to do
    }
    if (tExists && !dt_ && !deletedBySource) {
      msg.Set(MsgInteg::BranchDeleted) << toFile << source << fromRev;
    } else {
      it.action = DM_ACT_BRANCH;
      it.workRev = tHead;
      it.haveRev = 0;
      it.shownRev = tHead + 1;
      it.type = (FileType)theirs->Int(REtype);
      it.virt = virtual_;
      it.content = *theirs;
      it.pending.how = DM_HOW_BRANCH_FROM;
      it.pending.resolved = true;
    }
  } else if (srcDeleted) {
    // A target with changes of its own (its head was never integrated
    // into the source) is deleted only with -Ds.
    bool changed = !hist_->Credit(toFile, source, false, e).Has(tHead);
    if (changed && !ds_) {
      msg.Set(MsgInteg::DeleteChanged) << toFile << source << fromRev;
    } else {
      it.action = DM_ACT_DELETE;
      it.workRev = tHead;
      it.haveRev = haveRev ? haveRev : tHead;
      it.shownRev = tHead;
      it.type = (FileType)head.Int(REtype);
      it.pending.how = DM_HOW_DELETE_FROM;
      it.pending.resolved = true;
    }
  } else {
    it.action = DM_ACT_INTEGRATE;
    it.type = propagateType_ ? (FileType)theirs->Int(REtype) : (FileType)head.Int(REtype);
    it.pending.how = DM_HOW_MERGE_FROM;
    it.pending.resolved = false;
    if (keepHave_ && haveRev > 0) {
      it.workRev = haveRev;
      it.haveRev = haveRev;
    } else {
      it.workRev = tHead;
      it.haveRev = tHead;
      if (haveRev != tHead) {
        it.syncFirst = true;
        it.content = head;
      }
    }
    it.shownRev = it.workRev;
    needBase = true;
  }
  if (e->Test()) return;

  // Opened already in this workspace: an edit or an integrate at the head
  // takes another integration; anything else is refused.
  if (!msg.IsSet() && opened) {
    int action = (int)work.Int(WOaction);
    if (work.Str(WOclient).Compare(wm_.Client().name) != 0) {
      msg.Set(MsgOpen::OpenBadAction) << toFile << "integrate" << DmActionName(action);
    } else if ((action != DM_ACT_INTEGRATE && action != DM_ACT_EDIT) ||
               it.action != DM_ACT_INTEGRATE) {
      msg.Set(MsgOpen::OpenBadAction) << toFile << DmActionName(it.action) << DmActionName(action);
    } else if (work.Int(WOwrev) != tHead) {
      msg.Set(MsgInteg::MustSync) << toFile;
    } else {
      it.wasOpened = true;
      it.action = action;
      it.workRev = (int)work.Int(WOwrev);
      it.haveRev = (int)work.Int(WOhrev);
      it.shownRev = it.workRev;
      it.type = (FileType)work.Int(WOtype);
      it.syncFirst = false;
    }
  }
  if (!msg.IsSet() && DmDepotTypeOf(depot_, toFile, e) != 0)
    msg.Set(MsgOpen::OpenNotLocal) << toFile << DmActionName(it.action);
  if (e->Test()) return;
  // A new target's name must be one the depot can store.
  if (!msg.IsSet() && it.action == DM_ACT_BRANCH && !arch_.CheckNewName(toFile, &msg))
    msg.Set(MsgInteg::IntegFailed) << toFile << DmActionName(it.action);

  // The base.
  if (!msg.IsSet() && needBase) {
    if (force_ && !p.hasRevs) {
      // Baseless: every source revision is merged in.
    } else {
      const DbRecord* firstRev = revOf(minRev);
      int provisional = startFrom;
      if (firstRev && ((int)firstRev->Int(REaction) == DM_ACT_ADD ||
                       (int)firstRev->Int(REaction) == DM_ACT_BRANCH))
        provisional = minRev;
      DmIntegBase b = hist_->Base(source, maxRev, toFile, it.workRev, e);
      if (e->Test()) return;
      if (!b.found) {
        if (!baseless_) {
          msg.Set(MsgInteg::NoBase) << toFile << source << fromRev;
        } else {
          // No history: the source's first (added) revision, whatever
          // range was asked for (a later one would drop the changes
          // between it and the range from the merge).
          it.pending.baseFile = source;
          it.pending.baseRev = added;
        }
      } else if (b.file.Compare(source) == 0 && (b.rev < provisional || b.rev >= minRev)) {
        // The history's base is the source's own revision.  Below the
        // revisions being merged it rises to the one just before them;
        // at or above the first of them (a later revision taken alone
        // before, an earlier one still missing) it would leave that
        // earlier one out of the merge while the history counted it in,
        // so the base is again the one just before them.
        it.pending.baseFile = source;
        it.pending.baseRev = provisional;
      } else {
        it.pending.baseFile = b.file;
        it.pending.baseRev = b.rev;
      }
    }
  }
  if (msg.IsSet()) {
    cmd_->Send(&msg);
    (*done)++;  // reported: not "already integrated"
    return;
  }
  it.pending.toRev = it.workRev;
  // Each file to be opened is a result row under MaxResults, counted before
  // anything is opened.
  cmd_->Caller().Check(DKA_RETURNED, ++results_, e);
  if (e->Test()) return;

  // The report.  A preview (-n) and -o always name the base; otherwise it
  // is named only when it is not the revision just before those merged.
  StrBuf baseRev = DmRevOrNone(it.pending.baseRev);
  bool withBase = !it.pending.baseFile.IsEmpty() &&
                  (showBase_ || preview_ || it.pending.baseFile.Compare(source) != 0 ||
                   it.pending.baseRev != startFrom);
  const char* actionName = DmActionName(it.action == DM_ACT_EDIT ? DM_ACT_INTEGRATE : it.action);
  if (it.syncFirst) {
    if (withBase)
      it.report.Set(MsgInteg::SyncActionBase) << toFile << DmRevOrNone(it.shownRev) << actionName
                                               << source << fromRev << it.pending.baseFile << baseRev;
    else
      it.report.Set(MsgInteg::SyncAction) << toFile << DmRevOrNone(it.shownRev) << actionName
                                           << source << fromRev;
  } else {
    if (withBase)
      it.report.Set(MsgInteg::ActionBase) << toFile << DmRevOrNone(it.shownRev) << actionName
                                           << source << fromRev << it.pending.baseFile << baseRev;
    else
      it.report.Set(MsgInteg::Action) << toFile << DmRevOrNone(it.shownRev) << actionName << source
                                       << fromRev;
  }
  (*done)++;
  if (preview_) {
    cmd_->Send(&it.report);
    return;
  }
  state_->items.push_back(std::move(it));
}

// One target to the workspace: its content when it has some to receive,
// then the confirmation (on the close, or an Ack).
void Integrate::Send(IntegItem& it, const char* index) {
  Rpc* rpc = cmd_->GetRpc();
  const DmClientInfo& client = wm_.Client();
  bool sendContent = (it.action == DM_ACT_BRANCH && !it.virt) || it.syncFirst;
  if (sendContent) {
    Error ae;
    std::unique_ptr<Lbr> lbr = arch_.ForReading(it.content, StrRef(""), &ae);
    if (lbr) lbr->Open(false, &ae);
    if (ae.Test()) {
      ae.Set(MsgLbr::CheckoutFailed) << (lbr ? StrBuf(lbr->LbrFile()) : StrBuf(it.toFile));
      cmd_->Send(&ae);
      return;
    }
    FileType type = (FileType)it.content.Int(REtype);
    StrBuf code;
    FileTypeClientCode(type, client.LineEnd(), false, &code);
    rpc->SetVar("clientRoot", client.root);
    rpc->SetVar("path", it.localPath);
    rpc->SetVar("perms", (client.AllWrite() || (type & FT_WRITABLE)) ? "rw" : "ro");
    rpc->SetVar("type", code);
    rpc->SetVar("handle", kHandle);
    rpc->InvokeDuplexRev("client-OpenFile");
    char buf[kFileBlock];
    int n;
    while (!ae.Test() && !rpc->Dropped() && (n = lbr->Read(buf, sizeof buf, &ae)) > 0) {
      rpc->SetVar("handle", kHandle);
      rpc->SetVar("data", StrRef(buf, n));
      rpc->InvokeDuplexRev("client-WriteFile");
    }
    Error ce;
    lbr->Close(&ce);
    if (!ae.Test() && ce.Test()) ae = ce;
    rpc->SetVar("handle", kHandle);
    if (!ae.Test()) {
      rpc->SetVar("commit", "");
      rpc->SetVar("confirm", "dm-IntegFile");
      rpc->SetVar("integIndex", index);
    }
    rpc->InvokeDuplexRev("client-CloseFile");
    if (ae.Test()) {
      ae.Set(MsgLbr::CheckoutFailed) << lbr->LbrFile();
      cmd_->Send(&ae);
      return;
    }
    cmd_->Audit(it.syncFirst ? 15 : 0, it.content.Str(REdfile), (int)it.content.Int(RErev));
    return;
  }
  rpc->SetVar("confirm", "dm-IntegFile");
  rpc->SetVar("integIndex", index);
  rpc->InvokeDuplexRev("client-Ack");
}

void Integrate::Transfer(Error* e) {
  IntegState* st = state_.get();
  HandleTable* handles = cmd_->Handles();
  if (!handles) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  handles->Install(StrRef(kHandle), st, e);
  if (e->Test()) return;
  Rpc* rpc = cmd_->GetRpc();
  st->sending = true;
  for (size_t i = 0; i < st->items.size() && !rpc->Dropped(); i++) {
    StrBuf index;
    index << (long long)i;
    Send(st->items[i], index.Text());
  }
  st->sending = false;
  rpc->FlushAndWait();
  Error fe;
  st->Flush(&fe);
  for (Error& m : st->skipped) cmd_->Send(&m);
  int missing = 0;
  for (const IntegItem& it : st->items)
    if (!it.confirmed) missing++;
  state_.reset();  // leaves the handle table
  if (fe.Test() && !e->Test()) *e = fe;
  if (!e->Test() && (missing || rpc->Dropped())) e->Set(MsgFiles::ClientFailed);
}

}  // namespace

void DmCmdIntegrate(DmCommand* cmd, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  Integrate i(cmd, env);
  i.Run(e);
}

void DmIntegUnmerged(DmCommand* cmd, DmUnmergedChanges* out, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  Integrate i(cmd, env);
  i.unmerged_ = out;
  i.Run(e);
}

void DmCmdIntegFile(DmCommand* cmd, Error* e) {
  IntegState* st = StateOf(cmd);
  const StrPtr* idx = cmd->GetRpc()->GetVar("integIndex");
  // A confirmation nobody asked for changes nothing.
  if (!st || !idx) return;
  for (int i = 0; i < idx->Length(); i++)
    if ((*idx)[i] < '0' || (*idx)[i] > '9') return;
  long long i = idx->Atoi64();
  if (i < 0 || i >= (long long)st->items.size()) return;
  if (!st->items[i].confirmed) {
    Error r = st->items[i].report;
    cmd->Send(&r);
  }
  st->Confirm((size_t)i, e);
}
