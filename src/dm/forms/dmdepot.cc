/*
 * Reads, writes, deletes and lists depots, each kept as a db.depot row (type, extra, map) beside a
 * db.domain row of type 'd' that holds owner, description and dates. Output fills a form from both
 * rows, or from defaults when the name is unknown. Input checks the type and Map, then writes both
 * rows unless nothing would change. Delete refuses while db.rev or db.locks has anything under
 * "//name/". Absolute Map locations are refused unless AllowAbsoluteMaps(true) has set a
 * process-wide flag.
 */
#include "dm/forms/dmdepot.h"

#include "dm/msgdm.h"
#include "map/maptable.h"
#include "policy/identifier.h"
#include "support/plainpath.h"

namespace {

// Returns the index whose TypeName matches exactly, or -1; the bound 3 must match the size of
// TypeName's table.
int TypeCode(const StrPtr& t) {
  for (int i = 0; i < 3; i++)
    if (t == DepotMgr::TypeName(i)) return i;
  return -1;
}

}  // namespace

const char* DepotMgr::TypeName(int t) {
  static const char* const names[] = {"local", "remote", "spec"};
  // An out-of-range code reads as "local", so a stored row with an unknown type is shown and
  // listed as a local depot.
  return t >= 0 && t < 3 ? names[t] : "local";
}

void DepotMgr::Output(const StrPtr& nameIn, bool, StrDict* form, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentDepot, e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow p(depot), d(domain);
  p.SetStr(DPname, name);
  d.SetStr(DOname, name);
  bool exists = p.Get(e) == 1;
  // A db.domain row of another type with this name is ignored here; only a 'd' row supplies Owner,
  // Date and Description.
  bool hasDomain = d.Get(e) == 1 && d.Int(DOtype) == 'd';
  if (e->Test()) return;
  form->SetVar("Depot", name);
  if (exists) {
    if (hasDomain) {
      if (!d.Str(DOowner).IsEmpty()) form->SetVar("Owner", d.Str(DOowner));
      form->SetVar("Date", DmFormatDate(d.Int(DOupdate)));
      if (!d.Str(DOdesc).IsEmpty()) form->SetVar("Description", d.Str(DOdesc));
    }
    int type = (int)p.Int(DPtype);
    form->SetVar("Type", TypeName(type));
    // DPextra holds the Address for a remote depot and the Suffix for a spec depot; other types
    // show neither.
    if (type == kRemote && !p.Str(DPextra).IsEmpty()) form->SetVar("Address", p.Str(DPextra));
    if (type == kSpec && !p.Str(DPextra).IsEmpty()) form->SetVar("Suffix", p.Str(DPextra));
    form->SetVar("Map", p.Str(DPmap));
    return;
  }
  // Defaults for a new name: "foo" gets Map "foo/..." and a "Created by" description; presets
  // applied last may replace them.
  form->SetVar("Owner", ctx_->user);
  StrBuf desc, map;
  desc << "Created by " << ctx_->user << ".\n";
  map << name << "/...";
  form->SetVar("Description", desc);
  form->SetVar("Type", "local");
  form->SetVar("Map", map);
  ApplyPresets(form, e);
}

namespace {
bool g_absoluteMaps = false;
}  // namespace

void DepotMgr::AllowAbsoluteMaps(bool allow) { g_absoluteMaps = allow; }

bool DepotMgr::MapLocationAllowed(const StrPtr& map) {
  const char* p = map.Text();
  int n = map.Length();
  // A leading '/' or '\\', or ':' as the second character (as in "C:x"), counts as absolute.
  if (n > 0 && (p[0] == '/' || p[0] == '\\' || (n > 1 && p[1] == ':')) && !g_absoluteMaps)
    return false;
  // A Map is a pattern ("depot/..."): empty and "." components stay as
  // they always were; ".." never passes, with either separator.
  PlainPathRules rules;
  rules.backslash = true;
  rules.emptyAndDot = true;
  return PlainPathComponents(map, rules);
}

bool DepotMgr::RemoteMapAllowed(const StrPtr& map) {
  const char* p = map.Text();
  int n = map.Length();
  // Exactly two leading slashes: "//depot/..." passes, while "/x", "///x" and "//" fail; the rest
  // is checked with only '/' as separator.
  if (n < 3 || p[0] != '/' || p[1] != '/' || p[2] == '/') return false;
  PlainPathRules rules;
  rules.emptyAndDot = true;
  return PlainPathComponents(StrRef(p + 2, n - 2), rules);
}

