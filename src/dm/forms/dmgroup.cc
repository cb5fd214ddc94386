/*
 * Stores and reads groups in db.group, where a group exists only as its member rows, each
 * repeating the group's four limits. Output gathers every row of the named group into the Users
 * and Subgroups list fields and the limits, falling back to presets when no row matches. Input
 * validates the whole form before locking, then deletes every old row of the group and writes one
 * row per member. Delete removes all of a group's rows. List reports distinct group names,
 * optionally only those containing one member. Each operation takes its own lock set on db.group.
 */
#include "dm/forms/dmgroup.h"

#include <algorithm>

#include "dm/msgdm.h"
#include "policy/identifier.h"

namespace {

// Pairs a form tag with its db.group column. The order of kLimits fixes the order of every
// four-element limits array in this file.
struct Limit {
  const char* tag;
  const DbFieldRef& field;
};
const Limit kLimits[] = {{"MaxResults", GRmaxr},
                         {"MaxScanRows", GRmaxs},
                         {"MaxLockTime", GRmaxl},
                         {"Timeout", GRtimeout}};

// A limit of the form: "unlimited" (or no value) is stored as 0; anything
// else must be a decimal number of at least 1, so that 0 is only ever
// entered as "unlimited".
bool ParseLimit(const StrPtr& text, int* out, Error* e) {
  if (text.IsEmpty() || text == "unlimited") {
    *out = 0;
    return true;
  }
  long long v = 0;
  // A value has at most ten digits, so v cannot overflow long long before the range check. For
  // example, "4294967296" is caught by the upper bound and "12345678901" by the length. "-5" fails
  // as a non-digit, and "0" fails the lower bound.
  bool ok = text.Length() <= 10;
  for (int i = 0; ok && i < text.Length(); i++) {
    ok = text[i] >= '0' && text[i] <= '9';
    v = v * 10 + (text[i] - '0');
  }
  if (!ok || v < 1 || v > 0x7fffffff) {
    e->Set(MsgDm::BadLimit) << text;
    return false;
  }
  *out = (int)v;
  return true;
}

// One parsed Users or Subgroups entry; sub becomes GRissub.
struct Member {
  StrBuf name;
  bool sub;
};

}  // namespace

void GroupMgr::Output(const StrPtr& nameIn, bool, StrDict* form, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentFormName, e);
  GetSpec(e);  // read before this lock set; a new group takes its presets
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* group = ls.Request("db.group", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  form->SetVar("Group", name);
  bool exists = false;
  int limits[4] = {0, 0, 0, 0};
  int users = 0, subs = 0;
  // This is a full scan with no start key, matching rows on GRgroup. Each matching row overwrites
  // limits, so the last row seen supplies the values shown. Users and Subgroups are indexed
  // separately, each counting from 0.
  DmScan(group, nullptr,
         [&](DmRow& g) {
           if (g.Str(GRgroup).Compare(name) != 0) return true;
           exists = true;
           for (int i = 0; i < 4; i++) limits[i] = (int)g.Int(kLimits[i].field);
           if (g.Int(GRissub))
             form->SetVar("Subgroups", subs++, g.Str(GRuser));
           else
             form->SetVar("Users", users++, g.Str(GRuser));
           return true;
         },
         e);
  // 0 is "unlimited"; so is -1, which rows written by older builds hold.
  for (int i = 0; i < 4; i++) {
    if (limits[i] > 0)
      form->SetVar(kLimits[i].tag, (long long)limits[i]);
    else
      form->SetVar(kLimits[i].tag, "unlimited");
  }
  // Presets apply only when no row matched, which includes a group whose members were all removed.
  if (!exists && !e->Test()) ApplyPresets(form, e);
}

