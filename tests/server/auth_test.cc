// The password exchange of the common set-up, against a real kxd whose
// database holds a user with a password: the challenge, the checks by
// security level, and refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "../e2e/server_wire.h"
#include "db/dbenv.h"
#include "db/upgrade.h"
#include "dm/forms/dmspecmgr.h"
#include "run_kxd.h"

namespace {

std::string Md5Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; i++) (out += hex[md[i] >> 4]) += hex[md[i] & 15];
  return out;
}

std::string Pbkdf2Hex(const std::string& pw, const std::string& salt, int iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(pw.data(), (int)pw.size(), (const unsigned char*)salt.data(),
                    (int)salt.size(), iterations, EVP_sha256(), sizeof out, out);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : out) (s += hex[c >> 4]) += hex[c & 15];
  return s;
}

// What a client that knows `password` answers to a token.
std::string Answer(const std::string& token, const std::string& password) {
  size_t nonceAt = token.rfind('$');
  if (token.rfind("pbkdf2-sha256$", 0) != 0 || nonceAt == std::string::npos)
    return Md5Hex(Md5Hex(password) + token);
  std::string params = token.substr(0, nonceAt);  // pbkdf2-sha256$iter$salt
  size_t a = params.find('$'), b = params.find('$', a + 1);
  int iterations = atoi(params.substr(a + 1, b - a - 1).c_str());
  std::string salt = params.substr(b + 1);
  return Md5Hex(params + "$" + Pbkdf2Hex(password, salt, iterations) + token.substr(nonceAt + 1));
}

class KxdAuth : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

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

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, (sockaddr*)&sa, sizeof sa);
    getsockname(fd, (sockaddr*)&sa, &len);
    port_ = ntohs(sa.sin_port);
    close(fd);
    std::string portText = "127.0.0.1:" + std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string kxd = KxdPath(), root = root_.path(), log = root_.path() + "/log";
      execl(kxd.c_str(), "kxd", "-r", root.c_str(), "-p", portText.c_str(), "-L", log.c_str(),
            (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500; i++) {
      WireClient probe;
      if (probe.ConnectTcp(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "kxd did not start";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Runs a command as `user`, answering the password challenge with
  // answer(token) (or leaving it unanswered when answer is empty).
  WireOutcome Run(const std::string& user, const std::function<std::string(std::string)>& answer,
                  const std::string& level = "60", std::string* token = nullptr) {
    WireClient c;
    EXPECT_TRUE(c.ConnectTcp(port_));
    c.Send("protocol", {{"client", level}});
    c.Send("user-counters", CallerVars(user));
    WireOutcome o;
    WireMsg m;
    while (c.Receive(&m)) {
      if (m.func == "flush1") {
        WireVars back;
        for (const auto& [n, v] : m.vars)
          if (n != "func") back.emplace_back(n, v);
        c.Send("flush2", back);
      } else if (m.func == "client-Crypto") {
        if (token) *token = *m.Get("token");
        c.Send(*m.Get("confirm"), {{"token", answer ? answer(*m.Get("token")) : ""}});
      } else if (m.func == "release") {
        o.released = true;
        c.Send("release", {});
        break;
      } else if (m.func != "protocol") {
        o.messages.push_back(m);
      }
    }
    return o;
  }

  TempDir root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

const std::string kSalt = "00112233445566778899aabbccddeeff";
const std::string kStored =
    "pbkdf2-sha256$1000$" + kSalt + "$" + Pbkdf2Hex("secret", kSalt, 1000);

const char kBadPassword[] = "Vandrell password (KXPASSWD) invalid or unset.\n";

TEST_F(KxdAuth, ChallengeCarriesTheParametersAndANonce) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob", kStored, 0}}));
  std::string t1, t2;
  auto right = [](std::string t) { return Answer(t, "secret"); };
  WireOutcome ok = Run("bob", right, "60", &t1);
  EXPECT_TRUE(ok.released);
  EXPECT_EQ(ok.AllText().find("password"), std::string::npos) << ok.AllText();
  Run("bob", right, "60", &t2);
  std::string params = "pbkdf2-sha256$1000$" + kSalt + "$";
  EXPECT_EQ(t1.rfind(params, 0), 0u) << t1;
  EXPECT_EQ(t1.size(), params.size() + 32);
  EXPECT_NE(t1, t2);  // a fresh nonce every time
  // The stored hash itself never goes out.
  EXPECT_EQ(t1.find(kStored.substr(kStored.rfind('$') + 1)), std::string::npos);
}

TEST_F(KxdAuth, WrongOrMissingAnswersAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"bob", kStored, 0}}));
  struct Case {
    std::function<std::string(std::string)> answer;
    const char* why;
  };
  const Case cases[] = {
      {[](std::string t) { return Answer(t, "wrong"); }, "wrong password"},
      {nullptr, "empty token"},
      // Replaying an answer made for another nonce.
      {[](std::string) { return Answer("pbkdf2-sha256$1000$" + kSalt + "$0000", "secret"); },
       "stale nonce"},
  };
  for (const Case& c : cases) {
    WireOutcome o = Run("bob", c.answer);
    EXPECT_TRUE(o.released) << c.why;
    EXPECT_EQ(o.AllText(), kBadPassword) << c.why;
  }
  WireOutcome old = Run("bob", [](std::string t) { return Answer(t, "secret"); }, "4");
  ASSERT_EQ(old.messages.size(), 1u);
  EXPECT_EQ(old.messages[0].Text(),
            "You need a 98.2 or newer client to access as a password-protected user.\n");
}

TEST_F(KxdAuth, BareDigestRecordsAnswerToMd5OfPassword) {
  ASSERT_NO_FATAL_FAILURE(Start(0, {{"carol", Md5Hex("pw"), 0}}));
  std::string token;
  WireOutcome ok = Run("carol", [](std::string t) { return Md5Hex(Md5Hex("pw") + t); }, "60",
                       &token);
  EXPECT_EQ(ok.AllText().find("password"), std::string::npos) << ok.AllText();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(Run("carol", [](std::string t) { return Md5Hex(Md5Hex("px") + t); }).AllText(),
            kBadPassword);
}

TEST_F(KxdAuth, SecurityLevels) {
  ASSERT_NO_FATAL_FAILURE(Start(3, {{"bob", kStored, 1}, {"weak", kStored, 0}}));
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