void DepotMgr::Input(StrDict* form, Error* msg, Error* e) {
  StrBuf name = Field(form, "Depot");
  CheckIdentifier(&name, IdentDepot, e);
  if (e->Test()) return AtLine("Depot", -1, e);
  StrBuf typeText = Field(form, "Type");
  int type = TypeCode(typeText);
  if (type < 0) {
    e->Set(MsgDm::BadDepotType) << typeText;
    return AtLine("Type", -1, e);
  }
  StrBuf map = Field(form, "Map");
  if (!MapTable::IsTrailingDotsOnly(map)) {
    e->Set(MsgDm::MapTrailingDots) << map;
    return AtLine("Map", -1, e);
  }
  // A remote depot's Map names a path of the other server, never a place
  // on this one; every other Map is an archive location under the root.
  if (type == kRemote ? !RemoteMapAllowed(map) : !MapLocationAllowed(map)) {
    e->Set(type == kRemote ? MsgDm::RemoteMapNotDepotPath : MsgDm::MapOutsideRoot) << map;
    return AtLine("Map", -1, e);
  }
  StrBuf extra;
  if (type == kRemote) extra = Field(form, "Address");
  if (type == kSpec) {
    extra = Field(form, "Suffix");
    // A spec depot saved without a Suffix stores ".kxs".
    if (extra.IsEmpty()) extra = ".kxs";
  }

  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_WRITE, e);
  DbTable* domain = ls.Request("db.domain", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  if (type == kSpec) {
    StrBuf other;
    // The scan stops at the first other spec depot found; the depot being saved does not count, so
    // re-saving the one spec depot passes.
    DmScan(depot, nullptr,
           [&](DmRow& p) {
             if (p.Int(DPtype) == kSpec && p.Str(DPname).Compare(name) != 0) other = p.Str(DPname);
             return other.IsEmpty();
           },
           e);
    if (!other.IsEmpty()) {
      e->Set(MsgDm::OneSpecDepot) << other;
      return AtLine("Type", -1, e);
    }
  }
  DmRow oldP(depot), oldD(domain);
  oldP.SetStr(DPname, name);
  oldD.SetStr(DOname, name);
  bool exists = oldP.Get(e) == 1;
  bool hasDomain = oldD.Get(e) == 1;
  if (e->Test()) return;
  // Depot names share db.domain with clients, labels and branches, so a non-'d' row of this name
  // blocks the save.
  if (hasDomain && oldD.Int(DOtype) != 'd') {
    e->Set(MsgDm::DomainIsOtherType) << name << StrRef("client, label or branch") << StrRef("depot");
    return;
  }
  DmRow p(depot), d(domain);
  p.SetStr(DPname, name);
  p.SetInt(DPtype, type);
  p.SetStr(DPextra, extra);
  p.SetStr(DPmap, map);
  d.SetStr(DOname, name);
  d.SetInt(DOtype, 'd');
  d.SetStr(DOowner, Field(form, "Owner"));
  d.SetStr(DOdesc, Field(form, "Description"));
  d.SetStr(DOmount, map);
  d.SetStr(DOextra, extra);
  // Old dates are kept so that an unchanged form compares equal below; DOupdate is set to now only
  // once a write is certain.
  d.SetInt(DOupdate, hasDomain ? oldD.Int(DOupdate) : ctx_->Now());
  d.SetInt(DOaccess, hasDomain ? oldD.Int(DOaccess) : ctx_->Now());
  // Both rows must exist for the no-change answer, so a depot lacking its domain row is written
  // again.
  if (exists && hasDomain && p.r.Equals(oldP.r) && d.r.Equals(oldD.r)) {
    msg->Set(MsgDm::DepotNotChanged) << name;
    return;
  }
  d.SetInt(DOupdate, ctx_->Now());
  p.Put(e);
  d.Put(e);
  if (!e->Test()) msg->Set(MsgDm::DepotSaved) << name;
}

void DepotMgr::Delete(const StrPtr& nameIn, Error* msg, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentDepot, e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_WRITE, e);
  DbTable* domain = ls.Request("db.domain", DB_WRITE, e);
  DbTable* locks = ls.Request("db.locks", DB_READ, e);
  DbTable* rev = ls.Request("db.rev", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow p(depot);
  p.SetStr(DPname, name);
  if (p.Get(e) != 1) {
    if (!e->Test()) e->Set(MsgDm::DepotMissing) << name;
    return;
  }
  StrBuf prefix;
  prefix << "//" << name << "/";
  // For name "foo" the prefix is "//foo/", so any revision under it keeps the depot.
  if (DmAnyUnder(rev, REdfile, prefix, e)) {
    e->Set(MsgDm::DepotNotEmpty) << name;
    return;
  }
  // Open locks are checked only when the revision check left no error.
  if (!e->Test() && DmAnyUnder(locks, LOdfile, prefix, e)) {
    e->Set(MsgDm::DepotHasOpened) << name;
    return;
  }
  if (e->Test()) return;
  p.Delete(e);
  DmRow d(domain);
  d.SetStr(DOname, name);
  // Only a 'd' domain row is removed; one of another type with this name stays.
  if (d.Get(e) == 1 && d.Int(DOtype) == 'd') d.Delete(e);
  if (!e->Test()) msg->Set(MsgDm::DepotDeleted) << name;
}

void DepotMgr::List(const std::function<void(Error&)>& out, Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<Error> lines;
  DmScan(depot, nullptr,
         [&](DmRow& p) {
           DmRow d(domain);
           d.SetStr(DOname, p.Str(DPname));
           bool hasDomain = d.Get(e) == 1 && d.Int(DOtype) == 'd';
           // A depot without a 'd' domain row shows the date formatted from 0.
           StrBuf date = DmFormatDate(hasDomain ? d.Int(DOupdate) : 0);
           date.SetLength(10);
           Error line;
           line.Set(MsgDm::DepotList) << p.Str(DPname) << date << TypeName((int)p.Int(DPtype))
                                      << p.Str(DPmap) << DmFirstLine(d.Str(DOdesc));
           lines.push_back(line);
           return true;
         },
         e);
  // Locks are released before any line reaches the callback, which is why the lines are gathered
  // first.
  ls.Release(e);
  for (Error& l : lines) out(l);
}
