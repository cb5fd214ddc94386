// labelsync and tag: record file revisions in a label (db.label rows
// LAname, LAfile, LArev).
//
//   labelsync [-a -d -f -n -s] -l label [file[rev] ...]
//     Makes the label hold, for the files named (no files: the whole
//     workspace view), the revisions the workspace has, or those the
//     arguments' revisions select; files of the label within the named
//     files that are not selected (not synced, deleted at that revision)
//     leave the label.  -a adds and updates only; -d removes the named
//     files.  The label must exist.  Files are read through the workspace
//     view.
//   tag [-a -d -f -n -s] -l label file[rev] ...
//     Adds (or updates) the revisions the arguments select, #head when
//     none is given, and never removes other files; -a only adds: files
//     the label already holds keep their revision; -d removes the named
//     files.  Depot paths need no workspace.  A label that does not exist
//     is created with the caller as owner and the default view.
//
// Rules for both:
//   - a locked label (Options: locked) is refused to everyone, its owner
//     included: the owner unlocks it with the label form first;
//   - an existing label's revisions change as its form does: by its owner
//     (or anyone, when it has none), by another user only with -f, which
//     needs admin rights; a preview (-n) is refused alike;
//   - a label with a Revision field is an alias for that revision and
//     holds no files: refused;
//   - only files within the label's View may be held (an empty view
//     allows every file); the others are skipped with "not in label view";
//   - files the caller's protections hide (the rights the command asked
//     for) are neither added nor removed;
//   - -n reports what would change and writes nothing;
//   - -s (summary) replaces the line per file by one line at the end:
//     "Label %label%: %added% added, %updated% updated, %deleted% deleted."
//     (tagged: label, added, updated, deleted).
// Output: "%depotFile%#rev - added|updated|deleted" per file, or tagged
// records (depotFile, rev, action "added", "updated", "deleted"); an
// argument that changes nothing reports "label in sync".
#include <map>

#include "db/dbenv.h"
#include "dm/dmrow.h"
#include "dm/files/dmfields.h"
#include "dm/files/dmrevscan.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/files.h"
#include "dm/files/msgfiles.h"
#include "dm/files/msglabels.h"
#include "dm/forms/dmdomain.h"
#include "dm/msgdm.h"
#include "policy/identifier.h"
#include "rpc/rpc.h"
#include "sys/serverproc.h"

namespace {

struct Label {
  bool exists = false;
  StrBuf name;
  MapTable view;                                  // one-sided, depot paths
  std::map<StrBuf, int, DmNameLess> files;        // LAfile -> LArev
};

class LabelSync {
 public:
  LabelSync(DmCommand* cmd, bool tag) : cmd_(cmd), tag_(tag) {}
  void Run(Error* e);

 private:
  bool LoadLabel(DbTable* domain, DbTable* view, DbTable* depot, DbTable* label, Error* e);
  // One argument (null: the whole workspace view).
  void Apply(const DmFileArg& a, const StrPtr* path, DbTable* rev, Error* e);
  void Change(const ErrorId& id, const StrPtr& dfile, int rev, Error* e);
  // Writes the queued label rows and reports them and the messages in
  // their order, once every argument has been taken without an error.
  void Flush(DbTable* label, Error* e);
  void Summary();

  // A label row to write (id is Added, Updated or Deleted) or a message to
  // send (id null).
  struct Pending {
    const ErrorId* id = nullptr;
    StrBuf dfile;
    int rev = 0;
    Error msg;
  };

