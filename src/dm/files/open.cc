// add, edit, delete (and open, which is edit): open files in a pending
// changelist.
//
// The front end decides, per file, an open result code from the head
// revision, the files already opened (here and on other workspaces), the
// depot's kind and the exclusive-open modifier; with -n it only reports
// (add -n still has the client look at each file, as below, and writes
// nothing).  A name add would bring into the depot must be one the
// archives can store (DmArchives::CheckNewName).
// Files that may be opened are handed to the client to prepare (add:
// client-CheckFile, which senses the type or finds the path missing, a
// directory or no regular file, refused then; edit: client-ChmodFile to make
// the file writable; delete: client-Ack), each with the call-back
// dm-OpenFile naming the file by its number in the list the server keeps
// (the handle "open"); a last client-Ack, also to dm-OpenFile, ends the
// command once every file was dealt with.  dm-OpenFile queues the
// db.working row; the queue is written in one transaction per hundred
// files (and when the last Ack arrives, or the command ends any other
// way), and each file's "opened" message follows the write of its row.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "dm/dmsendrow.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmchangearg.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmrevspec.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/msgfiles.h"
#include "dm/files/msginteg.h"
#include "dm/files/msgopen.h"
#include "dm/files/opencmds.h"
#include "dm/msgdm.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"

namespace {

const char kOpenHandle[] = "open";

// Open result codes.  Refusals:
//   0  opened here by this user for another action
//   1  an exclusive file this user has opened on another workspace
//   2  opened here by another user of the workspace
//   3, 4  opened here in another changelist / with another type
//   5, 6, 7  the head exists (add) / is deleted (edit, delete)
//   10 opened here under another workspace file name (the view moved)
//   11 not in a local depot
//   12 an exclusive file opened on another workspace by another user
// Opened: 19 add, 21 edit of the head, 22 edit of an older revision,
// 26 delete; 27 already opened so; 28, 29 a file opened here for branch or
// integrate, reopened for edit (made writable; it keeps its action and
// its pending integrations).
enum {
  kBadAction = 0, kByClient = 1, kByUser = 2, kBadChange = 3, kBadType = 4, kExisting = 5,
  kDeleted = 6, kDeleteDeleted = 7, kHereElsewhere = 10, kNotLocal = 11, kExclusive = 12,
  kOpenAdd = 19, kOpenEdit = 21, kOpenEditOld = 22, kOpenDelete = 26, kCurrently = 27,
  kReopenBranch = 28, kReopenInteg = 29,
};

struct PendingOpen {
  StrBuf depotFile, clientFile, localPath;
  int action = DM_ACT_ADD;
  int haveRev = 0, workRev = 0;
  FileType type = 0;
  bool sense = false;  // the client senses the type
  StrBuf shownRev;     // the revision the messages show
  std::vector<Error> warnings;  // sent after the opened message
  bool confirmed = false;       // the client prepared it (queued or written)
  FileType confirmedType = 0;
  bool reopen = false;          // opened already (28, 29): only made writable
};

constexpr size_t kOpenBatch = 100;

class OpenState : public LastChance {
 public:
  std::vector<PendingOpen> files;
  StrBuf user, client, clientRoot;
  long long change = 0;
  // add -n: the client checks the files, nothing is written.
  bool preview = false;
  // While the requests go out, call-backs are served in between: the
  // state must outlive them, whatever a client sends.
  bool sending = false;
  // Confirmed files whose rows are not written yet.
  std::vector<size_t> queued;

  ~OpenState() override {
    // A command that ends early still records what the client prepared.
    Error e;
    Flush(nullptr, &e);
  }

