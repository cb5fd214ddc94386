// SysTempList: a temporary made beside another file is on the process's
// list from its naming until the last of its holders (the file object, a
// batch waiting to rename it) lets go; the list goes with the last path.
// When the process is killed, the server removes what the list names, but
// only files named after that process.
#include "sys/templist.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "common/testfile.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"
#include "sys/syncbatch.h"

namespace {

std::string ListOf(int pid) {
  char path[1200];
  SysRenameListPath(pid, path, sizeof path);
  return path;
}

class SysTempList : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TEMP", temp.path().c_str(), 1);
    SysNoteTempDir();
  }
  TestDir temp{"kxtemplist"};
  TestDir depot{"kxtemplistdepot"};
};

TEST_F(SysTempList, ListedFromNamingUntilTheLastHolderLetsGo) {
  std::string list = ListOf(getpid());
  ASSERT_FALSE(list.empty());
  Error e;
  // A temporary that is renamed later by a batch.
  FileSys* f = CreateFile(LFT_BINARY);
  f->MakeTempBeside(StrRef((depot / "a,v").c_str()));
  std::string temp1 = f->Path().Text();
  EXPECT_EQ(ReadFile(list), temp1 + "\n");  // before the file exists
  f->WriteFile(StrRef("new"), &e);
  ASSERT_FALSE(e.Test());
  SysSyncBatch batch;
  batch.AddRename(f->Path(), StrRef((depot / "a,v").c_str()));
  delete f;
  EXPECT_EQ(ReadFile(list), temp1 + "\n");  // the batch holds it: one line
  // A second temporary, removed when its object goes.
  FileSys* g = CreateFile(LFT_BINARY);
  g->SetDeleteOnClose();
  g->MakeTempBeside(StrRef((depot / "b,v").c_str()));
  std::string temp2 = g->Path().Text();
  g->WriteFile(StrRef("scratch"), &e);
  EXPECT_EQ(ReadFile(list), temp1 + "\n" + temp2 + "\n");
  delete g;
  EXPECT_FALSE(Exists(temp2));
  EXPECT_TRUE(Exists(list));  // the batch still waits
  ASSERT_TRUE(batch.Publish(&e));
  EXPECT_EQ(ReadFile(depot / "a,v"), "new");
  EXPECT_FALSE(Exists(list));
}

// A child killed while writing: its temporary goes, with its list; a
// listed file not named after the child stays.
TEST_F(SysTempList, KilledProcessLeavesNothingListed) {
  std::string other = depot / "tmp.1.1";
  WriteFile(other, "someone else's");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    Error e;
    FileSys* f = CreateFile(LFT_BINARY);
    f->SetDeleteOnClose();
    f->MakeTempBeside(StrRef((depot / "x,d/1.1").c_str()));
    f->CreateParentDirs(&e);
    f->Open(FOM_WRITE, &e);
    f->Write("partial", 7, &e);
    SysTempListAdd(StrRef(other.c_str()));
    std::string path = f->Path().Text();
    if (write(fds[1], path.data(), path.size()) < 0) _exit(1);
    close(fds[1]);
    pause();
    _exit(0);
  }
  close(fds[1]);
  char buf[1200];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  std::string temp(buf, (size_t)n);
  EXPECT_TRUE(Exists(temp));
  EXPECT_TRUE(Exists(ListOf(pid)));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(Exists(temp));
  SysRemoveTempFilesOf(pid);
  EXPECT_FALSE(Exists(temp));
  EXPECT_FALSE(Exists(ListOf(pid)));
  EXPECT_TRUE(Exists(other));
}

}  // namespace
