// The call-back digest of a connection: keyed by the server's secret, the
// connection's own key, the function name, the state and the start time.
#include "server/rh.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

bool IsUpperHex32(const StrPtr& s) {
  if (s.Length() != 32) return false;
  for (int i = 0; i < 32; i++)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  return true;
}

TEST(RhDigest, DependsOnKeysNameAndState) {
  ServerSettings settings;
  RhServer one(settings), two(settings);
  Error e;
  ASSERT_TRUE(one.MakeSecret(&e));
  ASSERT_TRUE(two.MakeSecret(&e));
  EXPECT_NE(one.Secret(), two.Secret());

  // Three connections started within the same second.
  std::unique_ptr<Rh> pa, pb, pc;
  do {
    pa = std::make_unique<Rh>(&one);
    pb = std::make_unique<Rh>(&one);
    pc = std::make_unique<Rh>(&two);
  } while (pa->StartTime() != pb->StartTime() || pa->StartTime() != pc->StartTime());
  for (Rh* r : {pa.get(), pb.get(), pc.get()}) r->MakeConnectionKey();
  Rh& a = *pa;
  StrRef func("dm-UpdateClientSpec");
  StrBuf d = a.CallBackDigest(func, nullptr);
  EXPECT_TRUE(IsUpperHex32(d)) << d.Text();
  EXPECT_EQ(a.CallBackDigest(func, nullptr), d);  // stable on one connection
  // Neither another connection of the same server nor one of another
  // server, started in the same second, produces it.
  EXPECT_NE(pb->CallBackDigest(func, nullptr), d);
  EXPECT_NE(pc->CallBackDigest(func, nullptr), d);

  StrRef state1("1"), state2("2");
  EXPECT_NE(a.CallBackDigest(func, &state1), d);
  EXPECT_NE(a.CallBackDigest(func, &state1), a.CallBackDigest(func, &state2));
  EXPECT_NE(a.CallBackDigest(StrRef("dm-UpdateClientSpecF"), nullptr), d);
}

}  // namespace
