// Edited form definitions: every type shows its definition and takes it
// back unchanged; an edited definition changes the forms of its type;
// definitions that would lose values (added fields, removed or retyped
// built-in fields, values the records cannot hold) are refused and leave
// nothing stored.
#include "dm/forms/dmeditspec.h"

#include "dmtestutil.h"

namespace {

// Adds nothing to DmTest; the tests drive definitions and forms only through Out, In and Del,
// which return the reply text, and use ReplaceFirst to make edits.
class EditSpecTest : public DmTest {};

// Handing the shown text straight back must be reported as not changed, and the Del that follows
// must say not defined, so neither showing nor an unchanged In stores anything.
TEST_F(EditSpecTest, EveryTypeRoundTripsUnchanged) {
  // firstField is a whole definition line from tab to newline, so a field whose name only starts
  // the same way can't match; its words are field code, name, type, word count and a last word
  // such as key or optional.
  const struct {
    const char* type;
    const char* firstField;
  } kTypes[] = {
      {"branch", "\t301 Branch word 32 key\n"},   {"change", "\t201 Change word 10 key\n"},
      {"changex", "\t209 Jobs wlist 32 optional\n"}, {"client", "\t301 Client word 32 key\n"},
      {"depot", "\t251 Depot word 32 key\n"},     {"group", "\t405 Users wlist 32 default\n"},
      {"job", "\t101 Job word 32 required\n"},    {"label", "\t312 Revision word 64 optional\n"},
      {"protect", "\t501 Protections wlist 64 default\n"},
      {"spec", "\t351 Fields wlist 0 required\n"}, {"specw", "\t357 Required wlist 0 optional\n"},
      {"triggers", "\t551 Triggers wlist 64 default\n"},
      {"typemap", "\t601 TypeMap wlist 64 default\n"}, {"user", "\t651 User word 32 key\n"},
  };
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.type);
    // "spec:" plus the type name, e.g. "spec:client", selects the type's definition rather than an
    // object of that type.
    std::string kind = std::string("spec:") + t.type;
    std::string form = Out(kind.c_str(), "");
    EXPECT_NE(form.find(t.firstField), std::string::npos) << form;
    EXPECT_NE(form.find("\nComments:\n\t# "), std::string::npos) << form;
    EXPECT_EQ(In(kind.c_str(), form), std::string("Spec ") + t.type + " not changed.");
    EXPECT_EQ(Del(kind.c_str(), ""), std::string("ERROR: Spec ") + t.type + " not defined.");
  }
}

TEST_F(EditSpecTest, StoredClientDefinitionShapesClientForms) {
  std::string spec = Out("spec:client", "");
  // The three edits narrow LineEnd to two values, make Host required and add a comment line; the
  // checks that follow test each effect on client forms.
  std::string edited = ReplaceFirst(spec, "\tLineEnd local/unix/mac/win/share\n", "\tLineEnd local/unix\n");
  edited = ReplaceFirst(edited, "\t305 Host word 32 optional\n", "\t305 Host word 32 required\n");
  edited = ReplaceFirst(edited, "\t# A Vandrell Client Specification.\n",
                   "\t# A Vandrell Client Specification.\n\t# Site rule: name your host.\n");
  // ASSERT, since every later check in this test assumes the edited client definition is stored.
  ASSERT_EQ(In("spec:client", edited), "Spec client saved.");
  // Sending the stored text again gives not changed, the same reply as for an untouched built-in
  // definition.
  EXPECT_EQ(In("spec:client", edited), "Spec client not changed.");
  EXPECT_EQ(Out("spec:client", ""), edited);

  std::string form = Out("client", "alice-ws");
  // rfind starting at 0 can only match at position 0, so the form must begin with the definition's
  // comment lines, shown without their leading tab.
  EXPECT_EQ(form.rfind("# A Vandrell Client Specification.\n# Site rule: name your host.\n", 0), 0u)
      << form;
  EXPECT_NE(In("client", ReplaceFirst(form, "LineEnd:\tlocal", "LineEnd:\twin"))
                .find("Value for field 'LineEnd' must be one of local/unix."),
            std::string::npos);
  EXPECT_NE(In("client", ReplaceFirst(form, "Host:\thosta\n", "")).find("Missing required field 'Host'."),
            std::string::npos);
  EXPECT_EQ(In("client", ReplaceFirst(form, "LineEnd:\tlocal", "LineEnd:\tunix")), "Client alice-ws saved.");

  // Clients that only know the older form keep getting the built-in one.
  ctx.clientProtocol = 10;
  // At clientProtocol 10 the form lacks the added comment, so it is built from the built-in
  // definition.
  EXPECT_EQ(Out("client", "alice-ws").find("Site rule"), std::string::npos);
  // Set back so the remaining calls in this test are served the stored definitions.
  ctx.clientProtocol = 99;

  // The two change forms share a table but not their definitions.
  std::string change = ReplaceFirst(Out("spec:change", ""), "\t# A Vandrell Change Specification.\n",
                               "\t# A Vandrell Change Specification.\n\t# Edited.\n");
  ASSERT_EQ(In("spec:change", change), "Spec change saved.");
  // changex still shows its built-in text: it has no "# Edited." line, and In reports it as not
  // changed.
  std::string changex = Out("spec:changex", "");
  EXPECT_EQ(changex.find("# Edited."), std::string::npos);
  EXPECT_EQ(In("spec:changex", changex), "Spec changex not changed.");

  EXPECT_EQ(Del("spec:client", ""), "Spec client deleted.");

  // Presets give a new object's values; an existing one keeps its own.
  // (the built-in client definition has no presets, so the section is new)
  ASSERT_EQ(spec.find("\nPresets:"), std::string::npos);
  // The Presets section goes after the whole definition; each line is a field name and its value,
  // with a value of several words in double quotes.
  std::string preset =
      spec + "\nPresets:\n\tSubmitOptions leaveunchanged\n\tDescription \"Team build machine\"\n";
  // A preset value is checked against what the client form can store, as field values are, so
  // "keep" is refused.
  EXPECT_NE(In("spec:client", ReplaceFirst(preset, "SubmitOptions leaveunchanged", "SubmitOptions keep"))
                .find("Value 'keep' of field 'SubmitOptions' isn't one the client form can store."),
            std::string::npos);
  ASSERT_EQ(In("spec:client", preset), "Spec client saved.");
  // A new client, bob-ws, gets both preset values, while the existing alice-ws checked next does
  // not.
  std::string fresh = Out("client", "bob-ws");
  EXPECT_NE(fresh.find("\nSubmitOptions:\tleaveunchanged\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\nDescription:\n\tTeam build machine\n"), std::string::npos) << fresh;
  EXPECT_EQ(Out("client", "alice-ws").find("Team build"), std::string::npos);
  EXPECT_EQ(In("client", fresh), "Client bob-ws saved.");
  EXPECT_EQ(Del("spec:client", ""), "Spec client deleted.");
  // Presets work the same way for depot, group and user; these definitions stay stored to the end
  // of the test.
  ASSERT_EQ(In("spec:depot", Out("spec:depot", "") + "\nPresets:\n\tDescription \"Shared sources\"\n"),
            "Spec depot saved.");
  EXPECT_NE(Out("depot", "tools").find("\nDescription:\n\tShared sources\n"), std::string::npos);
  ASSERT_EQ(In("spec:group", Out("spec:group", "") + "\nPresets:\n\tMaxResults 5000\n"),
            "Spec group saved.");
  EXPECT_NE(Out("group", "devs").find("\nMaxResults:\t5000\n"), std::string::npos);
  ASSERT_EQ(In("spec:user", Out("spec:user", "") + "\nPresets:\n\tJobView status=open\n"),
            "Spec user saved.");
  EXPECT_NE(Out("user", "carol").find("\nJobView:\tstatus=open\n"), std::string::npos);
  // With the client definition deleted, Out gives back exactly the built-in text captured at the
  // start.
  EXPECT_EQ(Out("spec:client", ""), spec);
  EXPECT_EQ(Out("client", "alice-ws").find("Site rule"), std::string::npos);
}

