#include "support/error.h"

#include <gtest/gtest.h>

namespace {
const ErrorId kA = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 900, "first %x%");
const ErrorId kB = KX_MSG(E_WARN, 1, EV_FAULT, ES_SUPP, 901, "second %y%");

TEST(ErrorFormat, LatestIdComesFirst) {
  Error e;
  e.Set(kA) << "1";
  e.Set(kB) << "2";
  EXPECT_STREQ(e.Text().Text(), "second 2\nfirst 1");
  EXPECT_STREQ(e.Text(EF_NEWLINE).Text(), "second 2\nfirst 1\n");
  EXPECT_EQ(e.GetSeverity(), E_FAILED);
  EXPECT_EQ(e.GetGeneric(), EV_USAGE);
}

TEST(ErrorFormat, Template) {
  struct Case { const char* fmt; const char* a; const char* b; const char* want; };
  const Case cases[] = {
      {"[%a%/]%b%", nullptr, "h", "h"},
      {"[%a%/]%b%", "u", "h", "u/h"},
      {"[%a% - no|No] revision(s)", nullptr, nullptr, "No revision(s)"},
      {"[%a% - no|No] revision(s)", "3", nullptr, "3 - no revision(s)"},
      {"100%% %a%", "x", nullptr, "100% x"},
      {"%a% then 50% off", "x", nullptr, "x then 50% off"},
  };
  for (const Case& c : cases) {
    StrBufDict d;
    if (c.a) d.SetVar("a", c.a);
    if (c.b) d.SetVar("b", c.b);
    StrBuf out;
    ExpandTemplate(&out, StrRef(c.fmt), &d);
    EXPECT_STREQ(out.Text(), c.want) << c.fmt;
  }
}
}  // namespace