  // Writes the queued rows in one transaction, then (with a command)
  // reports each file.
  void Flush(DmCommand* cmd, Error* e) {
    if (queued.empty()) return;
    std::vector<size_t> batch;
    batch.swap(queued);
    if (preview) {
      for (size_t i : batch) {
        PendingOpen& p = files[i];
        Error m;
        m.Set(MsgOpen::Opened) << p.depotFile << p.shownRev << DmActionName(p.action);
        if (cmd) DmSendRow(cmd, &m);
        for (Error& w : p.warnings)
          if (cmd) DmSendRow(cmd, &w);
      }
      return;
    }
    DbEnv* env = DbProcessEnv();
    if (!env) return;
    std::vector<Error> msgs;
    {
      DbLockSet ls(env);
      DbTable* workT = ls.Request("db.working", DB_WRITE, e);
      if (e->Test() || !ls.Acquire(e)) return;
      DbRecord w(&workT->Desc());
      for (size_t i : batch) {
        const PendingOpen& p = files[i];
        w.Clear();
        w.SetStr(WOcfile, p.clientFile);
        if (p.reopen) {
          // The row stays as integrate wrote it (unless a revert took it
          // meanwhile), but for a type -t gave; the client file is now
          // writable.
          bool still = workT->Get(&w, e) == 1;
          if (still && (FileType)w.Int(WOtype) != p.type) {
            w.SetInt(WOtype, p.type);
            workT->Put(w, e);
          }
          if (e->Test()) break;
          Error m;
          if (still)
            m.Set(MsgOpen::Reopened) << p.depotFile << p.shownRev << DmActionName(p.action);
          else
            m.Set(MsgOpen::OpenFailed) << p.depotFile << DmActionName(p.action);
          msgs.push_back(m);
          continue;
        }
        if (workT->Get(&w, e) == 1) {
          // Opened meanwhile by another command of this workspace.
          Error m;
          m.Set(MsgOpen::OpenCurrently) << p.depotFile << p.shownRev
                                        << DmActionName((int)w.Int(WOaction));
          msgs.push_back(m);
          continue;
        }
        if (e->Test()) break;
        w.Clear();
        w.SetStr(WOcfile, p.clientFile);
        w.SetStr(WOdfile, p.depotFile);
        w.SetStr(WOclient, client);
        w.SetStr(WOuser, user);
        w.SetInt(WOhrev, p.haveRev);
        w.SetInt(WOwrev, p.workRev);
        w.SetInt(WOtype, p.confirmedType);
        w.SetInt(WOaction, p.action);
        w.SetInt(WOchange, change);
        workT->Put(w, e);
        if (e->Test()) break;
        Error m;
        m.Set(MsgOpen::Opened) << p.depotFile << p.shownRev << DmActionName(p.action);
        msgs.push_back(m);
        for (const Error& warn : p.warnings) msgs.push_back(warn);
      }
      ls.Release(e);
    }
    if (!cmd) return;
    if (e->Test()) {
      // The transaction is gone whole: no file of the batch was opened.
      for (size_t i : batch) e->Set(MsgOpen::OpenFailed) << files[i].depotFile
                                                        << DmActionName(files[i].action);
      return;
    }
    for (Error& m : msgs) DmSendRow(cmd, &m);
  }
};

StrBuf RevText(int rev) {
  StrBuf s;
  if (rev > 0) {
    s.Append("#");
    s.AppendInt(rev);
  } else {
    s.Append("#none");
  }
  return s;
}

struct Candidate {
  StrBuf depotFile, clientFile;
  int haveRev = 0;
};

// add without -f: whether an argument ends in a revision (new.txt#1,
// new.txt@12, new.txt@2024/01/31, new.txt@rel-1 naming a label or
// workspace), which add cannot take.  A # or @ that does not begin one
// (a#b.txt, icon@2x.png where no label or workspace "2x.png" exists) is
// only a character of the name, which -f escapes.
bool EndsInRevision(DbEnv* env, const StrPtr& arg, Error* e) {
  DmFileArg a;
  Error notRev;
  if (!DmParseFileArg(arg, &a, &notRev) || !a.HasRev()) return false;
  bool named = a.hi.kind == DmRevSpec::kName && (!a.IsRange() || a.lo.kind == DmRevSpec::kName);
  if (!named) return true;
  // Only a label or workspace of that name makes it a revision; a lookup
  // that fails for another reason than the name is the command's failure.
  std::vector<DmFileArg> one(1, a);
  Error unknown;
  if (DmResolveRevSpecs(env, &one, &unknown)) return true;
  if (unknown.GetGeneric() != EV_USAGE && unknown.GetGeneric() != EV_UNKNOWN) e->Merge(unknown);
  return false;
}

// The depot and client files of a single-file argument, through the view.
bool SingleFile(const DmArgMap& am, Candidate* c) {
  if (am.arg.Count() < 1) return false;
  StrBuf pattern(am.arg.Get(0)->Left().Text());
  if (am.clientSide) {
    c->clientFile = pattern;
    return am.limit.Translate(1, pattern, &c->depotFile) != nullptr;
  }
  c->depotFile = pattern;
  return am.limit.Translate(0, pattern, &c->clientFile) != nullptr;
}

void OpenCommon(DmCommand* cmd, int action, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  DmCaller& caller = cmd->Caller();
  long long change = 0;
  if (const StrPtr* c = f.Get('c'))
    if (!DmParseChangeArg(*c, &change, e)) return;
  FileType forced = FT_ABSENT;
  if (const StrPtr* t = f.Get('t'))
    if (!FileTypeParse(*t, &forced, false, e)) return;
  bool force = f.Has('f');
  bool preview = f.Has('n');
  const char* actionName = DmActionName(action);

  // A revision is refused before anything else: add names files, not
  // revisions of them.
  if (action == DM_ACT_ADD && !force)
    for (int i = 0; i < f.ArgCount(); i++) {
      if (EndsInRevision(env, f.Arg(i), e)) e->Set(MsgFiles::NoRevAllowed);
      if (e->Test()) return;
    }

  DmWorkMap wm;
  wm.Load(env, caller, "open", e);
  if (e->Test()) return;

  DbLockSet ls(env);
  DbTable* changeT = ls.Request("db.change", DB_READ, e);
  DbTable* depotT = ls.Request("db.depot", DB_READ, e);
  DbTable* haveT = ls.Request("db.have", DB_READ, e);
  DbTable* revT = ls.Request("db.rev", DB_READ, e);
  DbTable* viewT = ls.Request("db.view", DB_READ, e);
  DbTable* workT = ls.Request("db.working", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  if (!DmCheckPendingChange(changeT, change, caller.client, caller.user, false, e)) return;

  // The candidate files of every argument.
  std::vector<Candidate> cands;
  StrBuf clientPrefix = wm.ClientPrefix();
  for (int i = 0; i < f.ArgCount(); i++) {
    StrBuf arg(f.Arg(i));
    Error warn;
    DmArgMap am;
    if (action == DM_ACT_ADD) {
      bool wild = DmHasWildcardChars(arg) || std::string(arg.Text()).find("...") != std::string::npos;
      if (wild && !force) {
        e->Set(MsgOpen::AddWildcards);
        return;
      }
      if (force) arg = DmEscapeWildcards(arg);
      Candidate c;
      if (!wm.Narrow(&arg, true, &am, &warn) || !SingleFile(am, &c)) {
        if (!warn.IsSet()) warn.Set(MsgFiles::NotInView) << arg;
        if (warn.GetSeverity() >= E_FAILED) {
          e->Merge(warn);
          return;
        }
        DmSendRow(cmd, &warn);
        continue;
      }
      cands.push_back(c);
      continue;
    }
    if (DmHasWildcardChars(arg) && (std::string(arg.Text()).find_first_of("@#") != std::string::npos)) {
      e->Set(MsgFiles::NoRevAllowed);
      return;
    }
    if (!wm.Narrow(&arg, true, &am, &warn)) {
      if (warn.GetSeverity() >= E_FAILED) {
        e->Merge(warn);
        return;
      }
      DmSendRow(cmd, &warn);
      continue;
    }
    size_t before = cands.size();
    std::string argText(arg.Text(), arg.Length());
    Candidate one;
    if (!DmHasWildcardChars(arg) && argText.find("...") == std::string::npos &&
        SingleFile(am, &one)) {
      // One file: its have row, found by key.
      DbRecord h(&haveT->Desc());
      h.SetStr(HAcfile, one.clientFile);
      if (haveT->Get(&h, e) == 1 && am.limit.Check(1, h.Str(HAcfile))) {
        one.depotFile = h.Str(HAdfile);
        one.haveRev = (int)h.Int(HArev);
        cands.push_back(one);
      }
    } else {
      DmScanPrefix(haveT, clientPrefix,
                   [&](DbRecord& r) {
                     if (am.limit.Check(1, r.Str(HAcfile))) {
                       Candidate c;
                       c.clientFile = r.Str(HAcfile);
                       c.depotFile = r.Str(HAdfile);
                       c.haveRev = (int)r.Int(HArev);
                       cands.push_back(c);
                     }
                     return true;
                   },
                   e);
    }
    if (e->Test()) return;
    if (cands.size() == before) {
      // A file branched with integrate -v is opened without a client
      // copy; one branched with a copy has no have row until submitted.
      bool virt = false;
      DmScanPrefix(workT, clientPrefix,
                   [&](DbRecord& r) {
                     if (!am.limit.Check(1, r.Str(WOcfile))) return true;
                     if (r.Int(WOvirtual)) {
                       Error m;
                       m.Set(MsgInteg::VirtualEdit) << r.Str(WOdfile) << DmActionName(action);
                       cmd->Send(&m);
                       virt = true;
                     } else if (r.Str(WOclient).Compare(caller.client) == 0 &&
                                r.Int(WOaction) == DM_ACT_BRANCH) {
                       Candidate c;
                       c.clientFile = r.Str(WOcfile);
                       c.depotFile = r.Str(WOdfile);
                       c.haveRev = (int)r.Int(WOhrev);
                       cands.push_back(c);
                     }
                     return true;
                   },
                   e);
      if (e->Test()) return;
      if (virt || cands.size() > before) continue;
      // A file the workspace does not have because its head revision is
      // a delete: that is the reason it cannot be opened.
      if (!DmHasWildcardChars(arg) && argText.find("...") == std::string::npos &&
          SingleFile(am, &one)) {
        DbRecord head(&revT->Desc());
        bool hasHead = DmHeadRev(revT, one.depotFile, &head, e);
        if (e->Test()) return;
        if (hasHead && DmActionIsDeleted((int)head.Int(REaction))) {
          cands.push_back(one);
          continue;
        }
      }
      warn.Set(MsgFiles::NotOnClient) << arg;
      DmSendRow(cmd, &warn);
    }
  }
  if (cands.empty()) return;

  // What is opened already: here, and anywhere for the same depot files
  // (both looked up by depot file).
  std::vector<DbRecord> mine, all;
  DmClientOpened(workT, caller.client, &mine, e);
  std::unordered_map<std::string, const DbRecord*> mineByDepot;
  for (const DbRecord& w : mine) {
    const StrPtr& d = w.Str(WOdfile);
    mineByDepot[std::string(d.Text(), d.Length())] = &w;
  }
  auto depotLess = [](const DbRecord& a, const StrPtr& b) { return a.Str(WOdfile).Compare(b) < 0; };
  std::vector<StrBuf> depotFiles;
  for (const Candidate& c : cands) depotFiles.push_back(c.depotFile);
  std::sort(depotFiles.begin(), depotFiles.end(),
            [](const StrBuf& a, const StrBuf& b) { return a.Compare(b) < 0; });
  DmOpenedElsewhere(workT, depotFiles, &all, e);
  DmTypeMap typeMap;
  DmArchives archives;
  if (action == DM_ACT_ADD) {
    typeMap.Load(viewT, e);
    archives.LoadFrom(depotT, e);
  }
  if (e->Test()) return;

  auto state = std::make_unique<OpenState>();
  state->user = caller.user;
  state->client = caller.client;
  state->clientRoot = wm.Client().root;
  state->change = change;

  for (const Candidate& c : cands) {
    DbRecord head(&revT->Desc());
    bool hasHead = DmHeadRev(revT, c.depotFile, &head, e);
    if (e->Test()) return;
    bool headLive = hasHead && !DmActionIsDeleted((int)head.Int(REaction));
    int headRev = hasHead ? (int)head.Int(RErev) : 0;
    FileType headType = hasHead ? (FileType)head.Int(REtype) : FT_ABSENT;

    // Only a local depot takes opens: that is said before anything the
    // file's revisions or opens would say.
    bool local = DmDepotTypeOf(depotT, c.depotFile, e) == 0;
    if (e->Test()) return;

    int code;
    if (action == DM_ACT_ADD) code = headLive ? kExisting : kOpenAdd;
    else if (action == DM_ACT_EDIT) code = headLive ? (c.haveRev == headRev ? kOpenEdit : kOpenEditOld) : kDeleted;
    else code = headLive ? kOpenDelete : kDeleteDeleted;

    // Opened on this workspace already?
    const DbRecord* here = nullptr;
    auto mineIt = mineByDepot.find(std::string(c.depotFile.Text(), c.depotFile.Length()));
    if (mineIt != mineByDepot.end()) here = mineIt->second;
    if (!local) {
      code = kNotLocal;
    } else if (here) {
      int opened = (int)here->Int(WOaction);
      if (here->Str(WOuser).Compare(caller.user) != 0) {
        code = kByUser;
      } else if (here->Str(WOcfile).Compare(c.clientFile) != 0) {
        code = kHereElsewhere;
      } else if (action == DM_ACT_EDIT && (opened == DM_ACT_BRANCH || opened == DM_ACT_INTEGRATE)) {
        code = opened == DM_ACT_BRANCH ? kReopenBranch : kReopenInteg;
      } else if (opened != action) {
        code = kBadAction;
      } else if (f.Get('c') && here->Int(WOchange) != change) {
        code = kBadChange;
      } else if (forced != FT_ABSENT &&
                 FileTypeCombine(forced, (FileType)here->Int(WOtype)) != (FileType)here->Int(WOtype)) {
        code = kBadType;
      } else {
        code = kCurrently;
      }
    }
    // Exclusive files opened elsewhere; other workspaces' opens and locks.
    FileType type = action == DM_ACT_ADD ? FT_ABSENT : headType;
    if (action != DM_ACT_DELETE && forced != FT_ABSENT) type = FileTypeCombine(forced, type);
    std::vector<const DbRecord*> others;
    for (auto w = std::lower_bound(all.begin(), all.end(), c.depotFile, depotLess);
         w != all.end() && w->Str(WOdfile).Compare(c.depotFile) == 0; ++w)
      if (w->Str(WOclient).Compare(caller.client) != 0) others.push_back(&*w);
    bool exclusive = (type != FT_ABSENT && (type & FT_EXCLUSIVE)) ||
                     (headType != FT_ABSENT && (headType & FT_EXCLUSIVE));
    const DbRecord* exclusiveBy = nullptr;
    if (code >= kOpenAdd && code < kCurrently && exclusive && !others.empty()) {
      // The same user's other workspace is named; anyone else's is not.
      code = kExclusive;
      for (const DbRecord* o : others)
        if (o->Str(WOuser).Compare(caller.user) == 0) {
          code = kByClient;
          exclusiveBy = o;
        }
    }
    // A new name must be one the depot can store, or the submit would
    // refuse the whole changelist for it.
    Error badName;
    if (code == kOpenAdd && !archives.CheckNewName(c.depotFile, &badName)) {
      badName.Set(MsgOpen::OpenFailed) << c.depotFile << actionName;
      DmSendRow(cmd, &badName);
      continue;
    }

    Error msg;
    StrBuf workRev;
    if (here) {
      // As opened shows it: an add or a branch names the revision it will be.
      int hereAction = (int)here->Int(WOaction);
      bool isNew = hereAction == DM_ACT_ADD || hereAction == DM_ACT_BRANCH;
      workRev = RevText(isNew ? (int)here->Int(WOwrev) + 1 : (int)here->Int(WOwrev));
    }
    switch (code) {
      case kBadAction:
        msg.Set(MsgOpen::OpenBadAction) << c.depotFile << actionName
                                        << DmActionName((int)here->Int(WOaction));
        break;
      case kByClient:
        msg.Set(MsgOpen::OpenByClient) << c.depotFile << exclusiveBy->Str(WOclient);
        break;
      case kByUser:
        msg.Set(MsgOpen::OpenByUser) << c.depotFile << here->Str(WOuser);
        break;
      case kHereElsewhere:
        msg.Set(MsgOpen::OpenHere) << c.depotFile << actionName;
        break;
      case kBadChange:
        msg.Set(MsgOpen::OpenBadChange) << c.depotFile << DmChangeText(here->Int(WOchange));
        break;
      case kBadType: {
        StrBuf t;
        FileTypeFormat((FileType)here->Int(WOtype), &t);
        msg.Set(MsgOpen::OpenBadType) << c.depotFile << t;
        break;
      }
      case kExisting:
        msg.Set(MsgOpen::OpenExisting) << c.depotFile << actionName;
        break;
      case kDeleted:
      case kDeleteDeleted:
        msg.Set(MsgOpen::OpenDeleted) << c.depotFile << actionName;
        break;
      case kNotLocal:
        msg.Set(MsgOpen::OpenNotLocal) << c.depotFile << actionName;
        break;
      case kExclusive:
        msg.Set(MsgOpen::OpenExclusive) << c.depotFile << actionName;
        break;
      case kCurrently:
        msg.Set(MsgOpen::OpenCurrently) << c.depotFile << workRev << actionName;
        break;
      default:
        break;
    }
    if (msg.IsSet()) {
      DmSendRow(cmd, &msg);
      // Opened already, but the head moved under it since: the submit
      // will refuse it until it is reverted.
      if (code == kCurrently) {
        Error w;
        if (action == DM_ACT_ADD && headLive)
          w.Set(MsgOpen::WarnExisting) << c.depotFile << actionName;
        else if (action != DM_ACT_ADD && hasHead && !headLive)
          w.Set((int)head.Int(REaction) == DM_ACT_PURGE ? MsgOpen::WarnPurged
                                                         : MsgOpen::WarnDeleted)
              << c.depotFile << actionName;
        if (w.IsSet()) DmSendRow(cmd, &w);
      }
      continue;
    }
    PendingOpen p;
    p.depotFile = c.depotFile;
    p.clientFile = c.clientFile;
    p.localPath = wm.LocalPath(c.clientFile);
    p.action = action;
    p.haveRev = action == DM_ACT_ADD ? 0 : c.haveRev;
    p.workRev = action == DM_ACT_ADD ? headRev : c.haveRev;
    p.shownRev = RevText(action == DM_ACT_ADD ? headRev + 1 : c.haveRev);
    if (code == kReopenBranch || code == kReopenInteg) {
      p.reopen = true;
      p.haveRev = (int)here->Int(WOhrev);
      p.workRev = (int)here->Int(WOwrev);
      p.shownRev = workRev;
      // -t changes the opened file's type, as reopen -t would.
      p.type = (FileType)here->Int(WOtype);
      if (forced != FT_ABSENT) p.type = FileTypeCombine(forced, p.type);
    } else if (action == DM_ACT_ADD) {
      FileType mapped = typeMap.TypeOf(c.depotFile);
      if (forced != FT_ABSENT && !(forced & FT_PARTIAL)) {
        p.type = forced;
      } else if (mapped != FT_ABSENT) {
        p.type = forced != FT_ABSENT ? FileTypeCombine(forced, mapped) : mapped;
      } else {
        p.sense = true;
        p.type = forced;  // a partial type, applied to what the client senses
      }
    } else {
      p.type = type == FT_ABSENT ? 0 : type;
    }
    // Warnings after a successful open.
    if (code == kOpenEditOld) {
      Error w;
      w.Set(MsgOpen::WarnMustSync) << c.depotFile << RevText(headRev);
      p.warnings.push_back(w);
    }
    for (const DbRecord* o : others) {
      Error w;
      if (o->Int(WOislocked))
        w.Set(MsgOpen::WarnLocked) << c.depotFile << o->Str(WOuser) << o->Str(WOclient);
      else
        w.Set(MsgOpen::WarnAlsoOpened) << c.depotFile << o->Str(WOuser) << o->Str(WOclient);
      p.warnings.push_back(w);
    }
    if (preview && action != DM_ACT_ADD) {
      // edit -n and delete -n only report; add -n goes on to have the
      // client look at each file, as add does.
      Error m;
      m.Set(p.reopen ? MsgOpen::Reopened : MsgOpen::Opened) << p.depotFile << p.shownRev
                                                             << actionName;
      DmSendRow(cmd, &m);
      for (Error& w : p.warnings) DmSendRow(cmd, &w);
      continue;
    }
    state->files.push_back(p);
  }
  ls.Release(e);
  if ((preview && action != DM_ACT_ADD) || state->files.empty() || e->Test()) return;
  state->preview = preview;

  // Ask the client to prepare each file; the last Ack ends the command.
  HandleTable* handles = cmd->Handles();
  if (!handles) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  Rpc* rpc = cmd->GetRpc();
  OpenState* st = state.get();
  handles->Install(StrRef(kOpenHandle), state.get(), e);
  if (e->Test()) return;
  state.release();
  st->sending = true;
  for (size_t i = 0; i < st->files.size(); i++) {
    const PendingOpen& p = st->files[i];
    rpc->SetVar("clientRoot", st->clientRoot);
    rpc->SetVar("path", p.localPath);
    rpc->SetVar("handle", kOpenHandle);
    rpc->SetVar("openIndex", (long long)i);
    rpc->SetVar("confirm", "dm-OpenFile");
    if (p.action == DM_ACT_ADD) {
      if (!p.sense) {
        StrBuf t;
        FileTypeFormat(p.type, &t);
        rpc->SetVar("type", t);
      }
      rpc->InvokeDuplexRev("client-CheckFile");
    } else if (p.action == DM_ACT_EDIT) {
      StrBuf t;
      FileTypeFormat(p.type, &t);
      rpc->SetVar("perms", "rw");
      rpc->SetVar("type", t);
      rpc->InvokeDuplexRev("client-ChmodFile");
    } else {
      rpc->InvokeDuplexRev("client-Ack");
    }
  }
  st->sending = false;
  rpc->SetVar("handle", kOpenHandle);
  rpc->SetVar("openDone", "1");
  rpc->SetVar("confirm", "dm-OpenFile");
  rpc->Invoke("client-Ack");
  cmd->AwaitCallBack();
}

}  // namespace

void DmCmdAdd(DmCommand* cmd, Error* e) { OpenCommon(cmd, DM_ACT_ADD, e); }
void DmCmdEdit(DmCommand* cmd, Error* e) { OpenCommon(cmd, DM_ACT_EDIT, e); }
void DmCmdOpen(DmCommand* cmd, Error* e) { OpenCommon(cmd, DM_ACT_EDIT, e); }
void DmCmdDelete(DmCommand* cmd, Error* e) { OpenCommon(cmd, DM_ACT_DELETE, e); }

void DmCmdOpenFile(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  HandleTable* handles = cmd->Handles();
  Error none;
  OpenState* st = handles ? dynamic_cast<OpenState*>(handles->Get(StrRef(kOpenHandle), &none))
                          : nullptr;
  if (!st) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  if (rpc->GetVar("openDone")) {
    if (st->sending) {
      e->Set(MsgOpen::BadCallBack);
      return;
    }
    st->Flush(cmd, e);
    delete st;  // the command is over
    return;
  }
  cmd->AwaitCallBack();
  const StrPtr* idx = rpc->GetVar("openIndex");
  long long i = idx ? idx->Atoi64() : -1;
  if (i < 0 || i >= (long long)st->files.size()) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  PendingOpen& p = st->files[i];
  const char* actionName = DmActionName(p.action);
  FileType type = p.type;
  if (p.action == DM_ACT_ADD) {
    // What is on disk may not be added: nothing, a directory, a file
    // that is no regular file (a device, a pipe), or a symbolic link that
    // leaves the workspace (every workspace's kx would refuse to make it).
    const StrPtr* status = rpc->GetVar("status");
    const ErrorId* refusal = nullptr;
    if (status && *status == "missing") refusal = &MsgOpen::FileMissing;
    else if (status && *status == "directory") refusal = &MsgOpen::FileIsDirectory;
    else if (status && *status == "special") refusal = &MsgOpen::FileIsSpecial;
    else if (status && *status == "outside") refusal = &MsgOpen::LinkLeavesWorkspace;
    if (refusal) {
      // The files before it are reported first.
      st->Flush(cmd, e);
      if (e->Test()) return;
      Error m;
      m.Set(*refusal) << p.localPath;
      m.Set(MsgOpen::OpenFailed) << p.depotFile << actionName;
      DmSendRow(cmd, &m);
      return;
    }
    if (p.sense) {
      // The client's finding is one of the base kinds, text and binary
      // also executable; anything else is stored as text.
      FileType sensed = FT_KIND_TEXT;
      if (const StrPtr* t = rpc->GetVar("type")) {
        Error bad;
        FileType parsed;
        if (*t == "binary" || *t == "symlink" || *t == "text" || *t == "unicode" ||
            *t == "text+x" || *t == "binary+x") {
          if (FileTypeParse(*t, &parsed, true, &bad)) sensed = parsed;
        }
      }
      type = p.type != FT_ABSENT ? FileTypeCombine(p.type, sensed) : sensed;
    }
  }
  if (p.confirmed) return;  // a repeated confirmation
  p.confirmed = true;
  p.confirmedType = type;
  st->queued.push_back((size_t)i);
  if (st->queued.size() >= kOpenBatch) st->Flush(cmd, e);
}
