/*
 * Creates, shows, saves, deletes and lists user records in db.user together with each user's
 * ordered path lines in db.review. Every method that touches tables builds a DbLockSet, requests
 * each table and acquires the set before reading or writing. Output and Input use the same form
 * lines: a path line starting with '-' is an exclusion (MapExclude). A stored password is the
 * salted hash from HashPassword, and the form shows only kHidden in its place.
 */
#include "dm/forms/dmuser.h"

#include "dm/msgdm.h"
#include "map/maptable.h"
#include "policy/identifier.h"
#include "support/passwordhash.h"
#include "sys/serverproc.h"

namespace {

// Fills the defaults for a user without a record, without touching timestamps: user "ann" on
// client "ws1" gets email "ann@ws1" and full name "ann".
void DefaultUser(DmSpecContext* ctx, const StrPtr& name, DmRow* u) {
  StrBuf email;
  email << name << "@" << ctx->client;
  u->SetStr(USuser, name);
  u->SetStr(USemail, email);
  u->SetStr(USfullname, name);
}

}  // namespace

StrBuf DmUserMgr::HashPassword(const StrPtr& password, Error* e) {
  unsigned char salt[kPasswordSaltBytes];
  // On failure the result is an empty StrBuf and the cause is in e, so callers must test e before
  // storing the result.
  if (!SysRandomSecure(salt, sizeof salt, e)) return StrBuf();
  return PasswordHash(password, salt, sizeof salt);
}

bool DmUserMgr::CheckPassword(const StrPtr& stored, const StrPtr& candidate) {
  return PasswordCheck(stored, candidate);
}

