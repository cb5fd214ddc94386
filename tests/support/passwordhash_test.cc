// The stored password form: a known answer computed outside this code base
// (PBKDF2-HMAC-SHA256 over the salt's hexadecimal text), the check of right
// and wrong candidates, and stored texts that are not of the derived form.
#include "support/passwordhash.h"

#include <cstring>
#include <string>

#include "support/authproof.h"

#include <gtest/gtest.h>

namespace {

const unsigned char kSalt[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(PasswordHash, KnownAnswers) {
  // StoredKey = SHA-256(HMAC(SaltedPassword, "Client Key")), ServerKey =
  // HMAC(SaltedPassword, "Server Key"), computed with Python's hashlib.
  EXPECT_STREQ(PasswordHash(StrRef("secret"), kSalt, sizeof kSalt).Text(),
               "scram-sha256$10000$000102030405060708090a0b0c0d0e0f$"
               "0b17c30b24b998aea10c855a9af37092807dbf81d36c950c87086b43dfb4f3ec$"
               "0caab5c15eb7a1d883114507d35115113457d506dc49b8428d4ffeda880688a1");
  EXPECT_STREQ(PasswordHash(StrRef(""), kSalt, sizeof kSalt, 3).Text(),
               "scram-sha256$3$000102030405060708090a0b0c0d0e0f$"
               "4d17a255b7196025a16e190b5e17b77a85526a0333af355badebcee1dca86aae$"
               "0ca28b6d5f0f2fb0108abd1e8064b0b491142731f0159a43619f296089853510");
}

TEST(PasswordHash, OlderFormsReadAsTheSameVerifier) {
  // The older derived form of "secret" over the same salt holds the salted
  // password itself; its verifier is the current form's.
  PasswordVerifier v;
  ASSERT_TRUE(PasswordVerifierOf(StrRef("pbkdf2-sha256$10000$000102030405060708090a0b0c0d0e0f$"
                                        "4689e4edee4a57853c80a85860cfb9483a2911bbba6c5b376ed26847791ffb5a"),
                                 StrRef("bob"), &v));
  EXPECT_FALSE(v.current);
  EXPECT_STREQ(PasswordVerifierText(v).Text(), PasswordHash(StrRef("secret"), kSalt, sizeof kSalt).Text());
  EXPECT_TRUE(PasswordCheck(PasswordVerifierText(v), StrRef("secret")));

  // The bare MD5 form: a client proving "secret" under the md5 kind matches.
  ASSERT_TRUE(PasswordVerifierOf(StrRef("5EBE2294ECD0E0F08EAB7690D2A6EE69"), StrRef("bob"), &v));
  EXPECT_TRUE(v.md5);
  unsigned char ck[kAuthKeyBytes], sk[kAuthKeyBytes];
  PasswordClientKey(StrRef("secret"), true, v.salt, v.iterations, ck);
  AuthStoredKey(ck, sk);
  EXPECT_EQ(0, memcmp(sk, v.storedKey, sizeof sk));
  PasswordClientKey(StrRef("Secret"), true, v.salt, v.iterations, ck);
  AuthStoredKey(ck, sk);
  EXPECT_NE(0, memcmp(sk, v.storedKey, sizeof sk));
  // Its salt follows the user, so another user's record challenges differently.
  PasswordVerifier w;
  ASSERT_TRUE(PasswordVerifierOf(StrRef("5EBE2294ECD0E0F08EAB7690D2A6EE69"), StrRef("ann"), &w));
  EXPECT_NE(v.salt, w.salt);
}

TEST(AuthProof, ProofsSealsAndChallenges) {
  PasswordVerifier v;
  ASSERT_TRUE(PasswordVerifierOf(PasswordHash(StrRef("pw"), kSalt, sizeof kSalt, 50), StrRef("u"), &v));
  StrBuf am = AuthChallengeText(v, StrRef("0123456789abcdef0123456789abcdef"));
  AuthChallenge c;
  ASSERT_TRUE(AuthParseChallenge(am, &c));
  EXPECT_EQ(c.iterations, 50);
  EXPECT_STREQ(c.salt.Text(), "000102030405060708090a0b0c0d0e0f");

  unsigned char ck[kAuthKeyBytes], got[kAuthKeyBytes];
  PasswordClientKey(StrRef("pw"), c.md5, c.salt, c.iterations, ck);
  StrBuf proof = AuthProof(ck, am);
  EXPECT_TRUE(AuthVerify(v.storedKey, am, proof, got));
  EXPECT_EQ(0, memcmp(ck, got, sizeof ck));
  // The proof answers only its own challenge, and the stored key is no proof.
  StrBuf other = AuthChallengeText(v, StrRef("ffffffffffffffffffffffffffffffff"));
  EXPECT_FALSE(AuthVerify(v.storedKey, other, proof, got));
  EXPECT_FALSE(AuthVerify(v.storedKey, am, AuthHex(v.storedKey, kAuthKeyBytes), got));
  EXPECT_FALSE(AuthVerify(v.storedKey, am, StrRef("zz"), got));

  StrBuf sealed = AuthSeal(ck, "ticket", am, StrRef("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(std::string(sealed.Text()).find("0123456789ABCDEF"), std::string::npos);
  StrBuf out;
  ASSERT_TRUE(AuthUnseal(ck, "ticket", am, sealed, &out));
  EXPECT_STREQ(out.Text(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_FALSE(AuthUnseal(ck, "passwd", am, sealed, &out));
  std::string t(sealed.Text());
  t[0] = t[0] == '0' ? '1' : '0';
  EXPECT_FALSE(AuthUnseal(ck, "ticket", am, StrRef(t.c_str()), &out));

  for (const char* bad : {"", "scram-sha256$10$aa", "scram-sha256$x$aa$bb", "scram-sha1$10$aa$bb",
                          "scram-sha256$10$aa$bb$cc", "scram-sha256$10$zz$bb"})
    EXPECT_FALSE(AuthParseChallenge(StrRef(bad), &c)) << bad;
}

// The external exchange: the password travels sealed with a key only the
// two ends of this challenge can compute; another challenge, a changed
// answer or another key pair opens nothing.
TEST(AuthProof, ExternalExchange) {
  unsigned char priv[32], pub[32];
  ASSERT_TRUE(AuthExternalKeyPair(priv, pub));
  StrBuf am = AuthExternalChallenge(pub, StrRef("0123456789abcdef0123456789abcdef"));
  unsigned char back[32];
  ASSERT_TRUE(AuthParseExternal(am, back));
  EXPECT_EQ(0, memcmp(pub, back, 32));

  unsigned char ckey[kAuthKeyBytes], skey[kAuthKeyBytes];
  bool ok = false;
  StrBuf answer = AuthExternalAnswer(am, StrRef("Pass word 1"), ckey, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(answer.Text()).find("Pass word 1"), std::string::npos);
  StrBuf pw;
  ASSERT_TRUE(AuthExternalOpen(priv, am, answer, &pw, skey));
  EXPECT_STREQ(pw.Text(), "Pass word 1");
  EXPECT_EQ(0, memcmp(ckey, skey, sizeof ckey));

  StrBuf otherAm = AuthExternalChallenge(pub, StrRef("ffffffffffffffffffffffffffffffff"));
  EXPECT_FALSE(AuthExternalOpen(priv, otherAm, answer, &pw, skey));
  std::string t(answer.Text());
  t[t.size() - 1] = t[t.size() - 1] == '0' ? '1' : '0';
  EXPECT_FALSE(AuthExternalOpen(priv, am, StrRef(t.c_str()), &pw, skey));
  unsigned char priv2[32], pub2[32];
  ASSERT_TRUE(AuthExternalKeyPair(priv2, pub2));
  EXPECT_FALSE(AuthExternalOpen(priv2, am, answer, &pw, skey));
  // A peer key of all zeros (a low-order point) gives no key.
  std::string zero(64, '0');
  EXPECT_FALSE(AuthExternalOpen(priv, am, StrRef((zero + "$" + std::string(answer.Text() + 65)).c_str()),
                                &pw, skey));
  for (const char* bad : {"", "ext-x25519$", "ext-x25519$00$0123456789abcdef0123456789abcdef",
                          "scram-sha256$10$aa$bb"})
    EXPECT_FALSE(AuthParseExternal(StrRef(bad), back)) << bad;
}

TEST(PasswordHash, CheckAcceptsOnlyThePassword) {
  StrBuf stored = PasswordHash(StrRef("secret"), kSalt, sizeof kSalt, 50);
  EXPECT_TRUE(PasswordIsDerived(stored));
  EXPECT_TRUE(PasswordCheck(stored, StrRef("secret")));
  for (const char* wrong : {"", "Secret", "secret ", "secre"})
    EXPECT_FALSE(PasswordCheck(stored, StrRef(wrong))) << wrong;
  // A different salt gives a different stored text for the same password.
  unsigned char other[16] = {1};
  EXPECT_STRNE(PasswordHash(StrRef("secret"), other, sizeof other, 50).Text(), stored.Text());
}

TEST(PasswordHash, OtherStoredTextsAreNotDerived) {
  const char* cases[] = {
      "",
      "secret",
      "5EBE2294ECD0E0F08EAB7690D2A6EE69",  // a bare MD5 digest
      "pbkdf2-sha256$",
      "pbkdf2-sha256$$00$aa",
      "pbkdf2-sha256$0$00$aa",
      "pbkdf2-sha256$x1$00$aa",
      "pbkdf2-sha256$10$00",
      "pbkdf2-sha256$10$00$",
      "pbkdf2-sha1$10$00$aa",
      "pbkdf2-sha256$99999999999$00$aa",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(PasswordIsDerived(StrRef(c))) << c;
    EXPECT_FALSE(PasswordCheck(StrRef(c), StrRef(c))) << c;
    EXPECT_FALSE(PasswordCheck(StrRef(c), StrRef("secret"))) << c;
  }
}

}  // namespace
