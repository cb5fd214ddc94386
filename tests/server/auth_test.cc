// The password exchange of the common set-up, against a real kxd whose
// database holds a user with a password: the challenge, the checks by
// security level, and refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <chrono>

#include "common/server_wire.h"
#include "db/dbenv.h"
#include "db/upgrade.h"
#include "dm/forms/dmspecmgr.h"
#include "common/run_program.h"
#include "common/testdir.h"
#include "common/testfile.h"
#include "support/passwordhash.h"

namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) (s += hex[p[i] >> 4]) += hex[p[i] & 15];
  return s;
}

std::string Pbkdf2Hex(const std::string& pw, const std::string& salt, int iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(pw.data(), (int)pw.size(), (const unsigned char*)salt.data(),
                    (int)salt.size(), iterations, EVP_sha256(), sizeof out, out);
  return Hex(out, sizeof out);
}

// What a client that knows `password` answers to a challenge
// "kind$iterations$salt$nonce": the salted challenge-response proof,
// ClientKey XOR HMAC(SHA-256(ClientKey), challenge), built here with
// OpenSSL alone.
std::string Answer(const std::string& token, const std::string& password) {
  size_t a = token.find('$'), b = token.find('$', a + 1), c = token.find('$', b + 1);
  if (c == std::string::npos) return "";
  std::string kind = token.substr(0, a);
  int iterations = atoi(token.substr(a + 1, b - a - 1).c_str());
  std::string salt = token.substr(b + 1, c - b - 1);
  std::string p = kind == "scram-sha256-md5" ? Md5Digest(password) : password;
  unsigned char salted[32], ck[32], sk[32], sig[32];
  PKCS5_PBKDF2_HMAC(p.data(), (int)p.size(), (const unsigned char*)salt.data(), (int)salt.size(),
                    iterations, EVP_sha256(), 32, salted);
  unsigned int len = 32;
  HMAC(EVP_sha256(), salted, 32, (const unsigned char*)"Client Key", 10, ck, &len);
  SHA256(ck, 32, sk);
  HMAC(EVP_sha256(), sk, 32, (const unsigned char*)token.data(), token.size(), sig, &len);
  for (int i = 0; i < 32; i++) sig[i] ^= ck[i];
  return Hex(sig, 32);
}