  DmCommand* cmd_;
  bool tag_;
  bool del_ = false, addOnly_ = false, keepHeld_ = false, preview_ = false, summary_ = false;
  bool force_ = false;
  long long counts_[3] = {0, 0, 0};  // added, updated, deleted
  DbEnv* env_ = nullptr;
  DmWorkMap wm_;
  DmRevTables revTables_;
  Label label_;
  int changed_ = 0;
  std::vector<Pending> pending_;
};

// A new label: the caller as owner, every depot in its view.
void CreateLabel(DbTable* domain, DbTable* view, DbTable* depot, const DmCaller& caller,
                 const StrPtr& name, long long now, Error* e) {
  DmRow d(domain);
  d.SetStr(DOname, name);
  d.SetInt(DOtype, 'l');
  d.SetStr(DOowner, caller.user);
  StrBuf desc;
  desc << "Created by " << caller.user << ".\n";
  d.SetStr(DOdesc, desc);
  d.SetInt(DOoptions, 0);
  d.SetInt(DOupdate, now);
  d.SetInt(DOaccess, now);
  d.Put(e);
  std::vector<StrBuf> depots;
  DmDepotNames(depot, &depots, e);
  for (size_t i = 0; i < depots.size() && !e->Test(); i++) {
    DmRow v(view);
    v.SetStr(VIname, name);
    v.SetInt(VIseq, (long long)i);
    v.SetInt(VImapflag, MapInclude);
    StrBuf left;
    left << "//" << depots[i] << "/...";
    v.SetStr(VIdfile, left);
    v.SetStr(VIvfile, "");
    v.Put(e);
  }
}

bool LabelSync::LoadLabel(DbTable* domain, DbTable* view, DbTable* depot, DbTable* label,
                          Error* e) {
  DmRow d(domain);
  d.SetStr(DOname, label_.name);
  label_.exists = d.Get(e) == 1;
  if (e->Test()) return false;
  if (label_.exists && d.Int(DOtype) != 'l') {
    int t = (int)d.Int(DOtype);
    e->Set(MsgDm::DomainIsOtherType) << label_.name
                                     << StrRef(t == 'c' ? "client" : t == 'b' ? "branch" : "spec")
                                     << StrRef("label");
    return false;
  }
  if (!label_.exists) {
    if (!tag_) {
      e->Set(MsgLabels::Unknown) << label_.name;
      return false;
    }
    StrBuf name(label_.name);
    CheckIdentifier(&name, IdentUserArg, e);
    if (e->Test()) return false;
    // A preview creates nothing; the view it would get is the default.
    std::vector<StrBuf> depots;
    DmDepotNames(depot, &depots, e);
    for (const StrBuf& dn : depots) {
      StrBuf left;
      left << "//" << dn << "/...";
      label_.view.Insert(left, MapInclude);
    }
    if (!preview_) CreateLabel(domain, view, depot, cmd_->Caller(), label_.name, SysNowSeconds(), e);
    return !e->Test();
  }
  // Nobody changes the files of a locked label, not even its owner.
  if (d.Int(DOoptions) & DmDomainMgr::kLocked) {
    e->Set(MsgLabels::Locked) << label_.name;
    return false;
  }
  // The revisions a label holds are its owner's to change, as its form
  // is: another user needs -f (and admin rights for it).
  DmSpecContext ctx;
  ctx.env = env_;
  ctx.user = cmd_->Caller().user;
  ctx.force = force_;
  if (!DmDomainMgr(&ctx, 'l').MayTouch(d, label_.name, false, e)) return false;
  if (!d.Str(DOmount).IsEmpty()) {
    e->Set(MsgLabels::Automatic) << label_.name;
    return false;
  }
  DmRow start(view);
  DmLowest(view, &start.r);
  start.SetStr(VIname, label_.name);
  DmScan(view, &start.r,
         [&](DmRow& r) {
           if (r.Str(VIname).Compare(label_.name) != 0) return false;
           label_.view.Insert(r.Str(VIdfile), (MapFlag)(r.Int(VImapflag) & 3));
           return true;
         },
         e);
  DmRow ls(label);
  DmLowest(label, &ls.r);
  ls.SetStr(LAname, label_.name);
  DmScan(label, &ls.r,
         [&](DmRow& r) {
           if (r.Str(LAname).Compare(label_.name) != 0) return false;
           label_.files[StrBuf(r.Str(LAfile))] = (int)r.Int(LArev);
           return true;
         },
         e);
  if (e->Test()) return false;
  if (!preview_) {
    // The label was used: its access date.
    d.SetInt(DOaccess, SysNowSeconds());
    d.Put(e);
  }
  return !e->Test();
}

void LabelSync::Change(const ErrorId& id, const StrPtr& dfile, int rev, Error* e) {
  // Each label row changed is a result row under MaxResults, counted
  // before anything is written: a refused labelsync leaves the label as it
  // was.
  cmd_->Caller().Check(DKA_RETURNED, changed_ + 1, e);
  if (e->Test()) return;
  changed_++;
  bool gone = &id == &MsgLabels::Deleted;
  if (gone) label_.files.erase(StrBuf(dfile));
  else label_.files[StrBuf(dfile)] = rev;
  counts_[&id == &MsgLabels::Added ? 0 : &id == &MsgLabels::Updated ? 1 : 2]++;
  Pending p;
  p.id = &id;
  p.dfile.Set(dfile);
  p.rev = rev;
  pending_.push_back(std::move(p));
}

void LabelSync::Flush(DbTable* label, Error* e) {
  for (Pending& p : pending_) {
    if (!p.id) {
      cmd_->Send(&p.msg);
      continue;
    }
    const ErrorId& id = *p.id;
    if (!preview_) {
      DbRecord r(&label->Desc());
      r.SetStr(LAname, label_.name);
      r.SetStr(LAfile, p.dfile);
      r.SetInt(LArev, p.rev);
      if (&id == &MsgLabels::Deleted) label->Delete(r, e);
      else label->Put(r, e);
      if (e->Test()) return;
    }
    if (summary_) continue;
    StrBuf revText = DmRevText(p.rev);
    if (cmd_->Tagged() && cmd_->ClientProtocol() >= 58) {
      Rpc* rpc = cmd_->GetRpc();
      StrBuf n;
      n << p.rev;
      rpc->SetVar("depotFile", p.dfile);
      rpc->SetVar("rev", n);
      rpc->SetVar("action", &id == &MsgLabels::Added     ? "added"
                            : &id == &MsgLabels::Updated ? "updated"
                                                         : "deleted");
      rpc->InvokeDuplexRev("client-FstatInfo");
      continue;
    }
    Error m;
    m.Set(id) << p.dfile << revText;
    cmd_->Send(&m);
  }
  pending_.clear();
}

void LabelSync::Apply(const DmFileArg& a, const StrPtr* path, DbTable* rev, Error* e) {
  DmArgMap am;
  Error warn;
  if (!wm_.Narrow(path, !tag_, &am, &warn)) {
    if (warn.GetSeverity() >= E_FAILED) {
      *e = warn;
    } else {
      Pending p;
      p.msg = warn;
      pending_.push_back(std::move(p));
    }
    return;
  }
  int before = changed_, seen = 0, inView = 0;
  DmScanFiles(rev, am, a, revTables_,
              [&](DmFileRevs& fr) {
                seen++;
                if (!label_.view.IsEmpty() && !label_.view.Check(0, fr.dfile)) return true;
                inView++;
                auto held = label_.files.find(fr.dfile);
                int have = held == label_.files.end() ? 0 : held->second;
                if (del_) {
                  if (have) Change(MsgLabels::Deleted, fr.dfile, have, e);
                  return !e->Test();
                }
                const DbRecord* r = fr.hi > 0 ? fr.Rev(fr.hi) : nullptr;
                bool selected = r && !DmActionIsDeleted((int)r->Int(REaction));
                if (selected && have != fr.hi && !(keepHeld_ && have))
                  Change(have ? MsgLabels::Updated : MsgLabels::Added, fr.dfile, fr.hi, e);
                else if (!selected && have && !addOnly_)
                  Change(MsgLabels::Deleted, fr.dfile, have, e);
                return !e->Test();
              },
              e);
  if (e->Test() || changed_ > before) return;
  Pending p;
  if (!seen) {
    p.msg.Set(MsgFiles::NoSuchFiles) << am.text;
  } else if (!inView) {
    p.msg.Set(MsgLabels::NotInLabelView) << am.text;
  } else {
    p.msg.Set(MsgLabels::InSync) << am.text;
  }
  pending_.push_back(std::move(p));
}

void LabelSync::Run(Error* e) {
  const FlagSet& f = cmd_->Flags();
  const ErrorId& usage = tag_ ? MsgLabels::UsageTag : MsgLabels::UsageLabelsync;
  std::vector<StrRef> refs;
  for (int i = 0; i < f.ArgCount(); i++)
    if (!f.Arg(i).IsEmpty()) refs.emplace_back(f.Arg(i));
  const StrPtr* l = f.Get('l');
  del_ = f.Has('d');
  addOnly_ = tag_ || f.Has('a');
  keepHeld_ = tag_ && f.Has('a');
  preview_ = f.Has('n');
  force_ = f.Has('f');
  summary_ = f.Has('s');
  if (!l || l->IsEmpty() || (tag_ && refs.empty()) || (del_ && f.Has('a'))) {
    e->Set(usage);
    return;
  }
  label_.name.Set(*l);
  // labelsync reads the workspace's have list; tag and removals need no
  // workspace unless a file is named in workspace syntax.
  cmd_->SetUp(tag_ || del_ ? DM_SETUP_ORDINARY : DM_SETUP_CLIENT, e);
  if (e->Test()) return;
  env_ = DbProcessEnv();
  if (!env_) {
    e->Set(MsgDm::NoDatabase);
    return;
  }

  std::vector<DmFileArg> args;
  if (!DmParseFileArgs((int)refs.size(), refs.data(), del_ ? DM_REV_NONE : DM_REV_SINGLE, &args,
                       e))
    return;
  // Without a revision: labelsync takes what the workspace has, tag the
  // head revision.
  for (DmFileArg& a : args)
    if (!a.HasRev()) {
      a.specs = 1;
      a.hi = DmRevSpec();
      a.hi.mark = '#';
      a.hi.kind = tag_ ? DmRevSpec::kHead : DmRevSpec::kHave;
      a.hi.text.Set(tag_ ? "#head" : "#have");
    }
  wm_.Load(env_, cmd_->Caller(), nullptr, e);  // the rights the command asked for
  if (e->Test()) return;
  if (!DmResolveRevSpecs(env_, &args, e)) return;

  DbLockSet ls(env_);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_WRITE, e);
  DbTable* view = ls.Request("db.view", tag_ ? DB_WRITE : DB_READ, e);
  revTables_.have = ls.Request("db.have", DB_READ, e);
  DbTable* label = ls.Request("db.label", DB_WRITE, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  revTables_.label = label;
  revTables_.client = wm_.Client().name;
  revTables_.clientView = &wm_.Client().view;
  if (!LoadLabel(domain, view, depot, label, e)) return;

  if (args.empty()) {
    DmFileArg all;
    all.specs = 1;
    all.hi.mark = '#';
    all.hi.kind = DmRevSpec::kHave;
    all.hi.text.Set("#have");
    Apply(all, nullptr, rev, e);
  } else {
    for (const DmFileArg& a : args) {
      Apply(a, &a.path, rev, e);
      if (e->Test()) return;
    }
  }
  if (!e->Test()) Flush(label, e);
  if (summary_ && !e->Test() && changed_) Summary();
}

void LabelSync::Summary() {
  if (cmd_->Tagged() && cmd_->ClientProtocol() >= 58) {
    Rpc* rpc = cmd_->GetRpc();
    rpc->SetVar("label", label_.name);
    rpc->SetVar("added", counts_[0]);
    rpc->SetVar("updated", counts_[1]);
    rpc->SetVar("deleted", counts_[2]);
    rpc->InvokeDuplexRev("client-FstatInfo");
    return;
  }
  Error m;
  m.Set(MsgLabels::Summary) << label_.name << counts_[0] << counts_[1] << counts_[2];
  cmd_->Send(&m);
}

}  // namespace

void DmCmdLabelsync(DmCommand* cmd, Error* e) { LabelSync(cmd, false).Run(e); }
void DmCmdTag(DmCommand* cmd, Error* e) { LabelSync(cmd, true).Run(e); }
