// Groups: members, subgroups and limits, "unlimited", bad limits.
#include "dm/forms/dmgroup.h"

#include "dmtestutil.h"

namespace {

using GroupTest = DmTest;

TEST_F(GroupTest, MembersAndLimits) {
  std::string f = Out("group", "devs");
  EXPECT_NE(f.find("\nGroup:\tdevs\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nUsers:\n"), std::string::npos);  // shown even when empty
  std::string in = "Group: devs\nMaxResults: 100\nMaxScanRows: unlimited\n"
                   "Users:\n\talice\n\tbob\nSubgroups:\n\tleads\n";
  EXPECT_EQ(In("group", in), "Group devs updated.");
  EXPECT_EQ(Rows("db.group"), 3);
  std::string out = Out("group", "devs");
  EXPECT_NE(out.find("\nMaxResults:\t100\n\nMaxScanRows:\tunlimited\n\nMaxLockTime:\tunset\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nSubgroups:\n\tleads\n\nUsers:\n\talice\n\tbob\n"), std::string::npos) << out;
  EXPECT_EQ(In("group", ReplaceFirst(out, "\tbob\n", "")), "Group devs updated.");
  EXPECT_EQ(Rows("db.group"), 2);

  EXPECT_EQ(In("group", ReplaceFirst(out, "MaxResults:\t100", "MaxResults:\tlots")),
            "ERROR: Error detected at line 17.\nValue 'lots' of field 'MaxResults' must be a number or 'unlimited'.");
  EXPECT_EQ(Rows("db.group"), 2);

  GroupMgr g(&ctx);
  std::string names;
  Error e;
  ASSERT_EQ(In("group", "Group: ops\nUsers:\n\talice\n"), "Group ops updated.");
  g.List(StrRef("alice"), 0, [&](Error& l) { names += std::string(l.Text().Text()) + " "; }, &e);
  EXPECT_EQ(names, "devs ops ");
  EXPECT_EQ(Del("group", "devs"), "Group devs deleted.");
  EXPECT_EQ(Del("group", "devs"), "ERROR: Group 'devs' doesn't exist.");
}

}  // namespace
