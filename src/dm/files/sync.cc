// sync (get, flush, refresh): brings the workspace to the revisions its
// view and the arguments select.
//
// The decision is made from the tables alone, under read locks:
//   new      for every depot file in the narrowed view, the revision the
//            argument selects, under its client name
//   have     the workspace's db.have rows within the argument
//   working  the workspace's db.working rows within the argument
// joined on the client file name (a have row of the same depot file under
// another client name means the view now maps the file elsewhere).  Then
// every file is reported, and unless -n its content goes to the client
// (client-OpenFile / WriteFile / CloseFile, client-DeleteFile, or
// client-Ack with -k), each confirmed through dm-TookFile.  An opened file
// is never written; one opened behind the selected revision is brought to
// it in the tables instead (AdvanceOpened).
//
// db.have changes only on a confirmation, and only for a confirmation this
// command asked for: every request carries a "haveRec" that the server
// keeps in its own pending list, and a dm-TookFile whose action and
// haveRec are not in that list changes nothing.  Confirmed rows are
// written in batches of 100 and whatever was confirmed is written however
// the command ends (client gone, error), so db.have always matches what
// the workspace received.
#include <map>
#include <string>
#include <unordered_map>

#include "db/dbenv.h"
#include "dm/dmrow.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dmrevscan.h"
#include "dm/files/dmworkmap.h"
#include "dm/remote/dmremote.h"
#include "dm/files/files.h"
#include "dm/files/msgfiles.h"
#include "dm/files/msginteg.h"
#include "lbr/filetype.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"

namespace {

enum SyncCode {
  kAdd = 0,
  kDelete = 1,
  kReplace = 2,
  kCantDelete = 3,
  kCantReplace = 4,
  kUpdate = 5,
  kRefresh = 6,
  kOpenedSame = 7,
  kOpenedNotChanged = 8,
  kOpenedLater = 9,
  kUpToDate = 10,
};

constexpr int kBatch = 99;  // written when the batch holds more than this
constexpr int kBlock = 4096;

struct SyncItem {
  int code = kUpToDate;
  StrBuf dfile;
  StrBuf cfile;     // the client file acted on (new name for 0/2/5/6)
  StrBuf oldCfile;  // replace: the client file given up
  StrBuf oldDfile;
  int rev = 0;      // the selected revision
  int haveRev = 0;
  int oldType = 0;
  int workRev = 0;
  int workAction = 0;
  bool selected = false;  // rev is a live revision (not a delete)
  DbRecord revRec;  // the selected revision (transfers)
  long long size = 0;
  unsigned type = 0;
  StrBuf author;
  bool Transfers() const {
    return code == kAdd || code == kReplace || code == kUpdate || code == kRefresh;
  }
};

struct Pending {
  bool add = true;
  StrBuf cfile, dfile;
  int rev = 0, type = 0;
};

// The command's confirmations: what it asked for, and what came back.
class SyncState : public LastChance {
 public:
  explicit SyncState(DbEnv* env) : env_(env) {}
  ~SyncState() override {
    Error e;
    Flush(&e);
  }

  // Registers a request; its "haveRec" text.
  StrBuf Expect(const Pending& p) {
    StrBuf rec;
    rec << p.cfile << "\n" << p.dfile << "\n" << p.rev << "\n" << p.type;
    StrBuf key;
    key << (p.add ? "add\n" : "delete\n") << rec;
    pending_[std::string(key.Text(), key.Length())] = p;
    return rec;
  }

  void Confirm(const StrPtr& action, const StrPtr& haveRec, Error* e) {
    std::string key(action.Text(), action.Length());
    key += '\n';
    key.append(haveRec.Text(), haveRec.Length());
    auto it = pending_.find(key);
    if (it == pending_.end()) {
      rejected_++;
      return;
    }
    batch_.push_back(it->second);
    pending_.erase(it);
    confirmed_++;
    if ((int)batch_.size() > kBatch) Flush(e);
  }

