/*
 * Reads, edits, deletes and lists clients, labels and branches, which share one record kind in
 * db.domain, told apart by DOtype, with their view lines in db.view. Output builds a form from the
 * stored row and views, or for a new name from a template object or a default view. Input checks
 * every form field before it takes any lock, then rewrites the domain row and replaces all of the
 * object's view rows. Delete clears the dependent rows before the domain row. Each of these
 * methods takes its own DbLockSet, and changes are committed only by the final Release once every
 * write has succeeded.
 */
#include "dm/forms/dmdomain.h"

#include "dm/msgdm.h"
#include "map/maptable.h"
#include "policy/identifier.h"

namespace {

// Row p holds the off and on words for option bit p, and the column is that bit's value. For
// example, bits 8 set gives row 3, column 1: "locked".
const char* const kOptPairs[6][2] = {
    {"noallwrite", "allwrite"}, {"noclobber", "clobber"}, {"nocompress", "compress"},
    {"unlocked", "locked"},     {"nomodtime", "modtime"}, {"normdir", "rmdir"},
};
// The position of each name is what gets stored in DOoptions bits 8-11.
const char* const kLineEnds[] = {"local", "unix", "mac", "win", "share"};
// The position of each name is what gets stored in DOoptions bits 12-15.
const char* const kSubmitOpts[] = {"submitunchanged",        "submitunchanged+reopen",
                                   "revertunchanged",        "revertunchanged+reopen",
                                   "leaveunchanged",         "leaveunchanged+reopen"};

// A value that matches no name gives 0, the first name, so an unknown LineEnd or SubmitOptions
// word is stored as the first choice.
template <int N>
int IndexOf(const char* const (&names)[N], const StrPtr& v) {
  for (int i = 0; i < N; i++)
    if (v == names[i]) return i;
  return 0;
}

// "[-+]left right" or "[-+]left" into its parts.
void SplitViewLine(const StrPtr& line, int* flag, StrBuf* left, StrBuf* right) {
  std::vector<StrBuf> w;
  SpecData::SplitWords(line, &w);
  *flag = MapInclude;
  left->Clear();
  right->Clear();
  if (w.empty()) return;
  StrBuf l = w[0];
  if (l.Length() && (l[0] == '-' || l[0] == '+')) {
    *flag = l[0] == '-' ? MapExclude : MapOverlay;
    l.Set(l.Text() + 1, l.Length() - 1);
  }
  *left = l;
  if (w.size() > 1) *right = w[1];
}

}  // namespace

// The names come in db.depot scan order. The "depot" fallback is added only when the scan found no
// rows and raised no error.
void DmDepotNames(DbTable* depot, std::vector<StrBuf>* names, Error* e) {
  names->clear();
  DmScan(depot, nullptr,
         [&](DmRow& r) {
           names->emplace_back(r.Str(DPname));
           return true;
         },
         e);
  if (names->empty() && !e->Test()) names->emplace_back("depot");
}

// Any kind other than 'c' or 'l' gets the branch form type.
DmDomainMgr::DmDomainMgr(DmSpecContext* ctx, char kind)
    : DmSpecMgr(ctx, kind == 'c' ? "client" : kind == 'l' ? "label" : "branch"), kind_(kind) {}

const char* DmDomainMgr::TypeWord() const {
  return kind_ == 'c' ? "Client" : kind_ == 'l' ? "Label" : "Branch";
}

const char* DmDomainMgr::TagName() const { return TypeWord(); }

// A forced request passes, as does an object with an empty owner or one owned by the requesting
// user. Otherwise the locked bit chooses between the lock messages and the ownership messages.
bool DmDomainMgr::MayTouch(const DmRow& d, const StrPtr& name, bool deleting, Error* e) const {
  const StrPtr& owner = d.Str(DOowner);
  if (ctx_->force || owner.IsEmpty() || owner.Compare(ctx_->user) == 0) return true;
  if (d.Int(DOoptions) & kLocked) {
    if (deleting)
      e->Set(MsgDm::LockedDelete) << TypeWord() << name;
    else
      e->Set(MsgDm::LockedUpdate) << StrRef(type_->name) << name << owner;
  } else {
    e->Set(deleting ? MsgDm::NotOwnerDelete : MsgDm::NotOwnerUpdate) << TypeWord() << name
                                                                    << owner;
  }
  return false;
}

