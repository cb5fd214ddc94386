// Result limits of the file commands through kx, the limits kx sends of
// its own (KXMAXRESULTS, ...), and the limits of the group form.  (Named
// history_ for the digest library the revision fixture needs.)
#include <gtest/gtest.h>

#include <string>

#include "revfixture.h"

namespace {

class LimitsResults : public RevTest {};

TEST_F(LimitsResults, FilesFstatFilelogCountTheirResults) {
  Commit({{"a.txt", "a\n", 0}, {"b.txt", "b\n", 0}, {"c.txt", "c\n", 0}});
  Commit({{"a.txt", "a2\n", 1}});
  // files and fstat give one result per file (3), filelog one per
  // revision (4).
  struct Case {
    const char* command;
    int results;
  } cases[] = {{"files", 3}, {"fstat", 3}, {"filelog", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string enough = std::to_string(c.results), fewer = std::to_string(c.results - 1);
    KxResult r = Kx({c.command, "//..."}, "", {{"KXMAXRESULTS", enough}});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Kx({c.command, "//..."}, "", {{"KXMAXRESULTS", fewer}});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "Request too large (over " + fewer + "); see 'kx help maxresults'.\n");
  }

  // A group's limit, and the command's own value that lifts it.
  ASSERT_EQ(Kx({"group", "-i"}, "Group: few\nMaxResults: 2\nUsers:\n\ttester\n").status, 0);
  EXPECT_NE(Kx({"files", "//..."}).err.find("Request too large (over 2)"), std::string::npos);
  EXPECT_EQ(Kx({"files", "//..."}, "", {{"KXMAXRESULTS", "100"}}).status, 0);
  KxResult bad = Kx({"files", "//..."}, "", {{"KXMAXRESULTS", "lots"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "KXMAXRESULTS must be a number (0: the groups' limit), not 'lots'.\n");
}

TEST_F(LimitsResults, GroupFormLimits) {
  // 0 is written "unlimited"; a number must be at least 1.
  for (const char* value : {"0", "-1", "many"}) {
    KxResult r = Kx({"group", "-i"},
                    std::string("Group: g\nMaxResults: ") + value + "\nUsers:\n\ttester\n");
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_NE(r.err.find(std::string("Invalid maximum value '") + value + "'."),
              std::string::npos)
        << r.err;
  }
  ASSERT_EQ(Kx({"group", "-i"}, "Group: g\nMaxResults: unlimited\nMaxScanRows: 5000\n"
                               "Users:\n\ttester\n")
                .status,
            0);
  std::string form = Kx({"group", "-o", "g"}).out;
  EXPECT_NE(form.find("\nMaxResults:\tunlimited\n"), std::string::npos) << form;
  EXPECT_NE(form.find("\nMaxScanRows:\t5000\n"), std::string::npos) << form;
  EXPECT_NE(form.find("\nMaxLockTime:\tunlimited\n"), std::string::npos) << form;
  // The form shown is taken back as it is.
  EXPECT_EQ(Kx({"group", "-i"}, form).status, 0);
}

}  // namespace
