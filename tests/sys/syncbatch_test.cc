// SysSyncBatch: a few files are synced one by one with every directory on
// their paths, more the same way on several threads, very many with one
// syncfs; a failing sync keeps the batch.
#include "sys/syncbatch.h"

#include <errno.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "sys/syscalls.h"

namespace {

// What the fake calls saw: the path behind each descriptor synced (the
// calls may come from several threads at once).
std::mutex mu;
std::map<int, std::string> opened;
std::multiset<std::string> fsynced, syncfsed;
std::string failFsync;  // "*": every fsync fails; else the path whose fsync fails

void Fake(SysCalls& c) {
  opened.clear();
  fsynced.clear();
  syncfsed.clear();
  c.open = [](const char* path, int flags, mode_t mode) {
    int fd = RealSysCalls().open(path, flags, mode);
    std::lock_guard<std::mutex> l(mu);
    if (fd >= 0) opened[fd] = path;
    return fd;
  };
  c.close = [](int fd) {
    std::lock_guard<std::mutex> l(mu);
    opened.erase(fd);
    return RealSysCalls().close(fd);
  };
  c.fsync = [](int fd) {
    std::lock_guard<std::mutex> l(mu);
    if (failFsync == "*" || failFsync == opened[fd]) {
      errno = EIO;
      return -1;
    }
    fsynced.insert(opened[fd]);
    return 0;
  };
  c.syncfs = [](int fd) {
    std::lock_guard<std::mutex> l(mu);
    syncfsed.insert(opened[fd]);
    return 0;
  };
}

std::string Text(const Error& e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

}  // namespace

TEST(SysSyncBatch, FewFilesAndTheirDirectoriesOneByOneManyByOneSyncfs) {
  TestDir dir("syncbatch");
  const std::string& root = dir.path();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  ASSERT_EQ(system("mkdir -p a/b && touch a/b/f1 a/f2 f3"), 0);
  {
    SysCallsOverride o;
    Fake(o.calls());
    SysSyncBatch batch;
    batch.Add(StrRef("a/b/f1"));
    batch.Add(StrRef("a/f2"));
    batch.Add(StrRef("f3"));
    Error e;
    EXPECT_TRUE(batch.Flush(&e)) << Text(e);
    EXPECT_EQ(fsynced, (std::multiset<std::string>{"a/b/f1", "a/f2", "f3", "a/b", "a", "."}));
    EXPECT_TRUE(syncfsed.empty());
    EXPECT_EQ(batch.Size(), 0u);

    // Past kFewFiles: each file once and each directory, on threads; a
    // failure names the file and keeps the batch.
    ASSERT_EQ(system("mkdir -p m && for i in $(seq 0 40); do touch m/f$i; done"), 0);
    std::multiset<std::string> many = {"m", "."};
    for (int i = 0; i <= 40; i++) {
      batch.Add(StrRef(("m/f" + std::to_string(i)).c_str()));
      many.insert("m/f" + std::to_string(i));
    }
    batch.Add(StrRef("m/f3"));
    failFsync = "m/f17";
    Error me;
    EXPECT_FALSE(batch.Flush(&me));
    EXPECT_NE(Text(me).find("m/f17"), std::string::npos) << Text(me);
    EXPECT_EQ(batch.Size(), 42u);
    failFsync = "";
    fsynced.clear();
    EXPECT_TRUE(batch.Flush(&me));
    EXPECT_EQ(fsynced, many);
    EXPECT_EQ(batch.Size(), 0u);
    EXPECT_TRUE(syncfsed.empty());

    // Past kManyFiles: one syncfs, no fsync.
    fsynced.clear();
    for (size_t i = 0; i <= SysSyncBatch::kManyFiles; i++) batch.Add(StrRef("a/f2"));
    EXPECT_TRUE(batch.Flush(&e)) << Text(e);
    EXPECT_TRUE(fsynced.empty());
    EXPECT_EQ(syncfsed, (std::multiset<std::string>{"a/f2"}));

    // A failure is reported and the files stay in the batch.
    failFsync = "*";
    batch.Add(StrRef("f3"));
    EXPECT_FALSE(batch.Flush(&e));
    EXPECT_NE(Text(e).find("f3"), std::string::npos) << Text(e);
    EXPECT_EQ(batch.Size(), 1u);
    failFsync = "";
    Error again;
    EXPECT_TRUE(batch.Flush(&again));
    EXPECT_EQ(fsynced, (std::multiset<std::string>{"f3", "."}));

    // A missing file cannot be made durable.
    batch.Add(StrRef("gone"));
    Error missing;
    EXPECT_FALSE(batch.Flush(&missing));
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(SysSyncBatch, ScopeInstallsAndRestores) {
  EXPECT_EQ(SysSyncBatch::Current(), nullptr);
  SysSyncBatch outer, inner;
  {
    SysSyncBatch::Scope a(&outer);
    EXPECT_EQ(SysSyncBatch::Current(), &outer);
    {
      SysSyncBatch::Scope b(&inner);
      EXPECT_EQ(SysSyncBatch::Current(), &inner);
    }
    EXPECT_EQ(SysSyncBatch::Current(), &outer);
  }
  EXPECT_EQ(SysSyncBatch::Current(), nullptr);
}
