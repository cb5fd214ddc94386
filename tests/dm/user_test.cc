// Users: creation on first use, who may change whom, passwords kept only
// as salted hashes, reviews, deletion.
#include "dm/forms/dmuser.h"

#include <cerrno>

#include "dmtestutil.h"
#include "support/passwordhash.h"
#include "sys/syscalls.h"

namespace {

using UserTest = DmTest;

std::string StoredPassword(DbEnv* env, const char* user) {
  Error e;
  DbLockSet ls(env);
  DbTable* t = ls.Request("db.user", DB_READ, &e);
  if (!t || !ls.Acquire(&e)) return "?";
  DmRow u(t);
  u.SetStr(USuser, user);
  // Get returns 1 only when the user row is found.
  if (u.Get(&e) != 1) return "<none>";
  return u.Str(USpassword).Text();
}

// FirstUse creates the current user's row once, and a second call adds nothing; the defaults come
// from the context's user and host.
TEST_F(UserTest, FirstUseAndDefaults) {
  EXPECT_EQ(Rows("db.user"), 0);
  Error e;
  DmUserMgr::FirstUse(&ctx, &e);
  DmUserMgr::FirstUse(&ctx, &e);
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Rows("db.user"), 1);
  std::string f = Out("user", "alice");
  EXPECT_NE(f.find("\nUser:\talice\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nEmail:\talice@alice-ws\n"), std::string::npos);
  EXPECT_NE(f.find("\nFullName:\talice\n"), std::string::npos);
  EXPECT_NE(f.find("\nUpdate:\t"), std::string::npos);
  // The default form saves back as unchanged.
  EXPECT_EQ(In("user", f), "User alice not changed.");
}

// Another user may not update or delete a user without force. With force both succeed, and
// deleting again fails because the row is gone.
TEST_F(UserTest, OnlyTheUserHimself) {
  ASSERT_EQ(In("user", Out("user", "alice")), "User alice saved.");
  ctx.user = "bob";
  std::string f = ReplaceFirst(Out("user", "alice"), "FullName:\talice", "FullName:\tAlice A");
  EXPECT_EQ(In("user", f), "ERROR: Not user 'alice'; use -f to force update.");
  EXPECT_EQ(Del("user", "alice"), "ERROR: Not user 'alice'; use -f to force delete.");
  ctx.force = true;
  EXPECT_EQ(In("user", f), "User alice saved.");
  EXPECT_EQ(Del("user", "alice"), "User alice deleted.");
  EXPECT_EQ(Del("user", "alice"), "ERROR: User alice doesn't exist.");
}

// A password given in the form is stored only as a salted hash that holds no clear text and is
// never shown back.
TEST_F(UserTest, PasswordIsHashedAndNeverShown) {
  std::string f = Out("user", "alice") + "\nPassword:\tsecret1\n";
  ASSERT_EQ(In("user", f), "User alice saved.");
  std::string stored = StoredPassword(&env_, "alice");
  EXPECT_EQ(stored.find("secret1"), std::string::npos);
  // The stored text begins with the scheme prefix scram-sha256$.
  EXPECT_EQ(stored.rfind("scram-sha256$", 0), 0u) << stored;
  EXPECT_TRUE(DmUserMgr::CheckPassword(StrRef(stored.c_str()), StrRef("secret1")));
  EXPECT_FALSE(DmUserMgr::CheckPassword(StrRef(stored.c_str()), StrRef("secret2")));
  // The stored text is the shared derived form the connection's password
  // challenge and the upgrade step also read.
  EXPECT_TRUE(PasswordIsDerived(StrRef(stored.c_str())));
  EXPECT_TRUE(PasswordCheck(StrRef(stored.c_str()), StrRef("secret1")));
  // Two hashes of one password differ by their salt.
  Error he;
  // Each call draws its own salt, so two hashes of the same input differ.
  EXPECT_NE(DmUserMgr::HashPassword(StrRef("x"), &he), DmUserMgr::HashPassword(StrRef("x"), &he));
  EXPECT_FALSE(he.Test());

  std::string shown = Out("user", "alice");
  EXPECT_EQ(shown.find("secret1"), std::string::npos);
  // The form shows a fixed mask instead of the hash, and submitting the mask leaves the stored
  // hash as it was.
  EXPECT_NE(shown.find("\nPassword:\t******\n"), std::string::npos) << shown;
  EXPECT_EQ(In("user", shown), "User alice not changed.");
  EXPECT_EQ(StoredPassword(&env_, "alice"), stored);

  // At security level 2 the form may not set passwords; the error names the Password line when one
  // is present.
  ctx.securityLevel = 2;
  EXPECT_EQ(In("user", ReplaceFirst(shown, "******", "other")),
            "ERROR: Error detected at line 22.\nPasswords can only be set by 'kx passwd' at this security level.");
  // No line to point at: the field was removed.
  EXPECT_EQ(In("user", ReplaceFirst(shown, "Password:\t******\n", "")),
            "ERROR: Passwords can only be set by 'kx passwd' at this security level.");
  EXPECT_EQ(StoredPassword(&env_, "alice"), stored);
}

// A salt comes only from the system's random source: when it fails, the
// password is refused with the reason and nothing is stored.
TEST_F(UserTest, APasswordIsRefusedWhenTheRandomSourceFails) {
  // The user row is saved first, so the later check sees an empty stored password rather than a
  // missing row.
  ASSERT_EQ(In("user", Out("user", "alice")), "User alice saved.");
  std::string f = Out("user", "alice") + "\nPassword:\tsecret1\n";
  std::string refused;
  {
    // The override lasts only for this block: getrandom fails with EIO, so hashing gets no salt.
    SysCallsOverride o;
    o.calls().getrandom = [](void*, size_t, unsigned int) -> ssize_t {
      errno = EIO;
      return -1;
    };
    refused = In("user", f);
  }
  // The refusal carries the name of the failing call.
  EXPECT_EQ(refused.rfind("ERROR: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("getrandom"), std::string::npos) << refused;
  EXPECT_EQ(StoredPassword(&env_, "alice"), "");
  // Once the override is gone the same form saves and a hash is stored.
  EXPECT_EQ(In("user", f), "User alice saved.");
  EXPECT_NE(StoredPassword(&env_, "alice"), "");
}

// Reviews are stored one row per line. A user with files open on clients cannot be deleted, the
// message gives the client count, and the reviews remain.
TEST_F(UserTest, ReviewsAndOpenedFiles) {
  std::string f = Out("user", "alice") + "\nReviews:\n\t//depot/a/...\n\t-//depot/a/b/...\n";
  ASSERT_EQ(In("user", f), "User alice saved.");
  EXPECT_EQ(Rows("db.review"), 2);
  EXPECT_NE(Out("user", "alice").find("\nReviews:\n\t//depot/a/...\n\t-//depot/a/b/...\n"),
            std::string::npos);
  // Two working-file rows on different clients count as the user's open files.
  PutRow("db.working", {{"WOcfile", "//c1/a"}, {"WOclient", "c1"}, {"WOuser", "alice"}});
  PutRow("db.working", {{"WOcfile", "//c2/a"}, {"WOclient", "c2"}, {"WOuser", "alice"}});
  EXPECT_EQ(Del("user", "alice"),
            "ERROR: User alice has file(s) open on 2 client(s) and can't be deleted.");
  EXPECT_EQ(Rows("db.review"), 2);
}

}  // namespace
