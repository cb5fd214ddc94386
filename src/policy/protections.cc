/*
 * Reads the protections table and decides which rights a user at an address holds and over which
 * paths. Load or Set stores the lines with the user's groups and runs Select, which keeps pointers
 * to the lines that apply. Rights then builds the access and list maps for the bits a command asks
 * for, and Has tells whether each bit is granted by some line. The mode table maps names such as
 * "write" to their bit sets and back.
 */
#include "policy/protections.h"

#include "db/dbfield.h"
#include "db/dbtable.h"
#include "map/msgmap.h"
#include "policy/msgpolicy.h"

const std::vector<PolicyMode>& PolicyModes() {
  // Each named mode is a set of single bits. "write" 0x1F is list, read, branch, open and write
  // together, "admin" 0xBF is every bit but super, and each "=" name stands for one bit. All
  // twelve values differ, so PolicyModeName finds at most one name.
  static const std::vector<PolicyMode> modes = {
      {"none", 0x00},   {"list", 0x01},    {"read", 0x07},     {"write", 0x1F},
      {"admin", 0xBF},  {"super", 0xFF},   {"review", 0x27},   {"open", 0x0F},
      {"=read", 0x02},  {"=branch", 0x04}, {"=write", 0x10},   {"=open", 0x08},
  };
  return modes;
}

int PolicyModeBits(const StrPtr& name) {
  for (const PolicyMode& m : PolicyModes())
    if (name == m.name) return m.bits;
  // -1 marks an unknown name, kept apart from 0 for "none".
  return -1;
}

const char* PolicyModeName(int bits) {
  for (const PolicyMode& m : PolicyModes())
    if (m.bits == bits) return m.name;
  // A bit set that no mode names, such as 0x03, gives nullptr.
  return nullptr;
}

std::vector<PolicyLine> PolicyProtections::ReadLines(DbEnv* env, Error* e) {
  std::vector<PolicyLine> lines;
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.protect", DB_READ, e);
  if (!t || e->Test() || !ls.Acquire(e)) return lines;
  const DbRecordDesc& d = t->Desc();
  DbCursor c(t);
  DbRecord r(&d);
  while (c.Next(&r, e)) {
    PolicyLine l;
    l.group = r.Int(PRgroup) != 0;
    l.user.Set(r.Str(PRuser));
    l.host.Set(r.Str(PRhost));
    // Only the low eight bits are kept, the ones PolicyModes uses; any map flag other than
    // MapExclude reads as an include.
    l.perm = (int)r.Int(PRperm) & 0xFF;
    l.flag = r.Int(PRmapflag) == MapExclude ? MapExclude : MapInclude;
    l.path.Set(r.Str(PRdfile));
    lines.push_back(std::move(l));
  }
  ls.Release(e);
  return lines;
}

namespace {

bool HasWild(const StrPtr& p) {
  for (int i = 0; i < p.Length(); i++)
    if (p[i] == '*' || p[i] == '%' || (p[i] == '.' && i + 2 < p.Length() && p[i + 1] == '.' && p[i + 2] == '.'))
      return true;
  return false;
}

// The single-pattern match, with the common patterns ("*" and names
// without wildcards) decided without compiling the pattern.
bool MatchName(const StrPtr& pattern, const StrPtr& name) {
  if (pattern == "*") {
    // A bare "*" matches any name with no slash, so it covers every user or host name but never a
    // path.
    for (int i = 0; i < name.Length(); i++)
      if (name[i] == '/') return false;
    return true;
  }
  if (!HasWild(pattern)) return pattern == name;
  return MapTable::Match(pattern, name);
}

}  // namespace

bool PolicyProtections::Applies(const PolicyLine& l, const StrPtr& user,
                                const PolicyGroupSet& groups, const StrPtr& address) {
  if (!MatchName(l.host, address)) return false;
  if (!l.group) return MatchName(l.user, user);
  // A group name without wildcards is found by binary search in the sorted set; a pattern has to
  // be tried against each group.
  if (!HasWild(l.user)) return groups.Has(l.user);
  for (const StrBuf& g : groups.groups)
    if (MatchName(l.user, g)) return true;
  return false;
}

void PolicyProtections::Load(DbEnv* env, const StrPtr& user, const StrPtr& address, Error* e) {
  std::vector<PolicyLine> lines = ReadLines(env, e);
  if (e->Test()) return;
  PolicyGroupSet groups;
  // Groups are read only when some line could use them; with no lines, every right is granted
  // anyway.
  if (!lines.empty()) groups = PolicyGroupsOf(env, user, e);
  if (e->Test()) return;
  Set(std::move(lines), std::move(groups), user, address);
}

void PolicyProtections::Set(std::vector<PolicyLine> lines, PolicyGroupSet groups,
                            const StrPtr& user, const StrPtr& address) {
  lines_ = std::move(lines);
  groups_ = std::move(groups);
  user_.Set(user);
  address_.Set(address);
  // Select stores pointers into lines_, so it has to run after lines_ holds its final value and
  // again whenever lines_ is replaced.
  Select();
  loaded_ = true;
}

void PolicyProtections::Select() {
  applicable_.clear();
  for (const PolicyLine& l : lines_)
    if (Applies(l, user_, groups_, address_)) applicable_.push_back(&l);
}

bool PolicyProtections::Rights(int bits, PolicyMaps* maps, Error* e) const {
  maps->access.Clear();
  maps->list.Clear();
  maps->all = false;
  maps->access.SetEmptyReason(&MsgPolicy::NoPermissionFiles);
  maps->list.SetEmptyReason(&MsgMap::ProtectedNamespace);
  auto everything = [&] {
    maps->access.Insert(StrRef("//..."));
    maps->list.Insert(StrRef("//..."));
    maps->all = true;
    return true;
  };
  // No lines at all grants every path. Lines of which none apply refuse the user outright.
  if (lines_.empty()) return everything();
  if (applicable_.empty()) {
    e->Set(MsgPolicy::NotEnabled) << user_;
    return false;
  }
  // For where, an applicable line only has to include rather than exclude, whatever its bits.
  if (bits == PR_WHERE) {
    for (const PolicyLine* l : applicable_)
      if (l->flag != MapExclude) return everything();
    e->Set(MsgPolicy::NoPermission);
    return false;
  }
  bool granted = false;
  for (const PolicyLine* l : applicable_) {
    if (l->perm & PR_LIST) maps->list.Insert(l->path, l->flag);
    bool ex = l->flag == MapExclude;
    // An exclusion line carrying list removes its path from access whatever bits are asked, so a
    // list exclusion on //secret/... hides those files from read as well. Only an including line
    // sets granted.
    if ((l->perm & bits) || (ex && (l->perm & PR_LIST))) {
      maps->access.Insert(l->path, l->flag);
      if (!ex) granted = true;
    }
  }
  if (!granted) {
    e->Set(MsgPolicy::NoPermission);
    return false;
  }
  return true;
}

bool PolicyProtections::Has(int bits) const {
  if (lines_.empty()) return true;
  // Each asked bit from 0x01 to 0x80 needs its own including line, not necessarily the same one:
  // Has(0x11) holds with one line granting list and another granting write. Bits above 0x80 are
  // not tested.
  for (int b = 1; b <= 0x80; b <<= 1) {
    if (!(bits & b)) continue;
    bool found = false;
    for (const PolicyLine* l : applicable_)
      if (l->flag != MapExclude && (l->perm & b)) found = true;
    if (!found) return false;
  }
  return true;
}