class KxdAuth : public ::testing::Test {
 protected:
  // Writes users and the security counter, then starts kxd on the root.
  void Start(int security, const std::vector<std::tuple<std::string, std::string, int>>& users) {
    DbEnv env;
    Error e;
    env.Open(StrRef(root_.path().c_str()), nullptr, false, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    {
      DbLockSet ls(&env);
      DbTable* t = ls.Request("db.user", DB_WRITE, &e);
      ASSERT_TRUE(t && ls.Acquire(&e)) << e.Text().Text();
      for (const auto& [name, stored, strength] : users) {
        DmRow u(t);
        u.SetStr(USuser, name.c_str());
        u.SetStr(USpassword, stored.c_str());
        u.SetInt(USstrength, strength);
        u.Put(&e);
      }
      ls.Release(&e);
    }
    DbCounters::Set(&env, StrRef("security"), security, &e);
    // An up-to-date database: no upgrade step rewrites the records.
    DbCounters::Set(&env, StrRef("upgrade"), kDbUpgradeLevel, &e);
    env.Close(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    ASSERT_TRUE(kxd_.Start({"-r", root_.path(), "-L", root_ / "log"})) << kxd_.Error();
  }

  void Stop() { kxd_.Stop(); }

  // Runs a command as `user`, answering the password challenge with
  // answer(token) (or leaving it unanswered when answer is empty).
  WireOutcome Run(const std::string& user, const std::function<std::string(std::string)>& answer,
                  const std::string& level = "60", std::string* token = nullptr,
                  const std::function<std::string(std::string)>& second = nullptr) {
    WireClient c;
    EXPECT_TRUE(c.Handshake(kxd_.Port(), {{"client", level}}));
    c.Send("user-counters", CallerVars(user));
    return c.Collect([&](const WireMsg& m) {
      if (m.func != "client-Crypto") return false;
      if (token) *token = *m.Get("token");
      c.Send(*m.Get("confirm"), {{"token", answer ? answer(*m.Get("token")) : ""}});
      // A second answer to the same challenge.
      if (second) c.Send(*m.Get("confirm"), {{"token", second(*m.Get("token"))}});
      return true;
    });
  }

  TestDir root_;
  KxdProcess kxd_;
};

const std::string kSalt = "00112233445566778899aabbccddeeff";
// A record of the older derived form (SaltedPassword stored as such).
const std::string kOldStored =
    "pbkdf2-sha256$10000$" + kSalt + "$" + Pbkdf2Hex("secret", kSalt, 10000);

const char kBadPassword[] = "Vandrell password (KXPASSWD) invalid or unset.\n";
// What user-counters answers once the caller is let in.
const char kCounters[] = "security = 0\nupgrade = 15\n";

// The stored text of a user, read from the tables of the stopped server.
std::string StoredOf(const std::string& root, const std::string& user) {
  DbEnv env;
  Error e;
  env.Open(StrRef(root.c_str()), nullptr, false, &e);
  DbLockSet ls(&env);
  DbTable* t = ls.Request("db.user", DB_READ, &e);
  std::string out;
  if (t && ls.Acquire(&e)) {
    DmRow u(t);
    u.SetStr(USuser, user.c_str());
    if (u.Get(&e) == 1) out = u.Str(USpassword).Text();
    ls.Release(&e);
  }
  env.Close(&e);
  return out;
}

TEST_F(KxdAuth, ChallengeCarriesTheParametersAndANonce) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob", kOldStored, 0}}));
  std::string t1, t2;
  auto right = [](std::string t) { return Answer(t, "secret"); };
  WireOutcome ok = Run("bob", right, "60", &t1);
  EXPECT_TRUE(ok.released);
  EXPECT_EQ(ok.AllText().find("password"), std::string::npos) << ok.AllText();
  Run("bob", right, "60", &t2);
  std::string params = "scram-sha256$10000$" + kSalt + "$";
  EXPECT_EQ(t1.rfind(params, 0), 0u) << t1;
  EXPECT_EQ(t1.size(), params.size() + 32);
  EXPECT_NE(t1, t2);  // a fresh nonce every time
  // Nothing stored goes out.
  EXPECT_EQ(t1.find(kOldStored.substr(kOldStored.rfind('$') + 1)), std::string::npos);
}

TEST_F(KxdAuth, OlderStoredFormsAreUpgradedAtTheFirstSuccess) {
  ASSERT_NO_FATAL_FAILURE(
      Start(0, {{"bob", kOldStored, 0}, {"carol", Md5Digest("pw"), 0}, {"dan", kOldStored, 0}}));
  EXPECT_EQ(Run("bob", [](std::string t) { return Answer(t, "secret"); }).AllText(), kCounters);
  std::string token;
  EXPECT_EQ(Run("carol", [](std::string t) { return Answer(t, "pw"); }, "60", &token).AllText(), kCounters);
  EXPECT_EQ(token.rfind("scram-sha256-md5$10000$", 0), 0u) << token;
  EXPECT_EQ(Run("dan", [](std::string t) { return Answer(t, "wrong"); }).AllText(), kBadPassword);
  Stop();
  std::string bob = StoredOf(root_.path(), "bob"), carol = StoredOf(root_.path(), "carol");
  EXPECT_EQ(bob.rfind("scram-sha256$10000$" + kSalt + "$", 0), 0u) << bob;
  EXPECT_EQ(carol.rfind("scram-sha256-md5$", 0), 0u) << carol;
  EXPECT_EQ(StoredOf(root_.path(), "dan"), kOldStored);  // no success, no rewrite
  // The upgraded records still answer the same passwords.
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob", bob, 0}, {"carol", carol, 0}}));
  EXPECT_EQ(Run("bob", [](std::string t) { return Answer(t, "secret"); }).AllText(), kCounters);
  EXPECT_EQ(Run("carol", [](std::string t) { return Answer(t, "pw"); }).AllText(), kCounters);
  // The stored text is no password: sent as one, or used as the key, it fails.
  EXPECT_EQ(Run("bob", [&](std::string t) { return Answer(t, bob); }).AllText(), kBadPassword);
}

TEST_F(KxdAuth, WrongOrMissingAnswersAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob", kOldStored, 0}}));
  struct Case {
    std::function<std::string(std::string)> answer;
    std::function<std::string(std::string)> second;
    const char* why;
  };
  const Case cases[] = {
      {[](std::string t) { return Answer(t, "wrong"); }, nullptr, "wrong password"},
      {nullptr, nullptr, "empty token"},
      // Replaying an answer made for another nonce.
      {[](std::string) { return Answer("scram-sha256$10000$" + kSalt + "$" + std::string(32, '0'), "secret"); },
       nullptr, "stale nonce"},
      // One challenge takes one answer: a right second answer does not count.
      {[](std::string t) { return Answer(t, "wrong"); },
       [](std::string t) { return Answer(t, "secret"); }, "second answer"},
  };
  for (const Case& c : cases) {
    WireOutcome o = Run("bob", c.answer, "60", nullptr, c.second);
    EXPECT_TRUE(o.released) << c.why;
    EXPECT_EQ(o.AllText(), kBadPassword) << c.why;
  }
  WireOutcome old = Run("bob", [](std::string t) { return Answer(t, "secret"); }, "4");
  ASSERT_EQ(old.messages.size(), 1u);
  EXPECT_EQ(old.messages[0].Text(),
            "You need a 98.2 or newer client to access as a password-protected user.\n");
}

// Blanks in a user name are rewritten to "_" by the name check, and the
// rewritten name is the one whose password is checked: "bob x" cannot run
// as bob_x without bob_x's password.
TEST_F(KxdAuth, TheCheckedUserNameIsTheOneAuthenticated) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob_x", kOldStored, 0}}));
  EXPECT_EQ(Run("bob x", nullptr).AllText(), kBadPassword);
  EXPECT_EQ(Run("bob x", [](std::string t) { return Answer(t, "secret"); }).AllText(), kCounters);
}