// The scan starts at the lowest key with VIname set to name and stops at the first row with
// another name. It therefore reads only the contiguous run of rows for that name, in key order.
void DmDomainMgr::LoadViews(DbTable* view, const StrPtr& name, std::vector<View>* out, Error* e) {
  DmRow start(view);
  DmLowest(view, &start.r);
  start.SetStr(VIname, name);
  DmScan(view, &start.r,
         [&](DmRow& row) {
           if (row.Str(VIname).Compare(name) != 0) return false;
           out->push_back({(int)row.Int(VImapflag), StrBuf(row.Str(VIdfile)), StrBuf(row.Str(VIvfile))});
           return true;
         },
         e);
}

// For client "ws" and the single depot "depot" this gives "//depot/... //ws/...". With depots "a"
// and "b" it gives "//a/... //ws/a/..." and "//b/... //ws/b/...". A label gets an empty right
// side.
void DmDomainMgr::DefaultView(DbTable* depot, const StrPtr& name, std::vector<View>* out,
                              Error* e) {
  std::vector<StrBuf> depots;
  DmDepotNames(depot, &depots, e);
  for (const StrBuf& d : depots) {
    StrBuf left, right;
    left << "//" << d << "/...";
    if (kind_ == 'c') {
      right << "//" << name << "/";
      if (depots.size() > 1) right << d << "/";
      right << "...";
    } else if (kind_ == 'b') {
      right = left;  // a sample: every depot onto itself
    }
    out->push_back({MapInclude, left, right});
  }
}

// MapDollar lines never reach the form. A label line shows only its depot side, with a '-' or '+'
// prefix for exclude or overlay.
void DmDomainMgr::ViewsToForm(const std::vector<View>& views, StrDict* form) {
  int x = 0;
  for (const View& v : views) {
    if (v.flag == MapDollar) continue;
    std::vector<StrBuf> w;
    StrBuf left;
    if (v.flag == MapExclude) left.Append('-');
    if (v.flag == MapOverlay) left.Append('+');
    left.Append(v.left);
    w.push_back(left);
    if (kind_ != 'l') w.push_back(v.right);
    StrBuf line;
    SpecData::JoinWords(w, &line);
    form->SetVar("View", x++, line);
  }
}

// A client writes all six pairs, while the other kinds write only pair 3, locked or unlocked. For
// example, a client with bits 9 gives "allwrite noclobber nocompress locked nomodtime normdir".
StrBuf DmDomainMgr::OptionsText(int bits) const {
  StrBuf out;
  int n = kind_ == 'c' ? 6 : 1;
  for (int i = 0; i < n; i++) {
    int pair = kind_ == 'c' ? i : 3;
    if (i) out.Append(' ');
    out.Append(kOptPairs[pair][(bits >> pair) & 1]);
  }
  return out;
}

// Each word sets or clears its bit in the caller's *bits, so when two words name the same pair the
// later one wins. A kind other than client accepts only "locked" and "unlocked", and any other
// word fails with BadOption.
bool DmDomainMgr::ParseOptions(const StrPtr& text, int* bits, Error* e) {
  std::vector<StrBuf> w;
  SpecData::SplitWords(text, &w);
  for (const StrBuf& o : w) {
    bool found = false;
    for (int p = 0; p < 6 && !found; p++) {
      if (kind_ != 'c' && p != 3) continue;
      for (int on = 0; on < 2; on++) {
        if (o == kOptPairs[p][on]) {
          *bits = on ? (*bits | (1 << p)) : (*bits & ~(1 << p));
          found = true;
        }
      }
    }
    if (!found) {
      e->Set(MsgDm::BadOption) << o;
      return false;
    }
  }
  return true;
}

