// FlagSet: flag forms, argument-count bits and the error messages.
#include "support/flagset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The usage message every parse error is followed by: each expected error text in this file ends
// with "\nUsage: test".
const ErrorId kUsage = KX_MSG(E_FAILED, 0, EV_USAGE, ES_SUPP, 199, "Usage: test");

// Parsed gives each parse a new FlagSet and a new Error, so no case sees flags or errors left by
// another.
struct Parsed {
  FlagSet flags;
  Error e;
};

// The vector is taken by value and its data() pointer is handed to Parse, so the strings stay
// valid only for the call.
void ParseInto(Parsed* p, std::vector<const char*> args, const char* opts, int counts) {
  p->flags.Parse((int)args.size(), args.data(), opts, counts, kUsage, &p->e);
}

TEST(FlagSet, ValueForms) {
  Parsed p;
  // Option letters: "a." takes the rest of its own argument, "d" and "q" take nothing, and "p:"
  // and "v:" take the rest of the argument or, if nothing is left, the next argument. "-x" is
  // consumed as v's value, and "file" remains as the one argument.
  ParseInto(&p, {"-dq", "-p1666", "-p", "2000", "-a.x", "-a", "-v", "-x", "file"}, "a.dp:qv:", FA_ANY);
  ASSERT_FALSE(p.e.Test()) << p.e.Text().Text();
  // Count counts occurrences, not letters: d, q, two p, two a and v make 7.
  EXPECT_EQ(p.flags.Count(), 7);
  EXPECT_EQ(*p.flags.Get('d'), "true");
  EXPECT_EQ(*p.flags.Get('q'), "true");
  EXPECT_EQ(*p.flags.Get('p', 0), "1666");
  EXPECT_EQ(*p.flags.Get('p', 1), "2000");
  // An index past the last occurrence of a flag returns nullptr rather than failing.
  EXPECT_EQ(p.flags.Get('p', 2), nullptr);
  EXPECT_EQ(*p.flags.Get('a', 0), ".x");  // "." takes the rest of the argument
  EXPECT_EQ(*p.flags.Get('a', 1), "");    // possibly empty, never the next one
  EXPECT_EQ(*p.flags.Get('v'), "-x");     // ":" with nothing left takes the next
  EXPECT_FALSE(p.flags.Has('x'));
  ASSERT_EQ(p.flags.ArgCount(), 1);
  EXPECT_EQ(p.flags.Arg(0), "file");
}

TEST(FlagSet, LoneDashAndLaterDashesAreArguments) {
  Parsed p;
  // After the lone "-", parsing of flags stops, so the second "-f" is kept as an argument and only
  // one f occurrence is counted.
  ParseInto(&p, {"-f", "-", "-f"}, "f", FA_ANY);
  ASSERT_FALSE(p.e.Test());
  EXPECT_EQ(p.flags.Count(), 1);
  ASSERT_EQ(p.flags.ArgCount(), 2);
  EXPECT_EQ(p.flags.Arg(0), "-");
  EXPECT_EQ(p.flags.Arg(1), "-f");
}

TEST(FlagSet, ErrorsAreFollowedByTheUsage) {
  struct Case {
    std::vector<const char*> args;
    const char* opts;
    int counts;
    const char* text;
  };
  // The cases cover an unknown letter, ':' used as a letter, a value flag at the end of the
  // arguments, arguments under FA_NONE, and argument counts that match no set bit.
  const Case cases[] = {
      {{"-z"}, "f", FA_ANY, "Invalid option: -z.\nUsage: test"},
      {{"-:"}, "f:", FA_ANY, "Invalid option: -:.\nUsage: test"},
      {{"-p"}, "p:", FA_ANY, "Option: -p needs argument.\nUsage: test"},
      {{"a"}, "", FA_NONE, "Unexpected arguments.\nUsage: test"},
      {{}, "", FA_ONE, "Missing/wrong number of arguments.\nUsage: test"},
      {{"a", "b", "c", "d"}, "", FA_ONE | FA_TWO | FA_THREE,
       "Missing/wrong number of arguments.\nUsage: test"},
      {{"a"}, "", FA_NONE | FA_TWO, "Missing/wrong number of arguments.\nUsage: test"},
  };
  for (const Case& c : cases) {
    Parsed p;
    ParseInto(&p, c.args, c.opts, c.counts);
    // Each of these failures has severity E_FAILED, unlike the fatal too-many-flags error below.
    EXPECT_EQ(p.e.GetSeverity(), E_FAILED) << c.text;
    EXPECT_EQ(p.e.Text(), c.text);
  }
}

TEST(FlagSet, CountBits) {
  struct Case {
    int nargs;
    int counts;
    bool ok;
  };
  // FA_MORE accepts both 4 and 9 arguments. A count whose bit is not set fails, for example 2
  // arguments under FA_ONE.
  const Case cases[] = {
      {0, FA_NONE, true},  {1, FA_ONE, true},    {2, FA_TWO, true},   {3, FA_THREE, true},
      {4, FA_MORE, true},  {9, FA_MORE, true},   {2, FA_ONE, false},  {0, FA_ONE, false},
      {3, FA_TWO, false},  {1, FA_NONE, false},  {0, 47, true},       {5, 47, true},
      {0, 33, true},       {2, 33, false},       {1, 3, true},        {0, 3, false},
  };
  // Nine names are enough for the largest nargs in the table, and Parse reads only the first
  // nargs.
  const char* args[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  for (const Case& c : cases) {
    FlagSet f;
    Error e;
    f.Parse(c.nargs, args, "", c.counts, kUsage, &e);
    EXPECT_EQ(!e.Test(), c.ok) << c.nargs << " args, bits " << c.counts;
  }
}

TEST(FlagSet, DefaultArgumentWhenNoneGiven) {
  FlagSet f;
  Error e;
  // With no arguments at all, FA_DEFAULT supplies one empty argument, which satisfies FA_ONE.
  f.Parse(0, (const char* const*)nullptr, "f", FA_DEFAULT | FA_ONE, kUsage, &e);
  ASSERT_FALSE(e.Test());
  ASSERT_EQ(f.ArgCount(), 1);
  EXPECT_EQ(f.Arg(0), "");
}

TEST(FlagSet, TwentyFlagsAllowedTwentyFirstFatal) {
  // Twenty 'q' letters in one argument give twenty occurrences, exactly the number allowed.
  std::string twenty = "-" + std::string(20, 'q');
  std::vector<const char*> ok{twenty.c_str()};
  Parsed a;
  ParseInto(&a, ok, "q", FA_ANY);
  EXPECT_FALSE(a.e.Test());
  EXPECT_EQ(a.flags.Count(), 20);

  Parsed b;
  // A twenty-first occurrence is a fatal error, and its text carries no usage line.
  ParseInto(&b, {twenty.c_str(), "-q"}, "q", FA_ANY);
  EXPECT_TRUE(b.e.IsFatal());
  EXPECT_EQ(b.e.Text(), "Too many options on command!");
}

TEST(FlagSet, ParsesRpcArgumentsAndCopiesThem) {
  StrBuf a0("-c12"), a1("file");
  StrPtr args[2] = {a0, a1};
  FlagSet f;
  Error e;
  // This overload takes StrPtr arguments. Overwriting a0 and a1 afterwards leaves the parsed
  // results unchanged, which shows the values were copied.
  f.Parse(2, args, "c:", FA_ANY, kUsage, &e);
  a0.Set("XXXX");
  a1.Set("YYYY");
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(*f.Get('c'), "12");
  EXPECT_EQ(f.Arg(0), "file");
}

}  // namespace