void GroupMgr::Input(StrDict* form, Error* msg, Error* e) {
  StrBuf name = Field(form, "Group");
  CheckIdentifier(&name, IdentFormName, e);
  // An index of -1 attaches the error to the field itself rather than to a list line.
  if (e->Test()) return AtLine("Group", -1, e);
  int limits[4];
  for (int i = 0; i < 4; i++)
    if (!ParseLimit(Field(form, kLimits[i].tag), &limits[i], e))
      return AtLine(kLimits[i].tag, -1, e);
  std::vector<Member> members;
  for (const char* tag : {"Users", "Subgroups"}) {
    int x = 0;
    for (StrBuf& m : ListField(form, tag)) {
      CheckIdentifier(&m, IdentFormName, e);
      if (e->Test()) return AtLine(tag, x, e);
      x++;
      // tag[0] == 'S' tells "Subgroups" from "Users".
      members.push_back({m, tag[0] == 'S'});
    }
  }
  // A group is kept as one row per member, each carrying the limits: with
  // no member there is nowhere to keep limits, so such a form is refused
  // rather than reported saved and lost.
  if (members.empty()) {
    for (int i = 0; i < 4; i++) {
      if (limits[i]) {
        e->Set(MsgDm::GroupLimitsNoMembers) << name;
        return;
      }
    }
  }

  // A memberless form whose limits are all unlimited gets this far and deletes every existing row,
  // which removes the group.
  DbLockSet ls(ctx_->env);
  DbTable* group = ls.Request("db.group", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  // Matching rows are collected during the scan and deleted only after it ends.
  std::vector<DbRecord> old;
  DmScan(group, nullptr,
         [&](DmRow& r) {
           if (r.Str(GRgroup).Compare(name) == 0) old.push_back(r.r);
           return true;
         },
         e);
  // Once e is set, each remaining delete and put is skipped.
  for (DbRecord& r : old)
    if (!e->Test()) group->Delete(r, e);
  for (Member& m : members) {
    if (e->Test()) break;
    DmRow g(group);
    g.SetStr(GRuser, m.name);
    g.SetStr(GRgroup, name);
    g.SetInt(GRissub, m.sub ? 1 : 0);
    // Every member row receives the same four limits.
    for (int i = 0; i < 4; i++) g.SetInt(kLimits[i].field, limits[i]);
    g.Put(e);
  }
  if (!e->Test()) msg->Set(MsgDm::GroupUpdated) << name;
}

void GroupMgr::Delete(const StrPtr& nameIn, Error* msg, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentFormName, e);
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* group = ls.Request("db.group", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<DbRecord> old;
  DmScan(group, nullptr,
         [&](DmRow& r) {
           if (r.Str(GRgroup).Compare(name) == 0) old.push_back(r.r);
           return true;
         },
         e);
  // An error from the scan takes precedence over NoSuchGroup.
  if (old.empty() && !e->Test()) {
    e->Set(MsgDm::NoSuchGroup) << name;
    return;
  }
  for (DbRecord& r : old)
    if (!e->Test()) group->Delete(r, e);
  if (!e->Test()) msg->Set(MsgDm::GroupDeleted) << name;
}

void GroupMgr::List(const StrPtr& member, int max, const std::function<void(Error&)>& out,
                    Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* group = ls.Request("db.group", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<StrBuf> names;
  DmScan(group, nullptr,
         [&](DmRow& r) {
           // An empty member lists every group. Otherwise only groups holding a row for that user
           // or subgroup name are listed.
           if (member.IsEmpty() || r.Str(GRuser).Compare(member) == 0) names.emplace_back(r.Str(GRgroup));
           return true;
         },
         e);
  // The lock is released before sorting, so out runs without db.group held.
  ls.Release(e);
  std::sort(names.begin(), names.end(), [](const StrBuf& a, const StrBuf& b) { return a.Compare(b) < 0; });
  // The scan yields one name per member row, so duplicates are removed after sorting. A group with
  // three members appears once.
  names.erase(std::unique(names.begin(), names.end(),
                          [](const StrBuf& a, const StrBuf& b) { return a.Compare(b) == 0; }),
              names.end());
  int n = 0;
  for (StrBuf& g : names) {
    // A max of 0 or less means no cap. With max 2 and names a, b, c, only a and b are sent.
    if (max > 0 && n++ >= max) break;
    Error line;
    line.Set(MsgDm::GroupList) << g;
    out(line);
  }
}
