// The command table against the tables it dispatches into.
#include "server/cmdtable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dm/forms/formcmds.h"

namespace {

// Every form command has its row in both tables, with the one form
// handler; no command table row hands DmCmdForm a command it has no row for.
TEST(CmdTableTest, FormCommandsMatchTheirTable) {
  std::set<std::string> forms;
  for (const DmFormCommandDef* f = DmFormCommands(); f->command; f++) {
    forms.insert(f->command);
    const RhCommandDef* d = FindCommandDef(StrRef(f->command));
    ASSERT_TRUE(d) << f->command;
    EXPECT_EQ(d->handler, DmCmdForm) << f->command;
    EXPECT_TRUE(d->options) << f->command;
  }
  int rows = 0;
  for (const RhCommandDef* d = AllCommandDefs(); d->name; d++) {
    if (d->handler != DmCmdForm) continue;
    rows++;
    EXPECT_TRUE(forms.count(d->name)) << d->name;
  }
  EXPECT_EQ(rows, (int)forms.size());
}

// A command allows some count of arguments, and only the known bits.
TEST(CmdTableTest, ArgumentCountsAreKnownBits) {
  for (const RhCommandDef* d = AllCommandDefs(); d->name; d++) {
    if (!d->options) continue;  // call-backs parse no flags
    EXPECT_NE(d->counts & FA_ANY, 0) << d->name;
    EXPECT_EQ(d->counts & ~(FA_ANY | FA_DEFAULT), 0) << d->name;
  }
}

TEST(CmdTableTest, NamesAreUnique) {
  std::set<std::string> seen;
  for (const RhCommandDef* d = AllCommandDefs(); d->name; d++)
    EXPECT_TRUE(seen.insert(d->name).second) << d->name;
}

}  // namespace
