// GroupMgr: groups in db.group, one row per member (GRuser the user or
// subgroup name, GRissub 1 for a subgroup), each row repeating the
// group's limits.  A limit is 0 for "unlimited" (no limit), else the number
// given (at least 1); rows written by older builds may hold -1, also read as
// "unlimited".  A group with no members has no rows.
#pragma once

#include "dm/forms/dmspecmgr.h"

class GroupMgr : public DmSpecMgr {
 public:
  explicit GroupMgr(DmSpecContext* ctx) : DmSpecMgr(ctx, "group") {}
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;
  // Group names (of `member`'s groups when it is non-empty), sorted.
  void List(const StrPtr& member, int max, const std::function<void(Error&)>& out, Error* e);
};
