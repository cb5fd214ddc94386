// SysByteLock: one holder per byte (another process, or the same one a
// second time, finds it busy); another byte is free; a killed holder
// leaves nothing busy.
#include "sys/bytelock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testdir.h"

namespace {

TEST(SysByteLock, OneProcessPerItemAndADeadHolderFreesIt) {
  TestDir dir("bytelock");
  StrBuf path(dir.File("busy.lock").c_str());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SysByteLock held;
    Error e;
    bool busy = false;
    char ok = held.TryLock(path, 5, &busy, &e) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  SysByteLock mine;
  Error e;
  bool busy = false;
  EXPECT_FALSE(mine.TryLock(path, 5, &busy, &e));
  EXPECT_TRUE(busy);
  EXPECT_FALSE(e.Test());
  EXPECT_TRUE(mine.TryLock(path, 6, &busy, &e));
  EXPECT_FALSE(busy);
  // Within the process an item is held once.
  SysByteLock again;
  EXPECT_FALSE(again.TryLock(path, 6, &busy, &e));
  EXPECT_TRUE(busy);
  mine.Release();
  EXPECT_TRUE(again.TryLock(path, 6, &busy, &e));
  again.Release();
  EXPECT_FALSE(mine.Held());

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.TryLock(path, 5, &busy, &e)) << busy;
  close(ready[0]);
  close(ready[1]);

  // A path that cannot be opened is an error, not "busy".
  SysByteLock none;
  EXPECT_FALSE(none.TryLock(StrRef((dir.File("missing") + "/x").c_str()), 1, &busy, &e));
  EXPECT_FALSE(busy);
  EXPECT_TRUE(e.Test());
}

}  // namespace