  void Flush(Error* e) {
    if (batch_.empty()) return;
    DbLockSet ls(env_);
    DbTable* have = ls.Request("db.have", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    DbRecord r(&have->Desc());
    for (const Pending& p : batch_) {
      r.Clear();
      r.SetStr(HAcfile, p.cfile);
      if (p.add) {
        r.SetStr(HAdfile, p.dfile);
        r.SetInt(HArev, p.rev);
        r.SetInt(HAtype, p.type);
        have->Put(r, e);
      } else {
        have->Delete(r, e);
      }
      if (e->Test()) break;
    }
    batch_.clear();
    ls.Release(e);
  }

  int Outstanding() const { return (int)pending_.size(); }
  int Rejected() const { return rejected_; }

 private:
  DbEnv* env_;
  std::unordered_map<std::string, Pending> pending_;
  std::vector<Pending> batch_;
  int confirmed_ = 0;
  int rejected_ = 0;
};

const char kHandle[] = "sync";

SyncState* StateOf(DmCommand* cmd) {
  HandleTable* h = cmd->Handles();
  if (!h) return nullptr;
  Error ignored;
  return dynamic_cast<SyncState*>(h->Get(StrRef(kHandle), &ignored));
}

struct HaveEntry {
  StrBuf cfile, dfile;
  int rev = 0, type = 0;
  bool used = false;
};

struct WorkEntry {
  StrBuf cfile, dfile;
  int hrev = 0, action = 0;
};

struct NewEntry {
  StrBuf dfile;
  int rev = 0;
  bool selected = false;
  DbRecord rec;
};

bool HasWildcard(const StrPtr& p) {
  for (int i = 0; i < p.Length(); i++)
    if (p[i] == '*' || (p[i] == '.' && i + 2 < p.Length() && p[i + 1] == '.' && p[i + 2] == '.') ||
        (p[i] == '%' && i + 2 < p.Length() && p[i + 1] == '%'))
      return true;
  return false;
}

// Refines code 7 for an opened file (selected 0: nothing selected).
int RefineOpened(const WorkEntry& w, int selected) {
  if (w.hrev == selected) return kOpenedSame;
  switch (w.action) {
    case DM_ACT_ADD:
    case DM_ACT_BRANCH:
    case DM_ACT_IMPORT:
      return kCantReplace;
    case DM_ACT_EDIT:
    case DM_ACT_INTEGRATE:
      return selected > 0 && w.hrev > selected ? kOpenedLater : kOpenedNotChanged;
    default:
      return kOpenedNotChanged;
  }
}

class Sync {
 public:
  Sync(DmCommand* cmd, DbEnv* env) : cmd_(cmd), env_(env) {}
  void Run(Error* e);

 private:
  bool Decide(const DmFileArg* arg, Error* e);
  // Each file acted on is a result row under MaxResults, counted while the
  // decision is made, so a sync over the limit changes nothing.
  bool Counted(Error* e) {
    cmd_->Caller().Check(DKA_RETURNED, (long long)items_.size() + 1, e);
    return !e->Test();
  }
  void Report(Error* e);
  void AdvanceOpened(Error* e);
  void Transfer(SyncState* st, Error* e);
  void SendFile(SyncState* st, const SyncItem& it, Error* e);
  void SendDelete(SyncState* st, const StrPtr& cfile, const StrPtr& dfile, int rev, int type);
  void SendAck(SyncState* st, bool add, const SyncItem& it, const StrPtr& cfile,
               const StrPtr& dfile);
  StrBuf ClientTypeCode(unsigned type) const;