TEST_F(EditSpecTest, DefinitionsThatWouldLoseValuesAreRefused) {
  // Every case edits its own copy of this built-in text, so no case sees another's edit.
  std::string spec = Out("spec:client", "");
  // from is replaced at its first occurrence by to, and error must appear in the reply; code 320
  // lies inside 301 to 349 and meets the added-field rule, while 360 is refused for its range.
  const struct {
    const char* from;
    const char* to;
    const char* error;
  } kCases[] = {
      {"\t311 View wlist 64 optional\n", "\t311 View wlist 64 optional\n\t320 Site word 32 optional\n",
       "The client form can't take new field 'Site': only jobs keep values of added fields."},
      {"\t311 View wlist 64 optional\n", "\t311 View wlist 64 optional\n\t360 Site word 32 optional\n",
       "Field code 360 of 'Site' must be from 301 to 349."},
      {"\t307 Root line 64 required\n", "",
       "Field 'Root' (code 307) is built into the client form and can't be removed."},
      {"\t311 View wlist 64 optional\n", "\t311 View llist 64 optional\n",
       "Field 'View' is built into the client form; its name, type and word count can't be changed."},
      {"\t306 Description text 128 optional\n", "\t306 Notes text 128 optional\n",
       "Field 'Description' is built into the client form; its name, type and word count can't be changed."},
      {"\tView 2\n", "\tView 3\n",
       "Field 'View' is built into the client form; its name, type and word count can't be changed."},
      {"\tLineEnd local/unix/mac/win/share\n", "\tLineEnd local/dos\n",
       "Value 'dos' of field 'LineEnd' isn't one the client form can store."},
      {"noallwrite/allwrite,", "noallwrite/allwrite/sharedwrite,",
       "Value 'sharedwrite' of field 'Options' isn't one the client form can store."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.to);
    std::string r = In("spec:client", ReplaceFirst(spec, c.from, c.to));
    EXPECT_NE(r.find(c.error), std::string::npos) << r;
    EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << r;
  }
  // Not defined shows that none of the refused edits was stored.
  EXPECT_EQ(Del("spec:client", ""), "ERROR: Spec client not defined.");
  EXPECT_EQ(Out("spec:client", ""), spec);

  std::string r = In("spec:user", Out("spec:user", "") + "\nPresets:\n\tPassword secret\n");
  EXPECT_NE(r.find("A password can't be preset."), std::string::npos) << r;
  EXPECT_EQ(Del("spec:user", ""), "ERROR: Spec user not defined.");
}

}  // namespace
