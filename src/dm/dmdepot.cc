/*
 * Reads, writes, deletes and lists depot forms. Each depot lives in two rows under the same name:
 * db.depot holds its type, its extra field (a remote depot's address or a spec depot's suffix) and
 * its map, and db.domain holds a row of type 'd' with owner, description and dates. Output fills a
 * form from both rows or, for a new name, from defaults and presets. Input validates the form and
 * writes both rows. Delete refuses while revisions or locks sit under the depot's path. List
 * gathers its lines under the lock and emits them after releasing it.
 */
#include "dm/dmdepot.h"

#include "dm/msgdm.h"
#include "map/maptable.h"
#include "policy/identifier.h"

namespace {

// True when s begins with prefix; a string shorter than prefix never matches.
bool HasPrefix(const StrPtr& s, const StrPtr& prefix) {
  return s.Length() >= prefix.Length() && s.ComparePrefix(prefix, prefix.Length()) == 0;
}

// Maps a type name to its index in TypeName's table (0 local, 1 remote, 2 spec), or -1 for any
// other text, which Input reports as a bad type.
int TypeCode(const StrPtr& t) {
  for (int i = 0; i < 3; i++)
    if (t == DepotMgr::TypeName(i)) return i;
  return -1;
}

}  // namespace

// Out-of-range codes print as "local", so an unexpected DPtype still shows a type.
const char* DepotMgr::TypeName(int t) {
  static const char* const names[] = {"local", "remote", "spec"};
  return t >= 0 && t < 3 ? names[t] : "local";
}

