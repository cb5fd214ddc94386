// PlainPathComponents: each path under each set of rules, accepted or
// refused.
#include "support/plainpath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string path;
  bool strict;     // default rules
  bool lenient;    // empty and "." components pass
  bool backslash;  // lenient, '\' separates too
  bool short3;     // default rules, components of at most 3 bytes
};

TEST(PlainPathTest, ComponentsByRules) {
  const Case cases[] = {
      {"a", true, true, true, true},
      {"a/b/c", true, true, true, true},
      {"abcd/e", true, true, true, false},
      {"abc/de", true, true, true, true},
      {"", false, true, true, false},
      {"/a", false, true, true, false},
      {"a/", false, true, true, false},
      {"a//b", false, true, true, false},
      {".", false, true, true, false},
      {"a/./b", false, true, true, false},
      {"..", false, false, false, false},
      {"a/..", false, false, false, false},
      {"../a", false, false, false, false},
      {"a/../b", false, false, false, false},
      {"a\\..\\b", true, true, false, false},  // one component unless '\' separates
      {"a\\b", true, true, true, true},
      {"...", true, true, true, true},          // not "..": a component like any other
      {"a/.../b", true, true, true, true},
      {".a/..b/b..", true, true, true, true},
      {"depot/...", true, true, true, false},
      {std::string("a\0b", 3), true, true, true, true},  // NUL is the callers' rule
  };
  PlainPathRules lenient, backslash, short3;
  lenient.emptyAndDot = true;
  backslash.emptyAndDot = true;
  backslash.backslash = true;
  short3.maxComponent = 3;
  for (const Case& c : cases) {
    StrRef p(c.path.data(), (int)c.path.size());
    EXPECT_EQ(PlainPathComponents(p), c.strict) << c.path;
    EXPECT_EQ(PlainPathComponents(p, lenient), c.lenient) << c.path;
    EXPECT_EQ(PlainPathComponents(p, backslash), c.backslash) << c.path;
    EXPECT_EQ(PlainPathComponents(p, short3), c.short3) << c.path;
  }
}

}  // namespace