TEST_F(KxdAuth, FailedAnswersAreSlowedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob", kOldStored, 0}}));
  auto wrong = [](std::string t) { return Answer(t, "wrong"); };
  auto right = [](std::string t) { return Answer(t, "secret"); };
  std::vector<long long> took;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("bob", wrong).AllText(), kBadPassword);
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - t0).count());
  }
  // The delay grows with each failure in a row (250, 500, 1000 ms).
  EXPECT_GE(took[0], 240);
  EXPECT_GE(took[2], 990);
  EXPECT_GT(took[2], took[0]);
  // The right password still gets in (after the wait), and clears the count.
  EXPECT_EQ(Run("bob", right).AllText(), kCounters);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("bob", wrong).AllText(), kBadPassword);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0).count(), 900);
  std::string log = ReadFile(root_ / "log");
  EXPECT_NE(log.find("Authentication failed for user 'bob' from 127.0.0.1 (3 in a row)."),
            std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(KxdAuth, SecurityLevels) {
  unsigned char salt[16] = {1};
  std::string strong = PasswordHash(StrRef("secret"), salt, 16).Text();
  ASSERT_NO_FATAL_FAILURE(Start(3, {{"bob", strong, 1}, {"weak", kOldStored, 0}}));
  auto right = [](std::string t) { return Answer(t, "secret"); };
  // Level 3 accepts tickets only: a right password is not enough.
  EXPECT_EQ(Run("bob", right).AllText(),
            "Password not allowed at this server security level, use 'kx login'.\n");
  EXPECT_EQ(Run("bob", [](std::string t) { return Answer(t, "wrong"); }).AllText(),
            kBadPassword);
  // Level 2 and up: a password set before the strong rules must be reset.
  EXPECT_EQ(Run("weak", right).AllText(),
            "The security level of this server requires the password to be reset.\n");
  // Level 1 and up: a user without a password is refused.
  EXPECT_EQ(Run("nobody", right).AllText(),
            "Password must be set before access can be granted.\n");
}

}  // namespace
