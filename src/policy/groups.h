// PolicyGroups: the groups a user belongs to, directly or through nested
// subgroups, and the limits and ticket lifetime those groups give.
//
// Membership: the groups whose db.group rows list the user as a member
// (GRissub 0), then, repeatedly, the groups that list one of those as a
// subgroup (GRissub 1), until no new group is found.  Loops in the
// subgroup graph end because a group is added once.
//
// Limits: for each of MaxResults, MaxScanRows, MaxLockTime and Timeout the
// highest value among the user's groups (signed; "unlimited" is stored
// below any limit, so it never lifts another group's limit).  A user in no
// group has no limits and a ticket lifetime of 43200 seconds; a result of
// 0 or less means "none" (no limit, a ticket that does not expire).
#pragma once

#include <vector>

#include "db/dbenv.h"

struct PolicyLimits {
  int maxResults = 0;
  int maxScanRows = 0;
  int maxLockTime = 0;
  int timeout = 0;
};

struct PolicyGroupSet {
  std::vector<StrBuf> groups;  // sorted, each once
  PolicyLimits limits;
  bool Has(const StrPtr& group) const;
};

// The user's groups and their limits; the caller holds no lock on
// db.group (a read lock is taken here).
PolicyGroupSet PolicyGroupsOf(DbEnv* env, const StrPtr& user, Error* e);

// The same from rows already read: each row is (member, group, issub,
// maxResults, maxScanRows, maxLockTime, timeout).
struct PolicyGroupRow {
  StrBuf member, group;
  bool sub = false;
  int limits[4] = {0, 0, 0, 0};
};
PolicyGroupSet PolicyGroupsFrom(const std::vector<PolicyGroupRow>& rows, const StrPtr& user);
// Every db.group row, in key order.
std::vector<PolicyGroupRow> PolicyReadGroups(DbEnv* env, Error* e);

constexpr int kPolicyDefaultTimeout = 43200;
