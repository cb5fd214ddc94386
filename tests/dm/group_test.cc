// Groups: members, subgroups and limits, "unlimited", bad limits.
#include "dm/forms/dmgroup.h"

#include "db/dbfield.h"
#include "dmtestutil.h"

namespace {

using GroupTest = DmTest;

// Each member and each subgroup is a row of db.group: two users and one subgroup make three rows,
// and dropping bob leaves two; a missing MaxLockTime line is shown as unlimited.
TEST_F(GroupTest, MembersAndLimits) {
  std::string f = Out("group", "devs");
  EXPECT_NE(f.find("\nGroup:\tdevs\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nUsers:\n"), std::string::npos);  // shown even when empty
  std::string in = "Group: devs\nMaxResults: 100\nMaxScanRows: unlimited\n"
                   "Users:\n\talice\n\tbob\nSubgroups:\n\tleads\n";
  EXPECT_EQ(In("group", in), "Group devs updated.");
  EXPECT_EQ(Rows("db.group"), 3);
  std::string out = Out("group", "devs");
  EXPECT_NE(out.find("\nMaxResults:\t100\n\nMaxScanRows:\tunlimited\n\nMaxLockTime:\tunlimited\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nSubgroups:\n\tleads\n\nUsers:\n\talice\n\tbob\n"), std::string::npos) << out;
  EXPECT_EQ(In("group", ReplaceFirst(out, "\tbob\n", "")), "Group devs updated.");
  EXPECT_EQ(Rows("db.group"), 2);

  // Only "unlimited" stands for 0; a number must be at least 1.
  for (const char* bad : {"lots", "0", "-5", "12abc", "unset", "99999999999"}) {
    // Zero, a negative, trailing letters, an unknown word and an overflowing number are all
    // refused, with the error naming the line of out that holds MaxResults, and no row changes.
    EXPECT_EQ(In("group", ReplaceFirst(out, "MaxResults:\t100", std::string("MaxResults:\t") + bad)),
              "ERROR: Error detected at line 17.\nInvalid maximum value '" + std::string(bad) + "'.")
        << bad;
  }
  EXPECT_EQ(Rows("db.group"), 2);
  // "unlimited" is stored as 0 and shown back as "unlimited".
  EXPECT_EQ(In("group", ReplaceFirst(out, "MaxResults:\t100", "MaxResults:\tunlimited")),
            "Group devs updated.");
  {
    // Reads every db.group row straight from the table to check that "unlimited" is stored as 0.
    DbLockSet ls(ctx.env);
    Error le;
    DbTable* t = ls.Request("db.group", DB_READ, &le);
    ASSERT_TRUE(ls.Acquire(&le));
    DbCursor c(t);
    DbRecord r(&t->Desc());
    while (c.Next(&r, &le)) EXPECT_EQ(r.Int(GRmaxr), 0);
  }
  EXPECT_NE(Out("group", "devs").find("\nMaxResults:\tunlimited\n"), std::string::npos);
  // A row an older build wrote with -1 reads as "unlimited" too.
  {
    DbLockSet ls(ctx.env);
    Error le;
    // Writes a row directly, with GRmaxs -1 and GRmaxr 7, for user carol in group old; the form
    // must show 7 and unlimited.
    DbTable* t = ls.Request("db.group", DB_WRITE, &le);
    ASSERT_TRUE(ls.Acquire(&le));
    DbRecord r(&t->Desc());
    r.SetStr(GRuser, "carol");
    r.SetStr(GRgroup, "old");
    r.SetInt(GRmaxs, -1);
    r.SetInt(GRmaxr, 7);
    t->Put(r, &le);
  }
  std::string old = Out("group", "old");
  EXPECT_NE(old.find("\nMaxResults:\t7\n\nMaxScanRows:\tunlimited\n"), std::string::npos) << old;

  GroupMgr g(&ctx);
  std::string names;
  Error e;
  ASSERT_EQ(In("group", "Group: ops\nUsers:\n\talice\n"), "Group ops updated.");
  // The callback runs once per group that alice is in, with the group name as the message text.
  g.List(StrRef("alice"), 0, [&](Error& l) { names += std::string(l.Text().Text()) + " "; }, &e);
  EXPECT_EQ(names, "devs ops ");
  EXPECT_EQ(Del("group", "devs"), "Group devs deleted.");
  // Deleting the same group a second time is an error.
  EXPECT_EQ(Del("group", "devs"), "ERROR: Group 'devs' doesn't exist.");
}

}  // namespace
