// The help table agrees with the command table: one entry per command,
// another name always points at a described command, and every flag a
// command accepts is described in its help.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "common/testfile.h"
#include "server/cmdhelp.h"
#include "server/cmdtable.h"

namespace {

TEST(CmdHelp, EveryCommandHasOneEntryAndEveryEntryACommand) {
  std::set<std::string> commands, helped;
  for (const RhCommandDef* d = AllCommandDefs(); d->name; d++)
    if (!strncmp(d->name, "user-", 5)) commands.insert(d->name + 5);
  std::string last;
  for (const RhHelpDef* h = AllHelpDefs(); h->name; h++) {
    EXPECT_TRUE(helped.insert(h->name).second) << "two entries for " << h->name;
    EXPECT_LT(last, h->name) << "not in alphabetical order: " << h->name;
    last = h->name;
    if (h->sameAs) {
      const RhHelpDef* t = FindHelpDef(h->sameAs);
      ASSERT_NE(t, nullptr) << h->name << " names " << h->sameAs;
      EXPECT_EQ(t->sameAs, nullptr) << h->name << " -> " << h->sameAs << " is a chain";
    } else {
      EXPECT_GT(strlen(h->summary), 0u) << h->name;
      EXPECT_GT(strlen(h->text), 0u) << h->name;
    }
  }
  EXPECT_EQ(commands, helped);
}

TEST(CmdHelp, EveryFlagOfACommandIsDescribed) {
  for (const RhCommandDef* d = AllCommandDefs(); d->name; d++) {
    if (strncmp(d->name, "user-", 5) || !d->options) continue;
    const RhHelpDef* h = FindHelpDef(d->name + 5);
    ASSERT_NE(h, nullptr) << d->name;
    if (h->sameAs) h = FindHelpDef(h->sameAs);
    std::string text = std::string("\n") + h->text;
    for (const char* o = d->options; *o; o++) {
      if (*o == ':' || *o == '.') continue;
      std::string line = std::string("\n  -") + *o + " ";
      EXPECT_NE(text.find(line), std::string::npos)
          << d->name << ": flag -" << *o << " is not described";
    }
  }
}

// Every "kx help WORD" that a message or form of the server or of kx
// mentions is answered: by a command, a topic, or kx itself.
TEST(CmdHelp, EveryHelpTheProgramsMentionExists) {
  std::set<std::string> known = {"commands", "usage", "environment", "COMMAND", "TOPIC", "NAME"};
  for (const RhHelpDef* h = AllHelpDefs(); h->name; h++) known.insert(h->name);
  for (const RhHelpDef* h = AllHelpTopics(); h->name; h++) known.insert(h->name);
  std::regex mention("kx help ([a-zA-Z]+)");
  int found = 0;
  for (const char* dir : {"/src", "/client"}) {
    for (auto& f : std::filesystem::recursive_directory_iterator(std::string(KX_SOURCE_DIR) + dir)) {
      if (f.path().extension() != ".cc" && f.path().extension() != ".h") continue;
      std::string text = ReadFile(f.path());
      for (std::sregex_iterator m(text.begin(), text.end(), mention), end; m != end; ++m) {
        found++;
        EXPECT_TRUE(known.count((*m)[1])) << f.path() << " mentions 'kx help " << (*m)[1] << "'";
      }
    }
  }
  EXPECT_GT(found, 5);
}

}  // namespace
