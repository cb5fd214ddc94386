/*
 * Works out a user's groups and the limits they give from the db.group table. PolicyReadGroups
 * copies every row under a read lock, and PolicyGroupsFrom walks those rows from the user's plain
 * memberships up through each group that lists a found group as a subgroup. PolicyGroupsOf chains
 * the two. The result keeps the group names sorted, so Has can binary-search them, together with
 * the highest value of each of the four limits.
 */
#include "policy/groups.h"

#include <algorithm>
#include <map>
#include <string>

#include "db/dbfield.h"
#include "db/dbtable.h"

bool PolicyGroupSet::Has(const StrPtr& group) const {
  // Binary search is valid because PolicyGroupsFrom fills groups from a std::map, so the names
  // arrive in ascending order with no repeats.
  auto it = std::lower_bound(groups.begin(), groups.end(), group,
                             [](const StrBuf& a, const StrPtr& b) { return a.View() < b.View(); });
  return it != groups.end() && *it == group;
}

std::vector<PolicyGroupRow> PolicyReadGroups(DbEnv* env, Error* e) {
  std::vector<PolicyGroupRow> rows;
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.group", DB_READ, e);
  // On a failed request or lock the empty vector is returned and the cause is left in e.
  if (!t || e->Test() || !ls.Acquire(e)) return rows;
  const DbRecordDesc& d = t->Desc();
  const DbFieldRef* fLim[4] = {&GRmaxr, &GRmaxs, &GRmaxl, &GRtimeout};
  DbCursor c(t);
  DbRecord r(&d);
  while (c.Next(&r, e)) {
    PolicyGroupRow row;
    row.member.Set(r.Str(GRuser));
    row.group.Set(r.Str(GRgroup));
    row.sub = r.Int(GRissub) != 0;
    for (int i = 0; i < 4; i++) row.limits[i] = (int)r.Int(*fLim[i]);
    rows.push_back(std::move(row));
  }
  ls.Release(e);
  return rows;
}

PolicyGroupSet PolicyGroupsFrom(const std::vector<PolicyGroupRow>& rows, const StrPtr& user) {
  PolicyGroupSet out;
  // Members to the rows naming them.
  std::multimap<std::string, const PolicyGroupRow*> byMember;
  for (const PolicyGroupRow& r : rows)
    byMember.emplace(std::string(r.member.Text(), (size_t)r.member.Length()), &r);
  std::map<std::string, const PolicyGroupRow*> found;  // group -> one of its rows
  std::vector<std::string> todo;
  auto range = byMember.equal_range(std::string(user.Text(), (size_t)user.Length()));
  for (auto it = range.first; it != range.second; ++it) {
    // Rows that name the user as a subgroup are skipped: the user's own memberships are only the
    // plain rows.
    if (it->second->sub) continue;
    std::string g(it->second->group.Text(), (size_t)it->second->group.Length());
    // emplace fails for a group already found, so each group is queued once and a cycle such as A
    // in B, B in A ends.
    if (found.emplace(g, it->second).second) todo.push_back(g);
  }
  while (!todo.empty()) {
    std::string g = todo.back();
    todo.pop_back();
    auto r2 = byMember.equal_range(g);
    for (auto it = r2.first; it != r2.second; ++it) {
      if (!it->second->sub) continue;
      std::string outer(it->second->group.Text(), (size_t)it->second->group.Length());
      if (found.emplace(outer, it->second).second) todo.push_back(outer);
    }
  }
  // Each limit starts from the first group's value and only rises. For example, maxResults of 5000
  // in one group and -1 in another gives 5000, while -1 alone gives 0, no limit.
  int best[4] = {0, 0, 0, 0};
  bool any = false;
  for (auto& [name, row] : found) {
    out.groups.emplace_back(StrRef(name.c_str(), (int)name.size()));
    // Every row of a group repeats the group's limits.
    for (int i = 0; i < 4; i++)
      if (!any || row->limits[i] > best[i]) best[i] = row->limits[i];
    any = true;
  }
  out.limits.maxResults = best[0] > 0 ? best[0] : 0;
  out.limits.maxScanRows = best[1] > 0 ? best[1] : 0;
  out.limits.maxLockTime = best[2] > 0 ? best[2] : 0;
  // A user in no group gets the default ticket lifetime; for a user in any group, a highest
  // timeout of 0 or less gives 0.
  out.limits.timeout = !any ? kPolicyDefaultTimeout : best[3] > 0 ? best[3] : 0;
  return out;
}

PolicyGroupSet PolicyGroupsOf(DbEnv* env, const StrPtr& user, Error* e) {
  std::vector<PolicyGroupRow> rows = PolicyReadGroups(env, e);
  // On error the empty set is returned, with every limit 0.
  if (e->Test()) return PolicyGroupSet();
  return PolicyGroupsFrom(rows, user);
}