void DmUserMgr::FirstUse(DmSpecContext* ctx, Error* e) {
  StrBuf name(ctx->user);
  CheckIdentifier(&name, IdentUserArg, e);
  if (e->Test()) return;
  DbLockSet ls(ctx->env);
  DbTable* user = ls.Request("db.user", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow u(user);
  u.SetStr(USuser, name);
  // Get returns 1 when the record is found, so an existing user is left as it is and only a new
  // one is written.
  if (u.Get(e) == 1 || e->Test()) return;
  DefaultUser(ctx, name, &u);
  u.SetInt(USupdate, ctx->Now());
  u.SetInt(USaccess, ctx->Now());
  u.Put(e);
}

void DmUserMgr::Output(const StrPtr& nameIn, bool, StrDict* form, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentUserArg, e);
  GetSpec(e);  // read before this lock set; a new user takes its presets
  if (e->Test()) return;
  DbLockSet ls(ctx_->env);
  DbTable* user = ls.Request("db.user", DB_READ, e);
  DbTable* review = ls.Request("db.review", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow u(user);
  u.SetStr(USuser, name);
  bool exists = u.Get(e) == 1;
  if (e->Test()) return;
  // A user without a record gets shown the defaults and no Update or Access lines, since those
  // timestamps were never set.
  if (!exists) DefaultUser(ctx_, name, &u);
  form->SetVar("User", u.Str(USuser));
  form->SetVar("Email", u.Str(USemail));
  if (exists) {
    form->SetVar("Update", DmFormatDate(u.Int(USupdate)));
    form->SetVar("Access", DmFormatDate(u.Int(USaccess)));
  }
  form->SetVar("FullName", u.Str(USfullname));
  if (!u.Str(USjobview).IsEmpty()) form->SetVar("JobView", u.Str(USjobview));
  // The stored hash never leaves the server; only the kHidden marker shows that a password is set.
  if (!u.Str(USpassword).IsEmpty()) form->SetVar("Password", kHidden);
  DmRow start(review);
  // Seeding the start record with the lowest key and then this user's name places the scan at the
  // user's first row, and the callback stops at the first row of another user.
  DmLowest(review, &start.r);
  start.SetStr(RVuser, name);
  int x = 0;
  DmScan(review, &start.r,
         [&](DmRow& rv) {
           if (rv.Str(RVuser).Compare(name) != 0) return false;
           StrBuf line;
           if (rv.Int(RVmapflag) == MapExclude) line.Append('-');
           line.Append(rv.Str(RVdfile));
           form->SetVar("Reviews", x++, line);
           return true;
         },
         e);
  // Presets from the spec are applied only to a user without a record, after the defaults, so they
  // can override them.
  if (!exists && !e->Test()) ApplyPresets(form, e);
}

void DmUserMgr::Input(StrDict* form, Error* msg, Error* e) {
  // A user name typed into the form follows the form rule for user names
  // (as in the group form): not purely numeric, no leading dash.
  StrBuf name = Field(form, "User");
  CheckIdentifier(&name, IdentFormName, e);
  if (e->Test()) return AtLine("User", -1, e);
  // Editing another user's form needs both force and superuser; either one alone is refused.
  if (name != ctx_->user && !(ctx_->force && ctx_->superUser)) {
    e->Set(MsgDm::NotUserUpdate) << name;
    return;
  }
  std::vector<StrBuf> reviews = ListField(form, "Reviews");
  for (int i = 0; i < (int)reviews.size(); i++) {
    StrBuf& r = reviews[i];
    // The leading '-' is stripped before the path check, so "-x" is checked as "x".
    StrBuf path(r.Length() && r[0] == '-' ? StrRef(r.Text() + 1) : StrRef(r));
    CheckIdentifier(&path, IdentPath, e);
    if (e->Test()) return AtLine("Reviews", i, e);
  }
  const StrPtr* password = form->GetVar("Password");

  DbLockSet ls(ctx_->env);
  DbTable* user = ls.Request("db.user", DB_WRITE, e);
  DbTable* review = ls.Request("db.review", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow old(user);
  old.SetStr(USuser, name);
  bool exists = old.Get(e) == 1;
  if (e->Test()) return;

  DmRow u(user);
  // Starting from the old record carries over fields the form does not set, such as the password
  // hash and timestamps.
  u.r.CopyFrom(old.r);
  u.SetStr(USuser, name);
  u.SetStr(USemail, Field(form, "Email"));
  u.SetStr(USfullname, Field(form, "FullName"));
  u.SetStr(USjobview, Field(form, "JobView"));
  // "******" keeps the stored password; another value sets it, and no
  // Password field clears it.  Only the first two are allowed at security
  // level 2 and above, where passwords are set by the passwd command.
  bool keep = password && *password == kHidden && !old.Str(USpassword).IsEmpty();
  bool clear = (!password || password->IsEmpty()) && !old.Str(USpassword).IsEmpty();
  if (!keep && (clear || (password && !password->IsEmpty() && *password != kHidden))) {
    if (ctx_->securityLevel >= 2) {
      e->Set(MsgDm::PasswordByPasswd);
      return AtLine("Password", -1, e);
    }
    StrBuf stored;
    // When clearing, stored stays empty and that empty value is written to USpassword.
    if (!clear) {
      stored = HashPassword(*password, e);
      if (e->Test()) return;
    }
    u.SetStr(USpassword, stored);
  }
  if (!exists) {
    u.SetInt(USupdate, ctx_->Now());
    u.SetInt(USaccess, ctx_->Now());
  }
  std::vector<std::pair<int, StrBuf>> oldReviews;
  DmRow start(review);
  DmLowest(review, &start.r);
  start.SetStr(RVuser, name);
  DmScan(review, &start.r,
         [&](DmRow& rv) {
           if (rv.Str(RVuser).Compare(name) != 0) return false;
           oldReviews.emplace_back((int)rv.Int(RVmapflag), StrBuf(rv.Str(RVdfile)));
           return true;
         },
         e);
  // Each entry is a (flag, path) pair, so the comparison below sees a change of order, exclusion
  // or path.
  std::vector<std::pair<int, StrBuf>> newReviews;
  for (StrBuf& r : reviews) {
    bool ex = r.Length() && r[0] == '-';
    newReviews.emplace_back(ex ? MapExclude : MapInclude, StrBuf(ex ? StrRef(r.Text() + 1) : StrRef(r)));
  }
  if (e->Test()) return;
  // A newly set password always counts as a change, because the fresh salt makes the hash differ
  // from the old one.
  if (exists && u.r.Equals(old.r) && newReviews == oldReviews) {
    msg->Set(MsgDm::UserNotChanged) << name;
    return;
  }
  // The update time is set only when something changed, so an unchanged form leaves it alone.
  u.SetInt(USupdate, ctx_->Now());
  u.Put(e);
  // Old rows are deleted by key (user, seq 0 to n-1), then the new lines are written under seq 0
  // to m-1, so each line's seq is its position in the form. Both loops stop at the first error.
  for (size_t i = 0; i < oldReviews.size() && !e->Test(); i++) {
    DmRow rv(review);
    rv.SetStr(RVuser, name);
    rv.SetInt(RVseq, (long long)i);
    rv.Delete(e);
  }
  for (size_t i = 0; i < newReviews.size() && !e->Test(); i++) {
    DmRow rv(review);
    rv.SetStr(RVuser, name);
    rv.SetInt(RVseq, (long long)i);
    rv.SetInt(RVmapflag, newReviews[i].first);
    rv.SetStr(RVdfile, newReviews[i].second);
    rv.Put(e);
  }
  if (!e->Test()) msg->Set(MsgDm::UserSaved) << name;
}

void DmUserMgr::Delete(const StrPtr& nameIn, Error* msg, Error* e) {
  StrBuf name(nameIn);
  CheckIdentifier(&name, IdentUserArg, e);
  if (e->Test()) return;
  if (name != ctx_->user && !(ctx_->force && ctx_->superUser)) {
    e->Set(MsgDm::NotUserDelete) << name;
    return;
  }
  DbLockSet ls(ctx_->env);
  DbTable* user = ls.Request("db.user", DB_WRITE, e);
  DbTable* review = ls.Request("db.review", DB_WRITE, e);
  DbTable* working = ls.Request("db.working", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmRow u(user);
  u.SetStr(USuser, name);
  // A lookup error already in e is kept; only a clean miss reports NoSuchUser.
  if (u.Get(e) != 1) {
    if (!e->Test()) e->Set(MsgDm::NoSuchUser) << name;
    return;
  }
  std::vector<StrBuf> clients;
  // Scans all of db.working and collects each distinct client where the user has files open: three
  // open files on one client count as one client.
  DmScan(working, nullptr,
         [&](DmRow& w) {
           if (w.Str(WOuser).Compare(name) == 0) {
             bool seen = false;
             for (StrBuf& c : clients) seen |= c.Compare(w.Str(WOclient)) == 0;
             if (!seen) clients.emplace_back(w.Str(WOclient));
           }
           return true;
         },
         e);
  if (e->Test()) return;
  if (!clients.empty()) {
    e->Set(MsgDm::UserHasOpened) << name << (int)clients.size();
    return;
  }
  // The rows are collected during the scan and deleted only after it ends.
  std::vector<DbRecord> doomed;
  DmRow start(review);
  DmLowest(review, &start.r);
  start.SetStr(RVuser, name);
  DmScan(review, &start.r,
         [&](DmRow& r) {
           if (r.Str(RVuser).Compare(name) != 0) return false;
           doomed.push_back(r.r);
           return true;
         },
         e);
  for (DbRecord& r : doomed)
    if (!e->Test()) review->Delete(r, e);
  u.Delete(e);
  if (!e->Test()) msg->Set(MsgDm::UserDeleted) << name;
}

void DmUserMgr::List(int max, const std::function<void(Error&)>& out, Error* e) {
  DbLockSet ls(ctx_->env);
  DbTable* user = ls.Request("db.user", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  std::vector<Error> lines;
  DmScan(user, nullptr,
         [&](DmRow& u) {
           StrBuf date = DmFormatDate(u.Int(USaccess));
           // Keeps only the first ten characters of the formatted access date.
           date.SetLength(10);
           Error line;
           line.Set(MsgDm::UserList) << u.Str(USuser) << u.Str(USemail) << u.Str(USfullname) << date;
           lines.push_back(line);
           // With max zero or less there is no limit; with max 3 the scan stops after the third
           // line.
           return max <= 0 || (int)lines.size() < max;
         },
         e);
  // The locks are released before any line is sent, so output is never written while db.user is
  // held.
  ls.Release(e);
  for (Error& l : lines) out(l);
}
