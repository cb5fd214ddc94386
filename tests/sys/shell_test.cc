// The shell runner: exit statuses pass through; a command killed by a
// signal reads as 255, never as success.
#include "sys/shell.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellTest, StatusOfTheCommand) {
  struct Case {
    const char* command;
    int status;
  } cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -9 $$", 255},
      {"no-such-command-here 2>/dev/null", 127},
  };
  for (const Case& c : cases) {
    Error e;
    EXPECT_EQ(SysRunShell(StrRef(c.command), &e), c.status) << c.command;
    EXPECT_FALSE(e.Test()) << c.command;
  }
}

}  // namespace
