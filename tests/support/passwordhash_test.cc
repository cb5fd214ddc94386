// The stored password form: a known answer computed outside this code base
// (PBKDF2-HMAC-SHA256 over the salt's hexadecimal text), the check of right
// and wrong candidates, and stored texts that are not of the derived form.
#include "support/passwordhash.h"

#include <gtest/gtest.h>

namespace {

const unsigned char kSalt[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(PasswordHash, KnownAnswers) {
  EXPECT_STREQ(PasswordHash(StrRef("secret"), kSalt, sizeof kSalt).Text(),
               "pbkdf2-sha256$10000$000102030405060708090a0b0c0d0e0f$"
               "4689e4edee4a57853c80a85860cfb9483a2911bbba6c5b376ed26847791ffb5a");
  EXPECT_STREQ(PasswordHash(StrRef(""), kSalt, sizeof kSalt, 3).Text(),
               "pbkdf2-sha256$3$000102030405060708090a0b0c0d0e0f$"
               "e9ae4a4d51556124df0f521ae7e9e20361c33a24e15f8254c6043027da0b3a51");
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