void DmDomainMgr::Output(const StrPtr& nameIn, bool forEdit, StrDict* form, Error* e) {
  StrBuf name(nameIn);
  // The form's layout (it may be stored) is read before this lock set.
  GetSpec(e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  DbTable* view = ls.Request("db.view", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow d(domain);
  d.SetStr(DOname, name);
  bool exists = d.Get(e) == 1;
  if (e->Test()) return;
  // One name space holds all three kinds, so a name already used by another kind is refused.
  if (exists && d.Int(DOtype) != kind_) {
    e->Set(MsgDm::DomainIsOtherType) << name << StrRef(d.Int(DOtype) == 'c' ? "client"
                                                   : d.Int(DOtype) == 'l' ? "label"
                                                   : d.Int(DOtype) == 'b' ? "branch" : "spec")
                                     << StrRef(type_->name);
    return;
  }
  std::vector<View> views;
  int bits = 0;
  if (exists) {
    // A locked object is shown only to its owner (or with -f), as it is
    // updated only by its owner; another user's object is not given out
    // for editing.
    if (!ctx_->force && (d.Int(DOoptions) & kLocked) && !d.Str(DOowner).IsEmpty() &&
        d.Str(DOowner) != ctx_->user) {
      e->Set(MsgDm::LockedUpdate) << StrRef(type_->name) << name << d.Str(DOowner);
      return;
    }
    // Viewing without editing skips the ownership check, but editing needs the same rights as
    // saving.
    if (forEdit && !MayTouch(d, name, false, e)) return;
    LoadViews(view, name, &views, e);
    bits = (int)d.Int(DOoptions);
    form->SetVar(TagName(), d.Str(DOname));
    form->SetVar("Update", DmFormatDate(d.Int(DOupdate)));
    form->SetVar("Access", DmFormatDate(d.Int(DOaccess)));
    if (!d.Str(DOowner).IsEmpty()) form->SetVar("Owner", d.Str(DOowner));
    if (!d.Str(DOdesc).IsEmpty()) form->SetVar("Description", d.Str(DOdesc));
    if (kind_ == 'c') {
      if (!d.Str(DOextra).IsEmpty()) form->SetVar("Host", d.Str(DOextra));
      form->SetVar("Root", d.Str(DOmount));
      // The older client form has AltRoots as a text block.
      const SpecElem* altEl = GetSpec(e).Find(StrRef("AltRoots"));
      if (altEl && altEl->IsBlock()) {
        StrBuf text;
        for (const DbFieldRef* f : {&DOmount2, &DOmount3})
          if (!d.Str(*f).IsEmpty()) text << d.Str(*f) << "\n";
        if (text.Length()) form->SetVar("AltRoots", text);
      } else {
        int alt = 0;
        if (!d.Str(DOmount2).IsEmpty()) form->SetVar("AltRoots", alt++, d.Str(DOmount2));
        if (!d.Str(DOmount3).IsEmpty()) form->SetVar("AltRoots", alt++, d.Str(DOmount3));
      }
    } else if (kind_ == 'l' && !d.Str(DOmount).IsEmpty()) {
      form->SetVar("Revision", d.Str(DOmount));
    }
  } else {
    // The check applies only to a new name, and it may rewrite name before the name is shown in
    // the form.
    CheckIdentifier(&name, IdentUserArg, e);
    if (e->Test()) return;
    form->SetVar(TagName(), name);
    form->SetVar("Owner", ctx_->user);
    StrBuf desc;
    desc << "Created by " << ctx_->user << ".\n";
    form->SetVar("Description", desc);
    if (kind_ == 'c') {
      if (!ctx_->host.IsEmpty()) form->SetVar("Host", ctx_->host);
      form->SetVar("Root", ctx_->cwd);
    }
    if (!ctx_->templateName.IsEmpty()) {
      DmRow t(domain);
      t.SetStr(DOname, ctx_->templateName);
      // The template must exist and be of the same kind. If the lookup itself failed, its error is
      // kept in place of NoSuchTemplate.
      if (t.Get(e) != 1 || t.Int(DOtype) != kind_) {
        if (!e->Test()) e->Set(MsgDm::NoSuchTemplate) << ctx_->templateName;
        return;
      }
      bits = (int)t.Int(DOoptions);
      std::vector<View> tv;
      LoadViews(view, ctx_->templateName, &tv, e);
      // The template's client side moves under the new client's name.
      StrBuf from, to;
      from << "//" << ctx_->templateName << "/";
      to << "//" << name << "/";
      for (View& v : tv) {
        // For example, template "tpl" with the right side "//tpl/src/..." becomes "//ws/src/..."
        // for new client "ws". Right sides outside "//tpl/" are copied unchanged.
        if (kind_ == 'c' && DmHasPrefix(v.right, from)) {
          StrBuf r(to);
          r.Append(v.right.Text() + from.Length(), v.right.Length() - from.Length());
          v.right = r;
        }
        views.push_back(v);
      }
    } else {
      DefaultView(depot, name, &views, e);
    }
  }
  if (e->Test()) return;
  form->SetVar("Options", OptionsText(bits));
  if (kind_ == 'c') {
    // The modulo keeps a stored index that is out of range inside the table. For example, 7 in the
    // submit bits reads as entry 1.
    form->SetVar("SubmitOptions", kSubmitOpts[((bits >> 12) & 15) % 6]);
    form->SetVar("LineEnd", kLineEnds[((bits >> 8) & 15) % 5]);
  }
  ViewsToForm(views, form);
  // Presets fill in only forms for new objects.
  if (!exists) ApplyPresets(form, e);
}

void DmDomainMgr::Input(StrDict* form, Error* msg, Error* e) {
  StrBuf name = Field(form, TagName());
  CheckIdentifier(&name, IdentUserArg, e);
  if (e->Test()) return AtLine(TagName(), -1, e);

  // Everything in the form is checked before any table is touched.
  int bits = 0;
  // bits starts at 0, so any option word missing from the form is stored as off.
  if (!ParseOptions(Field(form, "Options"), &bits, e)) return AtLine("Options", -1, e);
  if (kind_ == 'c') {
    StrBuf le = Field(form, "LineEnd"), so = Field(form, "SubmitOptions");
    // Unknown words become index 0 through IndexOf, so they never cause an error.
    bits |= IndexOf(kLineEnds, le) << 8;
    bits |= IndexOf(kSubmitOpts, so) << 12;
  }
  std::vector<View> views;
  StrBuf clientPrefix;
  // Each client view's right side must start with "//name/".
  clientPrefix << "//" << name << "/";
  std::vector<StrBuf> lines = ListField(form, "View");
  for (int i = 0; i < (int)lines.size(); i++) {
    const StrBuf& line = lines[i];
    View v;
    SplitViewLine(line, &v.flag, &v.left, &v.right);
    // Branch views may include or exclude lines but may not overlay.
    if (kind_ == 'b' && v.flag == MapOverlay) {
      e->Set(MsgDm::BranchOverlay);
      return AtLine("View", i, e);
    }
    // Every view's paths follow the path rules (no "@" or "#", no null
    // directories, no relative parts), whatever the kind of view.
    StrBuf left(v.left), right(v.right);
    CheckIdentifier(&left, IdentPath, e);
    if (!e->Test() && kind_ != 'l' && right.Length()) CheckIdentifier(&right, IdentPath, e);
    if (e->Test()) return AtLine("View", i, e);
    if (kind_ == 'l') {
      MapTable one;
      // A label has only a depot side, so just that side of a one-line table is validated. Overlay
      // lines are checked as includes.
      one.Insert(v.left, v.flag == MapExclude ? MapExclude : MapInclude);
      if (!one.ValidateSide(0, e)) return AtLine("View", i, e);
    } else {
      if (!MapTable::Validate(v.left, v.right, e)) return AtLine("View", i, e);
      if (kind_ == 'c' && !DmHasPrefix(v.right, clientPrefix)) {
        e->Set(MsgDm::ViewOutsideClient) << v.right << name;
        return AtLine("View", i, e);
      }
    }
    views.push_back(v);
  }
  std::vector<StrBuf> alt = ListField(form, "AltRoots");
  // The text block is used only when the list form gave nothing. Empty lines are dropped, so
  // "a\n\nb" gives two roots.
  if (alt.empty() && form->GetVar("AltRoots")) {
    // The older client form carries AltRoots as a text block.
    StrBuf t = Field(form, "AltRoots");
    const char* p = t.Text();
    while (*p) {
      const char* nl = strchr(p, '\n');
      int n = nl ? (int)(nl - p) : (int)strlen(p);
      if (n) alt.emplace_back(StrRef(p, n));
      p += n + (nl ? 1 : 0);
    }
  }

  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_WRITE, e);
  DbTable* view = ls.Request("db.view", DB_WRITE, e);
  DbTable* label = ls.Request("db.label", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;

  DmRow old(domain);
  old.SetStr(DOname, name);
  bool exists = old.Get(e) == 1;
  if (e->Test()) return;
  // Unlike Output, this message names no particular other kind.
  if (exists && old.Int(DOtype) != kind_) {
    e->Set(MsgDm::DomainIsOtherType) << name << StrRef("different kind of object")
                                     << StrRef(type_->name);
    return;
  }
  if (exists && !MayTouch(old, name, false, e)) return;
  std::vector<View> oldViews;
  if (exists) LoadViews(view, name, &oldViews, e);
  if (e->Test()) return;

  // A new branch whose view is exactly the default sample has not really been edited, and it is
  // refused.
  if (kind_ == 'b' && !exists) {
    std::vector<View> sample;
    DefaultView(depot, name, &sample, e);
    if (e->Test()) return;
    if (sample == views) {
      e->Set(MsgDm::BranchSample);
      return AtLine("View", 0, e);
    }
  }
  // A one-word field: the form keeps it as written, quotes and all (a
  // revision such as "#head" must be quoted, or it reads as a comment).
  StrBuf revision;
  if (kind_ == 'l') {
    std::vector<StrBuf> words;
    SpecData::SplitWords(Field(form, "Revision"), &words);
    if (!words.empty()) revision = words[0];
  }
  // The check runs only when a Revision is set on a new label or differs from the stored one.
  if (kind_ == 'l' && !revision.IsEmpty() && (!exists || old.Str(DOmount) != revision)) {
    // Only a label with no files may gain (or change) its Revision.
    DmRow start(label);
    DmLowest(label, &start.r);
    start.SetStr(LAname, name);
    bool hasFiles = false;
    DmScan(label, &start.r,
           [&](DmRow& r) {
             // Only the first row at or after the name is looked at. There are files exactly when
             // that row belongs to this label.
             hasFiles = r.Str(LAname).Compare(name) == 0;
             return false;
           },
           e);
    if (hasFiles) {
      e->Set(MsgDm::RevisionOnlyEmpty);
      return AtLine("Revision", -1, e);
    }
  }

  // The older client form has no SubmitOptions: keep the stored choice.
  if (kind_ == 'c' && exists && !form->GetVar("SubmitOptions"))
    bits = (bits & ~(15 << 12)) | (int)(old.Int(DOoptions) & (15 << 12));
  DmRow d(domain);
  d.SetStr(DOname, name);
  d.SetInt(DOtype, kind_);
  d.SetStr(DOowner, Field(form, "Owner"));
  d.SetStr(DOdesc, Field(form, "Description"));
  d.SetInt(DOoptions, bits);
  if (kind_ == 'c') {
    d.SetStr(DOextra, Field(form, "Host"));
    d.SetStr(DOmount, Field(form, "Root"));
    // Only the first two alternate roots are stored. Any further ones are ignored.
    if (alt.size() > 0) d.SetStr(DOmount2, alt[0]);
    if (alt.size() > 1) d.SetStr(DOmount3, alt[1]);
  } else if (kind_ == 'l') {
    d.SetStr(DOmount, revision);
  }
  long long now = ctx_->Now();
  // The old timestamps are copied in first, so the unchanged test below looks only at the form's
  // content. DOupdate is then set to now for the write.
  d.SetInt(DOupdate, exists ? old.Int(DOupdate) : now);
  d.SetInt(DOaccess, exists ? old.Int(DOaccess) : now);
  if (exists && d.r.Equals(old.r) && views == oldViews) {
    msg->Set(MsgDm::DomainNotChanged) << TypeWord() << name;
    return;
  }
  d.SetInt(DOupdate, now);
  d.Put(e);
  // Old rows are deleted by sequence 0 to n-1 and the new ones are written from 0. A shorter view
  // therefore leaves no stale rows behind.
  for (size_t i = 0; i < oldViews.size() && !e->Test(); i++) {
    DmRow v(view);
    v.SetStr(VIname, name);
    v.SetInt(VIseq, (long long)i);
    v.Delete(e);
  }
  for (size_t i = 0; i < views.size() && !e->Test(); i++) {
    DmRow v(view);
    v.SetStr(VIname, name);
    v.SetInt(VIseq, (long long)i);
    v.SetInt(VImapflag, views[i].flag);
    v.SetStr(VIdfile, views[i].left);
    v.SetStr(VIvfile, views[i].right);
    v.Put(e);
  }
  if (e->Test()) return;
  ls.Release(e);  // the commit: only then is the form saved
  if (e->Test()) return;
  msg->Set(MsgDm::DomainSaved) << TypeWord() << name;
}

void DmDomainMgr::Delete(const StrPtr& nameIn, Error* msg, Error* e) {
  StrBuf name(nameIn);
  // The name is checked and may be rewritten before any lock is taken.
  CheckIdentifier(&name, IdentUserArg, e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* domain = ls.Request("db.domain", DB_WRITE, e);
  DbTable* view = ls.Request("db.view", DB_WRITE, e);
  DbTable* have = ls.Request("db.have", DB_WRITE, e);
  DbTable* label = ls.Request("db.label", DB_WRITE, e);
  DbTable* working = ls.Request("db.working", DB_READ, e);
  DbTable* change = ls.Request("db.change", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;

  DmRow d(domain);
  d.SetStr(DOname, name);
  // A name that belongs to another kind is reported as missing, the same as an absent one.
  if (d.Get(e) != 1 || d.Int(DOtype) != kind_) {
    if (!e->Test()) e->Set(MsgDm::NoSuchDomain) << TypeWord() << name;
    return;
  }
  if (!MayTouch(d, name, true, e)) return;
  StrBuf prefix;
  prefix << "//" << name << "/";
  // Without -f, a client with opened files or a pending change, shown by CHstatus 0, cannot be
  // deleted.
  if (kind_ == 'c' && !ctx_->force) {
    if (DmAnyUnder(working, WOcfile, prefix, e)) {
      e->Set(MsgDm::ClientOpened) << name;
      return;
    }
    bool pending = false;
    // This is a full scan of db.change, and it stops at the first pending change of this client.
    DmScan(change, nullptr,
           [&](DmRow& c) {
             if (c.Str(CHclient).Compare(name) == 0 && c.Int(CHstatus) == 0) pending = true;
             return !pending;
           },
           e);
    if (pending) {
      e->Set(MsgDm::ClientPending) << name;
      return;
    }
  }
  if (e->Test()) return;

  // Collect first, then delete: a cursor does not outlive the rows it
  // stands on.
  std::vector<DbRecord> doomed;
  // Each scan starts at key, stops at the first row that does not match, and records every
  // matching row. With prefixMatch, every row starting with key matches.
  auto collect = [&](DbTable* t, const DbFieldRef& field, const StrPtr& key, bool prefixMatch) {
    DmRow start(t);
    DmLowest(t, &start.r);
    start.SetStr(field, key);
    DmScan(t, &start.r,
           [&](DmRow& r) {
             const StrPtr& v = r.Str(field);
             bool match = prefixMatch ? DmHasPrefix(v, key) : v.Compare(key) == 0;
             if (match) doomed.push_back(r.r);
             return match;
           },
           e);
  };
  // The entries hold cumulative end indices into doomed, so each record is deleted from its own
  // table. For example, 3 view rows and 5 have rows give {view,3}, {have,8} and {label,8}.
  std::vector<std::pair<DbTable*, size_t>> spans;
  collect(view, VIname, name, false);
  spans.push_back({view, doomed.size()});
  if (kind_ == 'c') collect(have, HAcfile, prefix, true);
  spans.push_back({have, doomed.size()});
  if (kind_ == 'l') collect(label, LAname, name, false);
  spans.push_back({label, doomed.size()});
  if (e->Test()) return;
  size_t at = 0;
  for (auto& s : spans) {
    for (; at < s.second && !e->Test(); at++) s.first->Delete(doomed[at], e);
  }
  // The domain row goes last, after all of its dependent rows.
  d.Delete(e);
  if (e->Test()) return;
  ls.Release(e);
  if (e->Test()) return;
  msg->Set(MsgDm::DomainDeleted) << TypeWord() << name;
}

void DmDomainMgr::List(const StrPtr& owner, int max, const std::function<void(Error&)>& out,
                       Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<Error> lines;
  DmScan(domain, nullptr,
         [&](DmRow& d) {
           // Rows of the other kinds are skipped, but the scan goes on past them.
           if (d.Int(DOtype) != kind_) return true;
           if (!owner.IsEmpty() && d.Str(DOowner).Compare(owner) != 0) return true;
           Error line;
           StrBuf date = DmFormatDate(d.Int(DOupdate));
           // Only the first 10 characters of the formatted date are kept.
           date.SetLength(10);
           if (kind_ == 'c')
             line.Set(MsgDm::DomainListClient) << d.Str(DOname) << date << d.Str(DOmount)
                                               << DmFirstLine(d.Str(DOdesc));
           else
             line.Set(MsgDm::DomainListOther) << TypeWord() << d.Str(DOname) << date
                                              << DmFirstLine(d.Str(DOdesc));
           lines.push_back(line);
           // Returning false ends the scan once max lines are gathered. A max of 0 or less means
           // there is no limit.
           return max <= 0 || (int)lines.size() < max;
         },
         e);
  // The locks are released before any line is handed to out, so the callback runs with no tables
  // held.
  ls.Release(e);
  for (Error& l : lines) out(l);
}
