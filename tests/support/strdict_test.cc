/*
 * Runs one set of dictionary rules against both StrBufDict and StrPtrDict through a typed test
 * suite, so each TYPED_TEST body is instantiated once per type. The rules cover repeated names,
 * removal order, exact name matching, the numeric, indexed, text and argv setters, the
 * required-variable error, copying and clearing. A final plain test applies only to StrBufDict and
 * checks that it keeps its own copies of names and values.
 */
#include "support/strdict.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/error.h"

namespace {

// Both dictionaries share the rules; each test runs on both.
template <typename T>
class StrDictTest : public ::testing::Test {};
using DictTypes = ::testing::Types<StrBufDict, StrPtrDict>;
TYPED_TEST_SUITE(StrDictTest, DictTypes);

std::string Get(StrDict& d, const char* n) {
  const StrPtr* v = d.GetVar(n);
  return v ? std::string(v->View()) : "<none>";
}

TYPED_TEST(StrDictTest, DuplicatesAndRemoval) {
  TypeParam d;
  d.SetVar("x", "1");
  d.SetVar("y", "y1");
  d.SetVar("x", "2");
  d.SetVar("z", "z1");
  EXPECT_EQ(Get(d, "x"), "1");  // the first entry of a name wins
  d.RemoveVar("x");
  // RemoveVar drops only one entry per call, so the second "x" entry, which was hidden by the
  // first, now answers.
  EXPECT_EQ(Get(d, "x"), "2");
  // The last entry ("z") was swapped into the removed one's place.
  StrRef n, v;
  ASSERT_TRUE(d.GetVar(0, n, v));
  EXPECT_EQ(std::string(n.View()), "z");
  // After one removal three entries remain at indices 0 to 2, so asking for index 3 must fail.
  EXPECT_FALSE(d.GetVar(3, n, v));
  // This takes away the remaining "x". Removing a name that was never set, on the next line, must
  // leave the other entries untouched.
  d.RemoveVar("x");
  d.RemoveVar("nothing");
  EXPECT_EQ(Get(d, "x"), "<none>");
  EXPECT_EQ(Get(d, "y"), "y1");
  EXPECT_EQ(Get(d, "z"), "z1");
}

TYPED_TEST(StrDictTest, NamesCompareExactlyWhateverTheCaseMode) {
  // The case mode is process-wide static state, so it is saved and put back. Only EXPECT checks
  // come before the restore, so the restore always runs.
  int saved = StrPtr::CaseMode();
  StrPtr::SetCaseMode(1);
  TypeParam d;
  d.SetVar("Name", "v");
  EXPECT_EQ(Get(d, "name"), "<none>");
  EXPECT_EQ(Get(d, "Name"), "v");
  StrPtr::SetCaseMode(saved);
}

TYPED_TEST(StrDictTest, ConvenienceForms) {
  TypeParam d;
  d.SetVar("n", -12LL);
  // The number joins the name as a second key: GetVar("fmt", 3) finds the entry and GetVar("fmt",
  // 4) does not.
  d.SetVar("fmt", 3, StrRef("third"));
  // SetVarText splits at the first '=' only, so "key" gets "a=b". Text with no '=' becomes a name
  // with an empty value.
  d.SetVarText("key=a=b");
  d.SetVarText("flag");
  const char* argv[] = {"one", "two"};
  // The checks below only show that the first argument is stored under the empty name.
  d.SetArgv(2, argv);
  EXPECT_EQ(Get(d, "n"), "-12");
  EXPECT_EQ(std::string(d.GetVar("fmt", 3)->View()), "third");
  EXPECT_EQ(d.GetVar("fmt", 4), nullptr);
  EXPECT_EQ(Get(d, "key"), "a=b");
  EXPECT_EQ(Get(d, "flag"), "");
  EXPECT_EQ(Get(d, ""), "one");

  d.ReplaceVar("n", StrRef("new"));
  EXPECT_EQ(Get(d, "n"), "new");

  Error e;
  // The Error form of GetVar turns a missing name into a fatal error whose text quotes the name.
  EXPECT_EQ(d.GetVar("absent", &e), nullptr);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_STREQ(e.Text().Text(), "Required parameter 'absent' not set!");

  StrBufDict copy;
  copy.SetVar("old", "gone");
  // CopyVars replaces the target's entries rather than merging, so "old" is gone afterwards.
  copy.CopyVars(d);
  EXPECT_EQ(Get(copy, "old"), "<none>");
  EXPECT_EQ(Get(copy, "key"), "a=b");

  d.Clear();
  EXPECT_EQ(Get(d, "key"), "<none>");
  d.SetVar("again", "1");  // re-uses a kept entry
  EXPECT_EQ(Get(d, "again"), "1");
}

// The name and value strings are changed and then destroyed after SetVar. Reading back "v" under
// "k" shows the dictionary holds its own copies, and the copy constructed below keeps them after
// the source is cleared.
TEST(StrBufDict, OwnsCopies) {
  StrBufDict d;
  {
    std::string name = "k", value = "v";
    d.SetVar(StrRef(name.c_str()), StrRef(value.c_str()));
    name[0] = 'X';
    value[0] = 'Y';
  }
  EXPECT_EQ(Get(d, "k"), "v");
  StrBufDict c(d);
  d.Clear();
  EXPECT_EQ(Get(c, "k"), "v");
}

}  // namespace
