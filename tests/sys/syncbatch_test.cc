// SysSyncBatch: a few files are synced one by one with every directory on
// their paths, more the same way on several threads, very many with one
// syncfs; a failing sync keeps the batch; temporaries take their names
// only once synced.
#include "sys/syncbatch.h"

#include <errno.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
std::vector<std::string> events;  // "fsync P", "syncfs P", "rename A B", in order

void Fake(SysCalls& c) {
  opened.clear();
  fsynced.clear();
  syncfsed.clear();
  events.clear();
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
    events.push_back("fsync " + opened[fd]);
    return 0;
  };
  c.syncfs = [](int fd) {
    std::lock_guard<std::mutex> l(mu);
    syncfsed.insert(opened[fd]);
    events.push_back("syncfs " + opened[fd]);
    return 0;
  };
  c.rename = [](const char* from, const char* to) {
    std::lock_guard<std::mutex> l(mu);
    events.push_back(std::string("rename ") + from + " " + to);
    return RealSysCalls().rename(from, to);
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

// A temporary handed over with its final name takes that name only after
// its content (and every other file of the batch) is synced, and before
// the directories are; a failing sync renames nothing.  Publish renames
// without syncing; Discard and the destructor remove what is left.
TEST(SysSyncBatch, RenamesFollowTheSyncOfTheirContent) {
  TestDir dir("syncrename");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_EQ(system("mkdir d && echo old1 > d/a1 && echo new1 > d/t1 && echo new2 > d/t2 && "
                   "touch f3 && echo new3 > d/t3 && echo new4 > d/t4"),
            0);
  auto content = [](const std::string& path) {
    std::string s;
    if (FILE* f = fopen(path.c_str(), "r")) {
      char buf[64];
      size_t n = fread(buf, 1, sizeof buf, f);
      s.assign(buf, n);
      fclose(f);
    }
    return s;
  };
  auto exists = [](const char* path) { return access(path, F_OK) == 0; };
  {
    SysCallsOverride o;
    Fake(o.calls());
    SysSyncBatch batch;
    batch.AddRename(StrRef("d/t1"), StrRef("d/a1"));
    batch.AddRename(StrRef("d/t2"), StrRef("d/a2"));
    batch.Add(StrRef("f3"));
    EXPECT_EQ(batch.Size(), 3u);

    failFsync = "d/t2";
    Error e;
    EXPECT_FALSE(batch.Flush(&e));
    EXPECT_EQ(content("d/a1"), "old1\n");
    EXPECT_FALSE(exists("d/a2"));
    EXPECT_EQ(batch.Size(), 3u);

    failFsync = "";
    events.clear();
    Error ok;
    EXPECT_TRUE(batch.Flush(&ok)) << Text(ok);
    EXPECT_EQ(content("d/a1"), "new1\n");
    EXPECT_EQ(content("d/a2"), "new2\n");
    EXPECT_FALSE(exists("d/t1"));
    EXPECT_FALSE(exists("d/t2"));
    // Every file synced, then the renames in order, then the directories.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(std::multiset<std::string>(events.begin(), events.begin() + 3),
              (std::multiset<std::string>{"fsync d/t1", "fsync d/t2", "fsync f3"}));
    EXPECT_EQ(events[3], "rename d/t1 d/a1");
    EXPECT_EQ(events[4], "rename d/t2 d/a2");
    EXPECT_EQ(std::multiset<std::string>(events.begin() + 5, events.end()),
              (std::multiset<std::string>{"fsync d", "fsync ."}));
    EXPECT_EQ(batch.Size(), 0u);

    // Publish: the renames alone.
    events.clear();
    batch.AddRename(StrRef("d/t3"), StrRef("d/a1"));
    EXPECT_TRUE(batch.Publish(&ok));
    EXPECT_EQ(events, std::vector<std::string>{"rename d/t3 d/a1"});
    EXPECT_EQ(content("d/a1"), "new3\n");

    // SyncContents first: the content now, names untouched; the Flush
    // after it only renames and syncs the directories.  A file added in
    // between is synced by that Flush.
    ASSERT_EQ(system("echo new8 > d/t8 && touch f9"), 0);
    events.clear();
    batch.AddRename(StrRef("d/t8"), StrRef("d/a2"));
    EXPECT_TRUE(batch.SyncContents(&ok)) << Text(ok);
    EXPECT_EQ(events, std::vector<std::string>{"fsync d/t8"});
    EXPECT_EQ(content("d/a2"), "new2\n");
    EXPECT_TRUE(batch.SyncContents(&ok));  // nothing new: nothing done
    EXPECT_EQ(events.size(), 1u);
    events.clear();
    EXPECT_TRUE(batch.Flush(&ok)) << Text(ok);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "rename d/t8 d/a2");
    EXPECT_EQ(std::multiset<std::string>(events.begin() + 1, events.end()),
              (std::multiset<std::string>{"fsync d", "fsync ."}));
    EXPECT_EQ(content("d/a2"), "new8\n");
    ASSERT_EQ(system("echo new10 > d/t10"), 0);
    batch.AddRename(StrRef("d/t10"), StrRef("d/a2"));
    EXPECT_TRUE(batch.SyncContents(&ok));
    batch.Add(StrRef("f9"));
    events.clear();
    EXPECT_TRUE(batch.Flush(&ok)) << Text(ok);
    ASSERT_EQ(events.size(), 5u) << events.size();
    EXPECT_EQ(std::multiset<std::string>(events.begin(), events.begin() + 2),
              (std::multiset<std::string>{"fsync d/t10", "fsync f9"}));
    EXPECT_EQ(events[2], "rename d/t10 d/a2");

    // Given up: the temporary goes, the archive keeps its content.
    batch.AddRename(StrRef("d/t4"), StrRef("d/a1"));
    batch.Discard();
    EXPECT_FALSE(exists("d/t4"));
    EXPECT_EQ(content("d/a1"), "new3\n");
    ASSERT_EQ(system("echo new5 > d/t5"), 0);
    {
      SysSyncBatch dropped;
      dropped.AddRename(StrRef("d/t5"), StrRef("d/a1"));
    }
    EXPECT_FALSE(exists("d/t5"));
    EXPECT_EQ(content("d/a1"), "new3\n");

    // Two temporaries for one name: the flush fails and renames nothing.
    ASSERT_EQ(system("echo new6 > d/t6 && echo new7 > d/t7"), 0);
    batch.AddRename(StrRef("d/t6"), StrRef("d/a1"));
    batch.AddRename(StrRef("d/t7"), StrRef("d/a1"));
    Error twice;
    EXPECT_FALSE(batch.Flush(&twice));
    EXPECT_NE(Text(twice).find("d/a1"), std::string::npos) << Text(twice);
    EXPECT_EQ(content("d/a1"), "new3\n");
    batch.Discard();
    EXPECT_FALSE(exists("d/t6"));
    EXPECT_FALSE(exists("d/t7"));

    // Past kManyFiles: a syncfs before the renames and one after.
    ASSERT_EQ(system("mkdir m && cd m && for i in $(seq 0 2000); do echo $i > t$i; done"), 0);
    events.clear();
    for (size_t i = 0; i <= SysSyncBatch::kManyFiles; i++)
      batch.AddRename(StrRef(("m/t" + std::to_string(i)).c_str()),
                      StrRef(("m/a" + std::to_string(i)).c_str()));
    EXPECT_TRUE(batch.Flush(&ok)) << Text(ok);
    ASSERT_EQ(events.size(), SysSyncBatch::kManyFiles + 3);
    EXPECT_EQ(events.front(), "syncfs m/t0");
    EXPECT_EQ(events[1], "rename m/t0 m/a0");
    EXPECT_EQ(events.back(), "syncfs m/a0");
    EXPECT_EQ(content("m/a2000"), "2000\n");
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(SysSyncBatch, ScopeInstallsAndRestores) {
  EXPECT_EQ(SysSyncBatch::Current(), nullptr);
  EXPECT_FALSE(SysSyncBatch::DefersRenames());
  SysSyncBatch outer, inner;
  {
    SysSyncBatch::Scope a(&outer, true);
    EXPECT_EQ(SysSyncBatch::Current(), &outer);
    EXPECT_TRUE(SysSyncBatch::DefersRenames());
    {
      SysSyncBatch::Scope b(&inner);
      EXPECT_EQ(SysSyncBatch::Current(), &inner);
      EXPECT_FALSE(SysSyncBatch::DefersRenames());
    }
    EXPECT_EQ(SysSyncBatch::Current(), &outer);
    EXPECT_TRUE(SysSyncBatch::DefersRenames());
  }
  EXPECT_EQ(SysSyncBatch::Current(), nullptr);
  EXPECT_FALSE(SysSyncBatch::DefersRenames());
}