void DepotMgr::Output(const StrPtr& nameIn, bool, StrDict* form, Error* e) {
  StrBuf name(nameIn);
  // The name is validated before any table is locked; a bad name returns with e set and the form
  // untouched.
  CheckIdentifier(&name, IdentDepot, e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  // Both requests are made before Acquire, so the two tables are locked together; a request error
  // skips Acquire.
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow p(depot), d(domain);
  p.Set("DPname", name);
  d.Set("DOname", name);
  bool exists = p.Get(e) == 1;
  // A domain row of another kind under the same name is ignored, so a client's or label's owner
  // and description never show on the depot form.
  bool hasDomain = d.Get(e) == 1 && d.I("DOtype") == 'd';
  if (e->Test()) return;
  form->SetVar("Depot", name);
  // Owner, Date and Description come only from the depot's domain row, and Address or Suffix only
  // for the type that uses DPextra.
  if (exists) {
    if (hasDomain) {
      if (!d.S("DOowner").IsEmpty()) form->SetVar("Owner", d.S("DOowner"));
      form->SetVar("Date", DmFormatDate(d.I("DOupdate")));
      if (!d.S("DOdesc").IsEmpty()) form->SetVar("Description", d.S("DOdesc"));
    }
    int type = (int)p.I("DPtype");
    form->SetVar("Type", TypeName(type));
    if (type == kRemote && !p.S("DPextra").IsEmpty()) form->SetVar("Address", p.S("DPextra"));
    if (type == kSpec && !p.S("DPextra").IsEmpty()) form->SetVar("Suffix", p.S("DPextra"));
    form->SetVar("Map", p.S("DPmap"));
    return;
  }
  // A new depot gets defaults: the caller as owner, a description naming him, type local and a map
  // of the name's own tree (depot "proj" maps "proj/..."). Presets are applied after these.
  form->SetVar("Owner", ctx_->user);
  StrBuf desc, map;
  desc << "Created by " << ctx_->user << ".\n";
  map << name << "/...";
  form->SetVar("Description", desc);
  form->SetVar("Type", "local");
  form->SetVar("Map", map);
  ApplyPresets(form, e);
}

void DepotMgr::Input(StrDict* form, Error* msg, Error* e) {
  // Each check pins its error to the field at fault with AtLine, in the order Depot, Type, Map,
  // all before any lock is taken.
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
  StrBuf extra;
  if (type == kRemote) extra = Field(form, "Address");
  // A spec depot with a blank Suffix gets the default one; for a local depot extra stays empty.
  if (type == kSpec) {
    extra = Field(form, "Suffix");
    if (extra.IsEmpty()) extra = ".kxs";
  }

  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_WRITE, e);
  DbTable* domain = ls.Request("db.domain", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  // At most one spec depot may exist: the scan stops at the first spec depot with another name and
  // the save is refused naming it. Re-saving the same spec depot passes.
  if (type == kSpec) {
    StrBuf other;
    DmScan(depot, nullptr,
           [&](DbRecord& r) {
             DmRow p(depot);
             p.r.CopyFrom(r);
             if (p.I("DPtype") == kSpec && p.S("DPname").Compare(name) != 0) other = p.S("DPname");
             return other.IsEmpty();
           },
           e);
    if (!other.IsEmpty()) {
      e->Set(MsgDm::OneSpecDepot) << other;
      return AtLine("Type", -1, e);
    }
  }
  DmRow oldP(depot), oldD(domain);
  oldP.Set("DPname", name);
  oldD.Set("DOname", name);
  // The old rows are read to keep the domain's dates and to detect a form that changes nothing.
  bool exists = oldP.Get(e) == 1;
  bool hasDomain = oldD.Get(e) == 1;
  if (e->Test()) return;
  // A name already held by a client, label or branch cannot become a depot.
  if (hasDomain && oldD.I("DOtype") != 'd') {
    e->Set(MsgDm::DomainIsOtherType) << name << StrRef("client, label or branch") << StrRef("depot");
    return;
  }
  DmRow p(depot), d(domain);
  p.Set("DPname", name);
  p.SetI("DPtype", type);
  p.Set("DPextra", extra);
  p.Set("DPmap", map);
  d.Set("DOname", name);
  d.SetI("DOtype", 'd');
  d.Set("DOowner", Field(form, "Owner"));
  d.Set("DOdesc", Field(form, "Description"));
  d.Set("DOmount", map);
  d.Set("DOextra", extra);
  // The old dates are carried over first so that an unchanged form compares equal to the stored
  // rows; DOupdate becomes now only once a write is certain.
  d.SetI("DOupdate", hasDomain ? oldD.I("DOupdate") : ctx_->Now());
  d.SetI("DOaccess", hasDomain ? oldD.I("DOaccess") : ctx_->Now());
  // Nothing is written when both rows exist and match the new ones field for field; msg then
  // reports the depot unchanged.
  if (exists && hasDomain && p.r.Equals(oldP.r) && d.r.Equals(oldD.r)) {
    msg->Set(MsgDm::DepotNotChanged) << name;
    return;
  }
  d.SetI("DOupdate", ctx_->Now());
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
  // db.rev and db.locks are only read, to prove the depot empty.
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow p(depot);
  p.Set("DPname", name);
  if (p.Get(e) != 1) {
    if (!e->Test()) e->Set(MsgDm::DepotMissing) << name;
    return;
  }
  StrBuf prefix;
  prefix << "//" << name << "/";
  // Positions a scan at the lowest key beginning with "//name/" and looks at the first row alone:
  // for depot "proj" a first row "//proj/a.c" means the depot is in use, while "//projx/a" does
  // not.
  auto anyUnder = [&](DbTable* t) {
    DmRow start(t);
    DmLowest(t, &start.r);
    start.r.SetStr(0, prefix);
    bool found = false;
    DmScan(t, &start.r,
           [&](DbRecord& r) {
             found = HasPrefix(r.Str(0), prefix);
             return false;
           },
           e);
    return found;
  };
  if (anyUnder(rev) || anyUnder(locks)) {
    e->Set(MsgDm::DepotNotEmpty) << name;
    return;
  }
  // A scan error leaves found false, so it is caught here before anything is deleted.
  if (e->Test()) return;
  p.Delete(e);
  DmRow d(domain);
  d.Set("DOname", name);
  // The domain row is removed only when it is the depot's own ('d').
  if (d.Get(e) == 1 && d.I("DOtype") == 'd') d.Delete(e);
  if (!e->Test()) msg->Set(MsgDm::DepotDeleted) << name;
}

// Lines are built while the tables are locked and handed to out only after Release, so the output
// callback runs with no tables held.
void DepotMgr::List(const std::function<void(Error&)>& out, Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  DbTable* domain = ls.Request("db.domain", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<Error> lines;
  DmScan(depot, nullptr,
         [&](DbRecord& r) {
           DmRow p(depot), d(domain);
           p.r.CopyFrom(r);
           d.Set("DOname", p.S("DPname"));
           bool hasDomain = d.Get(e) == 1 && d.I("DOtype") == 'd';
           StrBuf date = DmFormatDate(hasDomain ? d.I("DOupdate") : 0);
           // The date is cut to its first ten characters; a depot with no domain row shows the
           // date of time 0.
           date.SetLength(10);
           Error line;
           line.Set(MsgDm::DepotList) << p.S("DPname") << date << TypeName((int)p.I("DPtype"))
                                      << p.S("DPmap") << DmFirstLine(d.S("DOdesc"));
           lines.push_back(line);
           return true;
         },
         e);
  ls.Release(e);
  for (Error& l : lines) out(l);
}
