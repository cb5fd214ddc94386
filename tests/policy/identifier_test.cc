// The identifier rules as a table of (text, flag word) -> outcome.
#include "policy/identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "policy/msgpolicy.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// One row of the table: input text, flag word, the expected message ids and the expected rewritten
// text.
struct Case {
  std::string text;
  int flags;
  const ErrorId* first;   // null: accepted
  const ErrorId* second;  // a further message after a null directory
  const char* after;      // the text after the call, when it changes
};

TEST(Identifier, Rules) {
  const std::string utf8 = "\xc3\xa9t\xc3\xa9";  // UTF-8 letters
  // A null directory and a relative part can both be reported, first the null directory, as
  // "//depot//./x" shows. Names of 1024 characters pass and 1025 fail. Blanks become underscores
  // for user arguments, form names and counters, but stay for paths.
  const Case cases[] = {
      {"//depot/main/...", IdentPath, nullptr, nullptr, nullptr},
      {"//depot//main", IdentPath, &MsgPolicy::IdNullDir, nullptr, nullptr},
      {"//depot/main/", IdentPath, &MsgPolicy::IdNullDir, nullptr, nullptr},
      {"//depot//./x", IdentPath, &MsgPolicy::IdNullDir, &MsgPolicy::IdRelative, nullptr},
      {"//depot/./x", IdentPath, &MsgPolicy::IdRelative, nullptr, nullptr},
      {"//depot/../x", IdentPath, &MsgPolicy::IdRelative, nullptr, nullptr},
      {"//depot/..", IdentPath, &MsgPolicy::IdRelative, nullptr, nullptr},
      {"//depot/.x/..y", IdentPath, nullptr, nullptr, nullptr},
      {"./x", IdentPath, nullptr, nullptr, nullptr},
      {"12345", IdentFormName, &MsgPolicy::IdNumeric, nullptr, nullptr},
      {"12345", IdentUserArg, nullptr, nullptr, nullptr},
      {"-bob", IdentFormName, &MsgPolicy::IdInitialDash, nullptr, nullptr},
      {"-bob", IdentUserArg, nullptr, nullptr, nullptr},
      {"my client", IdentUserArg, nullptr, nullptr, "my_client"},
      {"my client", IdentFormName, nullptr, nullptr, "my_client"},
      {"a b", IdentPath, nullptr, nullptr, nullptr},  // blanks kept without 0x01
      {"a\tb", IdentUserArg, &MsgPolicy::IdNonPrintable, nullptr, nullptr},
      {"a\x7f", IdentUserArg, &MsgPolicy::IdNonPrintable, nullptr, nullptr},
      {std::string(1025, 'a'), IdentAnything, &MsgPolicy::IdTooLong, nullptr, nullptr},
      {std::string(1025, 'a'), IdentUserArg, &MsgPolicy::IdTooLong, nullptr, nullptr},
      {std::string(1024, 'a'), IdentFormName, nullptr, nullptr, nullptr},
      {"-x\t@*", IdentAnything, nullptr, nullptr, nullptr},
      {"//depot/%%1/x", IdentPath, nullptr, nullptr, nullptr},
      {"dep%%1", IdentDepot, &MsgPolicy::IdWildcards, nullptr, nullptr},
      {"dep*", IdentDepot, &MsgPolicy::IdWildcards, nullptr, nullptr},
      {"a...b", IdentFormName, &MsgPolicy::IdWildcards, nullptr, nullptr},
      {"a..b", IdentFormName, nullptr, nullptr, nullptr},
      {utf8, IdentFormName, nullptr, nullptr, nullptr},
      {"", IdentUserArg, &MsgPolicy::IdEmpty, nullptr, nullptr},
      {"", IdentUserArgEmpty, nullptr, nullptr, nullptr},
      {"", IdentEmptySlashNumeric, nullptr, nullptr, nullptr},
      {"", IdentAllowEmpty, &MsgPolicy::IdNumeric, nullptr, nullptr},  // digits mark never cleared
      {"a@b", IdentUserArg, &MsgPolicy::IdRevChars, nullptr, nullptr},
      {"a#b", IdentFormName, &MsgPolicy::IdRevChars, nullptr, nullptr},
      {"a@b", IdentProtectHost, &MsgPolicy::IdRevChars, nullptr, nullptr},
      {"a@b#1", IdentAllowRevChars, nullptr, nullptr, nullptr},
      {"a/b", IdentDepot, &MsgPolicy::IdSlashes, nullptr, nullptr},
      {"a//b", IdentFormName, nullptr, nullptr, nullptr},  // slashes without path checks
      {"a//b/", IdentUserArg, nullptr, nullptr, nullptr},  // slashes without path checks
      {"x y", IdentCounter, nullptr, nullptr, "x_y"},
      {"x/y", IdentCounter, &MsgPolicy::IdSlashes, nullptr, nullptr},
      {"1 2", IdentCounter, nullptr, nullptr, "1_2"},  // the blank clears the digits mark
      {"12", IdentCounter, &MsgPolicy::IdNumeric, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The length is passed so that each row's text is taken at its full size.
    StrBuf id(StrRef(c.text.data(), (int)c.text.size()));
    Error e;
    CheckIdentifier(&id, c.flags, &e);
    // The label cuts the text to 40 characters so that the 1025-character rows stay readable, and
    // it adds the flag word.
    std::string label = c.text.substr(0, 40) + " / " + std::to_string(c.flags);
    if (!c.first) {
      EXPECT_FALSE(e.IsSet()) << label << ": " << e.Text().Text();
    } else {
      EXPECT_EQ(e.GetSeverity(), E_FAILED) << label;
      // A row with a second id expects two messages; otherwise it expects exactly one.
      EXPECT_EQ(e.IdCount(), c.second ? 2 : 1) << label;
      // These guards keep GetId within the ids that were actually set when the count check has
      // already failed.
      if (e.IdCount() > 0) {
        EXPECT_EQ(e.GetId(0).code, c.first->code) << label;
      }
      if (c.second && e.IdCount() > 1) {
        EXPECT_EQ(e.GetId(1).code, c.second->code) << label;
      }
    }
    // This runs for rejected rows too: the text must match after unless a rewrite is listed, as
    // with "x y" becoming "x_y".
    EXPECT_EQ(std::string(id.Text(), id.Length()), c.after ? c.after : c.text) << label;
  }
}

// The blank is rewritten in place to "a_b/c", yet the message quotes the text as it was passed in.
TEST(Identifier, MessagesQuoteTheTextAsPassed) {
  StrBuf id("a b/c");
  Error e;
  CheckIdentifier(&id, IdentCounter, &e);
  EXPECT_STREQ(id.Text(), "a_b/c");
  EXPECT_STREQ(e.Text().Text(), "Slashes (/) not allowed in 'a b/c'.");
  StrBuf w("x*");
  Error e2;
  CheckIdentifier(&w, IdentFormName, &e2);
  EXPECT_STREQ(e2.Text().Text(), "Wildcards (*, %%x, ...) not allowed in 'x*'.");
}

}  // namespace
