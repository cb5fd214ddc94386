// Protections, triggers and the type map as forms.
#include "dm/forms/dmlistforms.h"

#include "dmtestutil.h"

namespace {

using ListFormTest = DmTest;

// Protections round-trip in order, and unchanged input is reported as such. Invalid lines are
// refused without touching the table, and a new save replaces all earlier rows.
TEST_F(ListFormTest, Protections) {
  std::string f = Out("protect", "");
  EXPECT_NE(f.find("# Vandrell Protections Specification.\n"), std::string::npos);
  EXPECT_NE(f.find("\nProtections:\n"), std::string::npos) << f;  // shown while empty
  // Three lines, one with an excluding path and one whose permission is prefixed with =, each kept
  // as one db.protect row.
  std::string in = "Protections:\n\twrite user * * //...\n\tread group dev 10.0.0.* -//depot/secret/...\n"
                   "\t=write user bob * //depot/main/...\n";
  EXPECT_EQ(In("protect", in), "Protections saved.");
  EXPECT_EQ(Rows("db.protect"), 3);
  std::string out = Out("protect", "");
  EXPECT_NE(out.find("\nProtections:\n\twrite user * * //...\n\tread group dev 10.0.0.* "
                     "-//depot/secret/...\n\t=write user bob * //depot/main/...\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(In("protect", out), "Protections not changed.");
  EXPECT_EQ(In("protect", "Protections:\n\twrite person * * //...\n"),
            "ERROR: Error detected at line 2.\nIndicator must be 'user' or 'group', not 'person'.");
  EXPECT_EQ(In("protect", "Protections:\n\tpowerful user * * //...\n"),
            "ERROR: Error detected at line 2.\nInvalid permission 'powerful'.");
  // The refused inputs left the three rows in place.
  EXPECT_EQ(Rows("db.protect"), 3);
  EXPECT_EQ(In("protect", "Protections:\n\tsuper user alice * //...\n"), "Protections saved.");
  // The whole list is replaced, not merged, so one row remains.
  EXPECT_EQ(Rows("db.protect"), 1);
}

// A quoted command stays one word, and the trigger type submit is shown back as change-submit.
TEST_F(ListFormTest, Triggers) {
  std::string in = "Triggers:\n\tcheck change-submit //depot/... \"/bin/check %changelist%\"\n"
                   "\told submit -//depot/x/... /bin/x\n\tf form-out client /bin/f\n";
  EXPECT_EQ(In("triggers", in), "Triggers saved.");
  std::string out = Out("triggers", "");
  EXPECT_NE(out.find("\nTriggers:\n\tcheck change-submit //depot/... \"/bin/check %changelist%\"\n"
                     "\told change-submit -//depot/x/... /bin/x\n\tf form-out client /bin/f\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(In("triggers", out), "Triggers not changed.");
  EXPECT_EQ(In("triggers", "Triggers:\n\tt after-lunch //... cmd\n"),
            "ERROR: Error detected at line 2.\nInvalid trigger 'after-lunch'.");
  // An unquoted two-word command makes one word too many for a trigger line.
  EXPECT_EQ(In("triggers", "Triggers:\n\tt change-submit //... two words\n"),
            "ERROR: Error detected at line 2.\nWrong number of words for field 'Triggers'.");
}

// The type map is stored as one db.domain row and round-trips as entered. It refuses an unknown
// file type and does not show up in a client's view.
TEST_F(ListFormTest, TypeMap) {
  EXPECT_EQ(In("typemap", "TypeMap:\n\tbinary //....gif\n\ttext+k //depot/src/...\n"),
            "TypeMap saved.");
  EXPECT_EQ(Rows("db.domain"), 1);
  std::string out = Out("typemap", "");
  EXPECT_NE(out.find("\nTypeMap:\n\tbinary //....gif\n\ttext+k //depot/src/...\n"), std::string::npos)
      << out;
  EXPECT_EQ(In("typemap", out), "TypeMap not changed.");
  std::string bad = In("typemap", "TypeMap:\n\tnosuchtype //...\n");
  // Only the ERROR: prefix is checked.
  EXPECT_EQ(bad.rfind("ERROR: ", 0), 0u) << bad;
  // Type map lines do not show up as anybody's client view.
  ASSERT_EQ(In("client", Out("client", "ws")), "Client ws saved.");
  EXPECT_NE(Out("client", "ws").find("\nView:\n\t//depot/... //ws/...\n"), std::string::npos);
}

}  // namespace
