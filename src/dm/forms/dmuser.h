// DmUserMgr: users (db.user) and their review lists (db.review).
//
// Passwords are never kept, shown or journalled in the clear: USpassword
// holds the salted derived text of support/passwordhash.h over a random
// salt.  A form shows "******" in place of a
// set password; sending "******" back leaves it as it is.
#pragma once

#include "dm/forms/dmspecmgr.h"

class DmUserMgr : public DmSpecMgr {
 public:
  explicit DmUserMgr(DmSpecContext* ctx) : DmSpecMgr(ctx, "user") {}
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;
  void List(int max, const std::function<void(Error&)>& out, Error* e);

  // Creates the caller's user record when it does not exist yet (the
  // first command a user runs).
  static void FirstUse(DmSpecContext* ctx, Error* e);
  // Stored form of a password over a fresh random salt, and the check of a
  // candidate against it (the shared routine of support/passwordhash.h).
  // Empty, with the failure in e, when the system's random source fails.
  static StrBuf HashPassword(const StrPtr& password, Error* e);
  static bool CheckPassword(const StrPtr& stored, const StrPtr& candidate);

  static constexpr const char* kHidden = "******";
};
