// Secret variables: which names are secret, and the byte-dump masker that
// follows a stream of message bytes cut into pieces anywhere.
#include "support/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SecretVarName, NamesOfPasswordsTicketsAndProofs) {
  for (const char* n : {"password", "passwd", "newpassword", "ticket", "ticketclear", "token",
                        "token2", "key", "USpassword", "USticket", "oldPassword"})
    EXPECT_TRUE(SecretVarName(StrRef(n))) << n;
  for (const char* n : {"data", "user", "client", "func", "keyVal", "digest", "LGkey", ""})
    EXPECT_FALSE(SecretVarName(StrRef(n))) << n;
}

// One variable as the wire carries it: name, NUL, length (LE32), value, NUL.
std::string Var(const std::string& name, const std::string& value) {
  std::string v = name;
  v.push_back('\0');
  unsigned n = (unsigned)value.size();
  for (int i = 0; i < 4; i++) v.push_back((char)((n >> (8 * i)) & 0xff));
  return v + value + std::string(1, '\0');
}

// A frame: check byte, body length (LE32), body.
std::string Frame(const std::string& body) {
  unsigned n = (unsigned)body.size();
  std::string h(5, '\0');
  for (int i = 0; i < 4; i++) h[(size_t)i + 1] = (char)((n >> (8 * i)) & 0xff);
  h[0] = (char)(h[1] ^ h[2] ^ h[3] ^ h[4]);
  return h + body;
}

TEST(SecretStreamMask, SecretValuesHiddenWhereverTheStreamIsCut) {
  // Two frames, secrets among plain variables (a value that reads like a
  // secret's name is no name).
  std::string body1 = Var("data", "Hunter2pw") + Var("noecho", "") + Var("func", "dm-Passwd");
  std::string body2 = Var("user", "ann") + Var("token", "PROOFPROOF") +
                      Var("ticketclear", "TICKETTICKET") + Var("func", "client-SetPassword");
  std::string stream = Frame(body1) + Frame(body2);
  for (size_t a = 0; a <= stream.size(); a++) {
    for (size_t b = a; b <= stream.size(); b += 7) {
      SecretStreamMask mask;
      std::string out;
      mask.Render(stream.data(), (int)a, 100000, &out);
      mask.Render(stream.data() + a, (int)(b - a), 100000, &out);
      mask.Render(stream.data() + b, (int)(stream.size() - b), 100000, &out);
      for (const char* secret : {"Hunter2pw", "PROOFPROOF", "TICKETTICKET"})
        ASSERT_EQ(out.find(secret), std::string::npos) << secret << " cut at " << a << "," << b;
      ASSERT_NE(out.find("user\\00\\03\\00\\00\\00ann"), std::string::npos) << out;
      ASSERT_NE(out.find("client-SetPassword"), std::string::npos) << out;
      ASSERT_NE(out.find("token\\00\\0a\\00\\00\\00***"), std::string::npos) << out;
    }
  }
  // The limit cuts the rendering, not the following of the stream.
  SecretStreamMask mask;
  std::string out;
  EXPECT_TRUE(mask.Render(stream.data(), 20, 8, &out));
  EXPECT_LE(out.size(), 8u);
  out.clear();
  mask.Render(stream.data() + 20, (int)stream.size() - 20, 100000, &out);
  EXPECT_EQ(out.find("PROOFPROOF"), std::string::npos);
}

}  // namespace
