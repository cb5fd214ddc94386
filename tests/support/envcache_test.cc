// EnvCache: empty values count as unset, and each answer is cached.
#include "support/envcache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

TEST(EnvCache, EmptyIsUnsetAndAnswersAreRemembered) {
  EnvCache::Reset();
  setenv("KX_ENVCACHE_A", "", 1);
  setenv("KX_ENVCACHE_B", "value", 1);
  unsetenv("KX_ENVCACHE_C");
  EXPECT_EQ(EnvCache::Get("KX_ENVCACHE_A"), nullptr);
  EXPECT_STREQ(EnvCache::Get("KX_ENVCACHE_B"), "value");
  EXPECT_EQ(EnvCache::Get("KX_ENVCACHE_C"), nullptr);

  // Later changes to the environment are not seen: found and missing
  // answers are both cached.
  setenv("KX_ENVCACHE_B", "changed", 1);
  setenv("KX_ENVCACHE_C", "now", 1);
  EXPECT_STREQ(EnvCache::Get("KX_ENVCACHE_B"), "value");
  EXPECT_EQ(EnvCache::Get("KX_ENVCACHE_C"), nullptr);

  EnvCache::Reset();
  EXPECT_STREQ(EnvCache::Get("KX_ENVCACHE_B"), "changed");
  EXPECT_STREQ(EnvCache::Get("KX_ENVCACHE_C"), "now");
  unsetenv("KX_ENVCACHE_A");
  unsetenv("KX_ENVCACHE_B");
  unsetenv("KX_ENVCACHE_C");
}