  DmCommand* cmd_;
  DbEnv* env_;
  bool force_ = false, preview_ = false, keep_ = false;
  DmWorkMap wm_;
  DmArchives arch_;
  DmRemoteDepots remote_;
  std::vector<SyncItem> items_;
  // Tables of the decision (held during Decide).
  DbTable* rev_ = nullptr;
  DbTable* have_ = nullptr;
  DbTable* working_ = nullptr;
  DbTable* change_ = nullptr;
  DmRevTables revTables_;
  std::map<int, StrBuf> authors_;
  int upToDateQuiet_ = 0;
  bool firstOpen_ = true;
  long long totalSize_ = 0;
  int totalCount_ = 0;
  Error archiveError_;
};

void Sync::Run(Error* e) {
  const FlagSet& flags = cmd_->Flags();
  const StrPtr& func = cmd_->Caller().func;
  bool refresh = func == "user-refresh";
  force_ = flags.Has('f') || refresh;
  preview_ = flags.Has('n');
  keep_ = flags.Has('k') || func == "user-flush";

  wm_.Load(env_, cmd_->Caller(), "read", e);
  if (e->Test()) return;
  if (!wm_.Client().exists) {
    e->Set(MsgFiles::NoClient) << cmd_->Caller().client;
    return;
  }
  // refresh re-sends what the workspace has.
  std::vector<StrBuf> texts;
  for (int i = 0; i < flags.ArgCount(); i++) {
    if (flags.Arg(i).IsEmpty()) continue;  // "none given": the default set
    StrBuf t(flags.Arg(i));
    if (refresh) t << "#have";
    texts.push_back(t);
  }
  if (refresh && texts.empty()) {
    StrBuf t;
    t << wm_.ClientPrefix() << "...#have";
    texts.push_back(t);
  }
  std::vector<StrRef> refs(texts.begin(), texts.end());
  std::vector<DmFileArg> args;
  if (!DmParseFileArgs((int)refs.size(), refs.data(), DM_REV_RANGE, &args, e)) return;
  if (!DmResolveRevSpecs(env_, &args, e)) return;
  if (!preview_ && !keep_) {
    arch_.Load(env_, e);
    if (e->Test()) return;
  }
  // Depots of type remote are read from their servers.
  remote_.Load(env_, DmRemoteSelfOf(cmd_), e);
  if (e->Test()) return;
  arch_.SetRemote(&remote_);

  {
    DbLockSet ls(env_);
    have_ = ls.Request("db.have", DB_READ, e);
    DbTable* label = ls.Request("db.label", DB_READ, e);
    rev_ = ls.Request("db.rev", DB_READ, e);
    working_ = ls.Request("db.working", DB_READ, e);
    change_ = ls.Request("db.change", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    revTables_.have = have_;
    revTables_.label = label;
    revTables_.client = wm_.Client().name;
    revTables_.clientView = &wm_.Client().view;
    revTables_.remote = &remote_;
    if (args.empty()) {
      Decide(nullptr, e);
    } else {
      for (const DmFileArg& a : args) {
        Error warn;
        Decide(&a, &warn);
        if (warn.GetSeverity() >= E_FAILED) {
          *e = warn;
          return;
        }
        if (warn.IsSet()) cmd_->Send(&warn);
      }
    }
    if (e->Test()) return;
    ls.Release(e);
    if (e->Test()) return;
  }

  Report(e);
  if (!e->Test()) AdvanceOpened(e);
  if (e->Test() || preview_) return;

  // The confirmations' state lives in the connection's handle table while
  // the transfers run, so dm-TookFile finds it.
  auto* st = new SyncState(env_);
  HandleTable* handles = cmd_->Handles();
  if (handles) {
    handles->Install(StrRef(kHandle), st, e);
    if (e->Test()) {
      delete st;
      return;
    }
  }
  Transfer(st, e);
  cmd_->GetRpc()->FlushAndWait();
  Error flushError;
  st->Flush(&flushError);
  int outstanding = st->Outstanding(), rejected = st->Rejected();
  delete st;  // leaves the handle table
  if (flushError.Test() && !e->Test()) *e = flushError;
  if (!e->Test() && (outstanding || rejected || cmd_->GetRpc()->Dropped()))
    e->Set(MsgFiles::ClientFailed);
}

bool Sync::Decide(const DmFileArg* arg, Error* e) {
  DmArgMap am;
  if (!wm_.Narrow(arg ? &arg->path : nullptr, true, &am, e)) return false;
  bool range = arg && arg->IsRange();
  DmFileArg none;
  const DmFileArg& a = arg ? *arg : none;
  const DmClientInfo& client = wm_.Client();

  // The new set, by client file.
  std::map<StrBuf, NewEntry, DmNameLess> news;
  std::vector<MapString> prefixes;
  am.limit.MapStrings(0, &prefixes);
  int depotFiles = 0;
  for (const MapString& ms : prefixes) {
    StrBuf cur;
    std::vector<DbRecord> group;
    auto finish = [&]() {
      if (group.empty()) return;
      StrBuf cfile;
      if (am.limit.Translate(0, cur, &cfile)) {
        depotFiles++;
        std::vector<DmRevInfo> infos;
        infos.reserve(group.size());
        for (const DbRecord& r : group)
          infos.push_back({(int)r.Int(RErev), (int)r.Int(REchange), r.Int(REdate)});
        int lo = 1, hi = 0;
        DmRevBounds(a, infos, cur, revTables_, &lo, &hi, e);
        bool inNew = !range || (hi > 0 && hi >= lo);
        if (inNew) {
          NewEntry n;
          n.dfile = cur;
          n.rev = hi;
          for (const DbRecord& r : group)
            if (r.Int(RErev) == hi) {
              n.rec = r;
              n.selected = !DmActionIsDeleted((int)r.Int(REaction));
            }
          if (!n.selected) n.rev = 0;
          news[cfile] = std::move(n);
        }
      }
      group.clear();
    };
    DmScanRevPrefix(rev_, revTables_.remote, ms.prefix,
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
    if (e->Test()) return false;
  }

  // The have set, by client file and by depot file.
  StrBuf prefix = wm_.ClientPrefix();
  std::map<StrBuf, HaveEntry, DmNameLess> haves;
  std::unordered_map<std::string, StrBuf> haveByDepot;
  DmScanPrefix(have_, prefix,
               [&](DbRecord& r) {
                 const StrPtr& c = r.Str(HAcfile);
                 const StrPtr& d = r.Str(HAdfile);
                 if (!am.Admits(d, c) || !wm_.Permitted(d)) return true;
                 HaveEntry h;
                 h.cfile = c;
                 h.dfile = d;
                 h.rev = (int)r.Int(HArev);
                 h.type = (int)r.Int(HAtype);
                 haveByDepot[std::string(d.Text(), d.Length())] = c;
                 haves[h.cfile] = std::move(h);
                 return true;
               },
               e);
  if (e->Test()) return false;

  // The working set.
  std::map<StrBuf, WorkEntry, DmNameLess> works;
  std::unordered_map<std::string, StrBuf> workByDepot;
  DmScanPrefix(working_, prefix,
               [&](DbRecord& r) {
                 if (r.Str(WOclient) != client.name) return true;
                 const StrPtr& c = r.Str(WOcfile);
                 const StrPtr& d = r.Str(WOdfile);
                 if (!am.Admits(d, c)) return true;
                 WorkEntry w;
                 w.cfile = c;
                 w.dfile = d;
                 w.hrev = (int)r.Int(WOhrev);
                 w.action = (int)r.Int(WOaction);
                 workByDepot[std::string(d.Text(), d.Length())] = c;
                 works[w.cfile] = std::move(w);
                 return true;
               },
               e);
  if (e->Test()) return false;

  auto findWork = [&](const StrPtr& cfile, const StrPtr& dfile) -> const WorkEntry* {
    auto it = works.find(StrBuf(cfile));
    if (it != works.end()) return &it->second;
    auto d = workByDepot.find(std::string(dfile.Text(), dfile.Length()));
    if (d != workByDepot.end()) return &works[d->second];
    return nullptr;
  };

  // Every argument is decided against the workspace as it is; a file that
  // a later argument names again is that argument's alone, so what an
  // earlier one planned for it is dropped (sync a#1 a#head ends at head).
  if (!items_.empty()) {
    std::vector<SyncItem> kept;
    for (SyncItem& it : items_) {
      bool named = range ? news.count(it.cfile) > 0 : am.Admits(it.dfile, it.cfile);
      if (!named) kept.push_back(std::move(it));
    }
    items_ = std::move(kept);
  }
  size_t first = items_.size();
  for (auto& [cfile, n] : news) {
    HaveEntry* same = nullptr;
    HaveEntry* other = nullptr;
    auto h = haves.find(cfile);
    if (h != haves.end() && !h->second.used) same = &h->second;
    if (!same) {
      auto d = haveByDepot.find(std::string(n.dfile.Text(), n.dfile.Length()));
      if (d != haveByDepot.end()) {
        auto o = haves.find(d->second);
        if (o != haves.end() && !o->second.used && o->second.cfile != cfile) other = &o->second;
      }
    }
    const WorkEntry* w = findWork(cfile, n.dfile);
    SyncItem it;
    it.dfile = n.dfile;
    it.cfile = cfile;
    it.rev = n.rev;
    it.selected = n.selected;
    if (n.selected) {
      it.revRec = n.rec;
      it.size = n.rec.Int(REsize);
      it.type = (unsigned)n.rec.Int(REtype);
    }
    int code = -1;
    if (w) {
      it.workRev = w->hrev;
      it.workAction = w->action;
      code = other ? kCantReplace : RefineOpened(*w, n.selected ? n.rev : 0);
      if (same) same->used = true;
      if (other) other->used = true;
      if (same) it.haveRev = same->rev;
    } else if (same) {
      same->used = true;
      it.haveRev = same->rev;
      if (!n.selected) {
        code = kDelete;
        it.dfile = same->dfile;
      } else if (same->rev != n.rev || same->dfile != n.dfile) {
        code = kUpdate;
        it.oldDfile = same->dfile;
      } else {
        code = force_ ? kRefresh : kUpToDate;
      }
      it.oldType = same->type;
    } else if (other) {
      other->used = true;
      it.haveRev = other->rev;
      if (!n.selected) {
        code = kDelete;
        it.cfile = other->cfile;
        it.dfile = other->dfile;
      } else {
        code = kReplace;
        it.oldCfile = other->cfile;
        it.oldDfile = other->dfile;
      }
      it.oldType = other->type;
    } else if (n.selected) {
      code = kAdd;
    }
    if (code < 0) continue;
    // Up-to-date files are reported when the argument names one file.
    if (code == kUpToDate && (!arg || HasWildcard(arg->path))) {
      upToDateQuiet_++;
      continue;
    }
    it.code = code;
    if (!Counted(e)) return false;
    items_.push_back(std::move(it));
  }
  // Files the workspace has that the new set does not hold.
  for (auto& [cfile, h] : haves) {
    if (h.used) continue;
    const WorkEntry* w = findWork(cfile, h.dfile);
    if (range) continue;
    SyncItem it;
    it.dfile = h.dfile;
    it.cfile = cfile;
    it.haveRev = h.rev;
    it.oldType = h.type;
    if (w) {
      it.code = kCantDelete;
      it.workRev = w->hrev;
      it.workAction = w->action;
    } else {
      it.code = kDelete;
    }
    if (!Counted(e)) return false;
    items_.push_back(std::move(it));
  }
  // Keyword expansion names the revision's author.
  for (size_t i = first; i < items_.size(); i++) {
    SyncItem& it = items_[i];
    if (!it.Transfers() || !(it.type & 0x30)) continue;
    int ch = (int)it.revRec.Int(REchange);
    auto found = authors_.find(ch);
    // A remote depot's changes are the other server's.
    if (const DmRemoteDepot* rd = remote_.DepotOf(it.dfile)) {
      DbRecord c;
      if (remote_.Change(*rd, ch, &c, nullptr, e)) it.author.Set(c.Str(CHuser));
      if (e->Test()) return false;
      continue;
    }
    if (found == authors_.end()) {
      DbRecord c(&change_->Desc());
      c.SetInt(CHchange, ch);
      StrBuf user;
      if (change_->Get(&c, e) == 1) user.Set(c.Str(CHuser));
      found = authors_.emplace(ch, user).first;
    }
    it.author = found->second;
  }

  if (items_.size() == first) {
    StrBuf argc = arg ? arg->arg : StrBuf();
    if (upToDateQuiet_ > 0 || !haves.empty()) e->Set(MsgFiles::UpToDate) << argc;
    else if (depotFiles > 0 && arg && arg->HasRev()) e->Set(MsgFiles::NoRevision) << argc;
    else if (depotFiles > 0) e->Set(MsgFiles::UpToDate) << argc;
    else if (arg && arg->HasRev()) e->Set(MsgFiles::NoRevision) << argc;
    else e->Set(MsgFiles::NoSuchFiles) << argc;
  }
  upToDateQuiet_ = 0;
  return true;
}

void Sync::Report(Error* e) {
  (void)e;
  for (const SyncItem& it : items_)
    if (it.Transfers() && !keep_ && it.code != kRefresh) {
      totalSize_ += it.size;
      totalCount_++;
    } else if (it.code == kRefresh && !keep_) {
      totalSize_ += it.size;
      totalCount_++;
    }
  bool tagged = cmd_->Tagged() && cmd_->ClientProtocol() >= 58;
  bool first = true;
  Rpc* rpc = cmd_->GetRpc();
  for (const SyncItem& it : items_) {
    const char* word = nullptr;
    switch (it.code) {
      case kAdd: word = "added"; break;
      case kDelete: word = "deleted"; break;
      case kReplace: word = "replaced"; break;
      case kUpdate: word = "updated"; break;
      case kRefresh: word = "refreshed"; break;
    }
    StrBuf local = wm_.LocalPath(it.cfile);
    if (tagged && word) {
      rpc->SetVar("depotFile", it.dfile);
      rpc->SetVar("clientFile", local);
      StrBuf rev;
      rev << (it.code == kDelete ? it.haveRev : it.rev);
      rpc->SetVar("rev", rev);
      rpc->SetVar("action", word);
      StrBuf size;
      size << (it.code == kDelete ? 0LL : it.size);
      rpc->SetVar("fileSize", size);
      if (first) {
        StrBuf ts, tc;
        ts << totalSize_;
        tc << totalCount_;
        rpc->SetVar("totalFileSize", ts);
        rpc->SetVar("totalFileCount", tc);
        first = false;
      }
      rpc->InvokeDuplexRev("client-FstatInfo");
      continue;
    }
    Error msg;
    StrBuf depotRev = DmRevText(it.rev), haveRev = DmRevText(it.haveRev);
    StrBuf workRev = DmRevText(it.workRev);
    const char* action = DmActionName(it.workAction);
    switch (it.code) {
      case kAdd: msg.Set(MsgFiles::SyncAdd) << it.dfile << depotRev << local; break;
      case kDelete: msg.Set(MsgFiles::SyncDelete) << it.dfile << haveRev << local; break;
      case kReplace: msg.Set(MsgFiles::SyncReplace) << it.dfile << depotRev << local; break;
      case kCantDelete: msg.Set(MsgFiles::SyncCantDelete) << it.dfile << workRev << action; break;
      case kCantReplace:
        msg.Set(MsgFiles::SyncCantReplace) << it.dfile << workRev << action;
        break;
      case kUpdate: msg.Set(MsgFiles::SyncUpdate) << it.dfile << depotRev << local; break;
      case kRefresh: msg.Set(MsgFiles::SyncRefresh) << it.dfile << depotRev << local; break;
      case kOpenedSame: msg.Set(MsgFiles::SyncOpenedSame) << it.dfile << workRev; break;
      case kOpenedNotChanged:
        msg.Set(MsgFiles::SyncOpenedNotChanged) << it.dfile << workRev << action;
        break;
      case kOpenedLater: msg.Set(MsgFiles::SyncOpenedLater) << it.dfile << workRev; break;
      default: msg.Set(MsgFiles::SyncUpToDate) << it.dfile << haveRev; break;
    }
    cmd_->Send(&msg);
  }
}

// An opened file behind the selected revision is brought to it (with -n
// only reported), so that it can be submitted after the user has seen the
// newer revisions; nothing is done for a file whose working row changed
// meanwhile, nor for a deleted selected revision (the file must be
// reverted).
//
// A file opened for edit or integrate keeps its content, and the revisions
// since its own are scheduled to be merged into it: a pending integration
// of the file from itself (base: the revision the workspace's change
// started from), after which the file stands at the selected revision
// (opened and had), and so do its other pending integrations.  Resolve
// then merges them, and submit takes the file.
//
// A file opened for delete has nothing to merge: the delete (and any
// integration that opened it) now follows the selected revision (opened
// and had at it), so that submit deletes that revision.  The local file,
// which the delete has not touched, is left as it is (it may be the
// user's, writable); a revert brings back the revision now had.
void Sync::AdvanceOpened(Error* e) {
  std::vector<const SyncItem*> todo;
  for (const SyncItem& it : items_)
    if (it.code == kOpenedNotChanged && it.selected && it.rev > it.workRev &&
        (it.workAction == DM_ACT_EDIT || it.workAction == DM_ACT_INTEGRATE ||
         it.workAction == DM_ACT_DELETE))
      todo.push_back(&it);
  if (todo.empty()) return;
  auto notice = [](const SyncItem& it, int from) {
    Error m;
    if (it.workAction == DM_ACT_DELETE)
      m.Set(MsgFiles::SyncDeleteMoved) << it.dfile << DmRevText(it.rev) << DmRevText(from);
    else
      m.Set(MsgInteg::MustResolveRev) << it.dfile << DmIntegRevRange(from, it.rev);
    return m;
  };
  if (preview_) {
    // -n: what would be done, nothing written.
    for (const SyncItem* it : todo) {
      Error m = notice(*it, it->workRev);
      cmd_->Send(&m);
    }
    return;
  }
  std::vector<Error> notices;
  {
    DbLockSet ls(env_);
    DbTable* workT = ls.Request("db.working", DB_WRITE, e);
    DbTable* resolveT = ls.Request("db.resolve", DB_WRITE, e);
    DbTable* integT = ls.Request("db.integ", DB_WRITE, e);
    DbTable* haveT = ls.Request("db.have", DB_WRITE, e);
    if (e->Test() || !ls.Acquire(e)) return;
    env_->BeginXact();
    for (const SyncItem* it : todo) {
      DbRecord w(&workT->Desc());
      w.SetStr(WOcfile, it->cfile);
      if (workT->Get(&w, e) != 1) {
        if (e->Test()) break;
        continue;
      }
      int from = (int)w.Int(WOwrev);
      if (w.Int(WOhrev) != it->workRev || w.Str(WOdfile).Compare(it->dfile) != 0 ||
          w.Int(WOaction) != it->workAction || from >= it->rev)
        continue;
      // The file's other pending integrations now lead to a revision that
      // follows this one (the revisions since are not theirs).
      DmIntegMoveTarget(resolveT, integT, it->cfile, it->rev, e);
      if (!e->Test() && it->workAction != DM_ACT_DELETE) {
        DmPendingInteg p;
        p.toClientFile = it->cfile;
        p.fromFile = it->dfile;
        p.startFromRev = from;
        p.endFromRev = it->rev;
        p.toRev = it->rev;
        p.how = DM_HOW_MERGE_FROM;
        p.resolved = false;
        p.baseFile = it->dfile;
        p.baseRev = from;
        p.change = w.Int(WOchange);
        DmIntegPutPending(resolveT, integT, p, e);
      }
      w.SetInt(WOhrev, it->rev);
      w.SetInt(WOwrev, it->rev);
      if (!e->Test()) workT->Put(w, e);
      DbRecord h(&haveT->Desc());
      h.SetStr(HAcfile, it->cfile);
      if (!e->Test() && haveT->Get(&h, e) == 1) {
        h.SetInt(HArev, it->rev);
        haveT->Put(h, e);
      }
      if (e->Test()) break;
      notices.push_back(notice(*it, from));
    }
    env_->FinishXact(e);
    if (e->Test()) return;
  }
  for (Error& m : notices) cmd_->Send(&m);
}

StrBuf Sync::ClientTypeCode(unsigned type) const {
  StrBuf code;
  FileTypeClientCode(type, wm_.Client().LineEnd(), false, &code);
  return code;
}

void Sync::SendFile(SyncState* st, const SyncItem& it, Error* e) {
  (void)e;
  Rpc* rpc = cmd_->GetRpc();
  const DmClientInfo& client = wm_.Client();
  StrBuf local = wm_.LocalPath(it.cfile);
  Error ae;
  std::unique_ptr<Lbr> lbr = arch_.ForReading(it.revRec, it.author, &ae);
  if (lbr) lbr->Open(false, &ae);
  if (ae.Test()) {
    StrBuf lf;
    if (lbr) lf.Set(lbr->LbrFile());
    else lf.Set(it.dfile);
    ae.Set(MsgLbr::CheckoutFailed) << lf;
    if (!archiveError_.Test()) archiveError_ = ae;
    cmd_->Send(&ae);
    return;
  }
  rpc->SetVar("clientRoot", client.root);
  rpc->SetVar("path", local);
  bool writable = client.AllWrite() || (it.type & 0x100000);
  rpc->SetVar("perms", writable ? "rw" : "ro");
  rpc->SetVar("type", ClientTypeCode(it.type));
  if (client.ModTime() || (it.type & 0x200000)) {
    StrBuf t;
    t << it.revRec.Int(REmodtime);
    rpc->SetVar("time", t);
  }
  if (!force_ && !client.Clobber() && it.code != kRefresh) rpc->SetVar("noclobber", "1");
  rpc->SetVar("handle", kHandle);
  if (firstOpen_) {
    StrBuf ts, tc;
    ts << totalSize_;
    tc << totalCount_;
    rpc->SetVar("totalFileSize", ts);
    rpc->SetVar("totalFileCount", tc);
    firstOpen_ = false;
  }
  rpc->InvokeDuplexRev("client-OpenFile");
  char buf[kBlock];
  int n;
  while (!ae.Test() && !rpc->Dropped() && (n = lbr->Read(buf, sizeof buf, &ae)) > 0) {
    rpc->SetVar("data", StrRef(buf, n));
    rpc->InvokeDuplexRev("client-WriteFile");
  }
  Error closeError;
  lbr->Close(&closeError);
  if (!ae.Test() && closeError.Test()) ae = closeError;
  rpc->SetVar("handle", kHandle);
  if (!ae.Test()) {
    Pending p;
    p.add = true;
    p.cfile = it.cfile;
    p.dfile = it.dfile;
    p.rev = it.rev;
    p.type = (int)it.type;
    StrBuf rec = st->Expect(p);
    rpc->SetVar("commit", "");
    rpc->SetVar("confirm", "dm-TookFile");
    rpc->SetVar("action", "add");
    rpc->SetVar("haveRec", rec);
  }
  rpc->InvokeDuplexRev("client-CloseFile");
  if (ae.Test()) {
    ae.Set(MsgLbr::CheckoutFailed) << lbr->LbrFile();
    if (!archiveError_.Test()) archiveError_ = ae;
    cmd_->Send(&ae);
    return;
  }
  cmd_->Audit(15, it.dfile, it.rev);
}

void Sync::SendDelete(SyncState* st, const StrPtr& cfile, const StrPtr& dfile, int rev,
                      int type) {
  Rpc* rpc = cmd_->GetRpc();
  Pending p;
  p.add = false;
  p.cfile = cfile;
  p.dfile = dfile;
  p.rev = rev;
  p.type = type;
  StrBuf rec = st->Expect(p);
  rpc->SetVar("clientRoot", wm_.Client().root);
  rpc->SetVar("path", wm_.LocalPath(cfile));
  rpc->SetVar("handle", kHandle);
  if (wm_.Client().RmDir()) rpc->SetVar("rmdir", "");
  rpc->SetVar("confirm", "dm-TookFile");
  rpc->SetVar("action", "delete");
  rpc->SetVar("haveRec", rec);
  rpc->InvokeDuplexRev("client-DeleteFile");
}

void Sync::SendAck(SyncState* st, bool add, const SyncItem& it, const StrPtr& cfile,
                   const StrPtr& dfile) {
  Rpc* rpc = cmd_->GetRpc();
  Pending p;
  p.add = add;
  p.cfile = cfile;
  p.dfile = dfile;
  p.rev = add ? it.rev : it.haveRev;
  p.type = add ? (int)it.type : it.oldType;
  StrBuf rec = st->Expect(p);
  rpc->SetVar("confirm", "dm-TookFile");
  rpc->SetVar("action", add ? "add" : "delete");
  rpc->SetVar("haveRec", rec);
  rpc->InvokeDuplexRev("client-Ack");
}

// Every deletion goes before every file written (the deletion half of a
// replacement too): a file written where a directory of deleted files
// stood, or a client name a replacement gives up and another file takes,
// finds the way clear.
void Sync::Transfer(SyncState* st, Error* e) {
  Rpc* rpc = cmd_->GetRpc();
  for (const SyncItem& it : items_) {
    if (rpc->Dropped()) break;
    if (it.code == kReplace) {
      if (keep_) SendAck(st, false, it, it.oldCfile, it.oldDfile);
      else SendDelete(st, it.oldCfile, it.oldDfile, it.haveRev, it.oldType);
    } else if (it.code == kDelete) {
      if (keep_) SendAck(st, false, it, it.cfile, it.dfile);
      else SendDelete(st, it.cfile, it.dfile, it.haveRev, it.oldType);
    }
  }
  for (const SyncItem& it : items_) {
    if (rpc->Dropped()) break;
    switch (it.code) {
      case kAdd:
      case kUpdate:
        if (keep_) SendAck(st, true, it, it.cfile, it.dfile);
        else SendFile(st, it, e);
        break;
      case kRefresh:
        if (!keep_) SendFile(st, it, e);
        break;
      case kReplace:
        if (keep_) SendAck(st, true, it, it.cfile, it.dfile);
        else SendFile(st, it, e);
        break;
      default:
        break;
    }
    if (e->Test()) return;
  }
  if (archiveError_.Test()) {
    // Reported per file already; the command as a whole failed.
    e->Set(MsgFiles::ClientFailed);
  }
}

}  // namespace

void DmCmdSync(DmCommand* cmd, Error* e) {
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgFiles::ClientFailed);
    return;
  }
  Sync s(cmd, env);
  s.Run(e);
}

void DmCmdTookFile(DmCommand* cmd, Error* e) {
  (void)e;
  SyncState* st = StateOf(cmd);
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* action = rpc->GetVar("action");
  const StrPtr* rec = rpc->GetVar("haveRec");
  // A confirmation nobody asked for changes nothing; the sync that is
  // running counts it and fails at its end.
  if (!st || !action || !rec) return;
  Error fe;
  st->Confirm(*action, *rec, &fe);
}
