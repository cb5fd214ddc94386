#include "sys/syncbatch.h"

#include <errno.h>
#include <fcntl.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <set>
#include <system_error>
#include <thread>

#include "sys/syscalls.h"
#include "sys/templist.h"

namespace {

SysSyncBatch* current = nullptr;
bool currentRenames = false;

// Opens path read-only and applies a sync call to it; 0, or the errno of
// the failing call with *op naming it.
int SyncOne(const std::string& path, bool whole, const char** op) {
  int fd;
  do {
    fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *op = "open";
    return errno;
  }
  int rc = whole ? Sys().syncfs(fd) : Sys().fsync(fd);
  int err = rc != 0 ? errno : 0;
  *op = whole ? "syncfs" : "fsync";
  Sys().close(fd);
  return err;
}

bool SyncPath(const std::string& path, bool whole, Error* e) {
  const char* op = "";
  int err = SyncOne(path, whole, &op);
  if (err) e->Sys(op, StrRef(path.c_str()), err);
  return err == 0;
}

// fsyncs every path, on `threads` threads (1: this one), each taking the
// next path not yet taken; on failure *e names the first failing path in
// the list's order.
bool SyncAll(const std::vector<std::string>& paths, int threads, Error* e) {
  if (threads <= 1 || paths.size() <= 1) {
    for (const std::string& p : paths)
      if (!SyncPath(p, false, e)) return false;
    return true;
  }
  struct Outcome {
    int err = 0;
    const char* op = "";
  };
  std::vector<Outcome> outcomes(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();)
      outcomes[i].err = SyncOne(paths[i], false, &outcomes[i].op);
  };
  // The workers take no signals: they stay with the thread that waits.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  std::vector<std::thread> pool;
  try {
    for (int k = 0; k < threads && (size_t)k < paths.size(); k++) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked (none at all: this one does the work).
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pool.empty()) work();
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < paths.size(); i++)
    if (outcomes[i].err) {
      e->Sys(outcomes[i].op, StrRef(paths[i].c_str()), outcomes[i].err);
      return false;
    }
  return true;
}

}  // namespace

SysSyncBatch* SysSyncBatch::Current() { return current; }
bool SysSyncBatch::DefersRenames() { return current && currentRenames; }

SysSyncBatch::Scope::Scope(SysSyncBatch* b, bool renames)
    : saved_(current), savedRenames_(currentRenames) {
  current = b;
  currentRenames = renames;
}

SysSyncBatch::Scope::~Scope() {
  current = saved_;
  currentRenames = savedRenames_;
}

void SysSyncBatch::AddRename(const StrPtr& temp, const StrPtr& final) {
  // Held on the process's list until it is renamed or removed: a kill from
  // here on leaves the server a path to remove.  (Without a list, as when
  // no temporary directory is known, only Discard and the destructor clean
  // up.)
  bool listed = SysTempListAdd(temp);
  std::string to(final.Text(), final.Length());
  if (!finals_.insert(to).second && twice_.empty()) twice_ = to;
  renames_.push_back({std::string(temp.Text(), temp.Length()), std::move(to), listed});
  synced_ = false;
}

bool SysSyncBatch::Publish(Error* e) {
  if (!twice_.empty()) {
    e->Sys("rename", StrRef(twice_.c_str()), EEXIST);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  for (; done < renames_.size(); done++) {
    const Rename& r = renames_[done];
    if (Sys().rename(r.temp.c_str(), r.final.c_str()) != 0) {
      e->Sys("rename", StrRef(r.final.c_str()));
      ok = false;
      break;
    }
    if (r.listed) SysTempListDrop(StrRef(r.temp.c_str()));
  }
  for (size_t i = 0; i < done; i++) finals_.erase(renames_[i].final);
  renames_.erase(renames_.begin(), renames_.begin() + (long)done);
  return ok;
}

void SysSyncBatch::Discard() {
  for (const Rename& r : renames_) {
    Sys().unlink(r.temp.c_str());
    if (r.listed) SysTempListDrop(StrRef(r.temp.c_str()));
  }
  renames_.clear();
  finals_.clear();
  twice_.clear();
  paths_.clear();
  synced_ = false;
}

bool SysSyncBatch::SyncContents(Error* e) {
  if (synced_ || (paths_.empty() && renames_.empty())) return true;
  if (!twice_.empty()) return Publish(e);  // fails, renaming nothing
  if (Size() > kManyFiles) {
    // One syncfs writes back every file and temporary.
    std::string any = renames_.empty() ? paths_.front() : renames_.front().temp;
    if (!SyncPath(any, true, e)) return false;
  } else {
    std::set<std::string> seen;
    std::vector<std::string> files;
    for (const Rename& r : renames_) files.push_back(r.temp);
    for (const std::string& p : paths_)
      if (seen.insert(p).second) files.push_back(p);
    if (!SyncAll(files, Size() > kFewFiles ? kSyncThreads : 1, e)) return false;
  }
  synced_ = true;
  return true;
}

bool SysSyncBatch::Flush(Error* e) {
  if (paths_.empty() && renames_.empty()) return true;
  if (!SyncContents(e)) return false;
  if (Size() > kManyFiles) {
    // The content is back (SyncContents' syncfs, which also made the
    // plain files' entries durable); after renames a second one makes the
    // new names durable.
    bool renamed = !renames_.empty();
    std::string any = renamed ? renames_.front().final : paths_.front();
    if (!Publish(e)) return false;
    if (renamed && !SyncPath(any, true, e)) return false;
    paths_.clear();
    synced_ = false;
    return true;
  }
  // Each distinct directory on the paths.
  std::set<std::string> dirs;
  auto dirsOf = [&dirs](std::string d) {
    for (;;) {
      size_t slash = d.find_last_of('/');
      if (slash == std::string::npos) {
        if (!d.empty() && d != ".") dirs.insert(".");
        break;
      }
      d.resize(slash ? slash : 1);
      if (!dirs.insert(d).second || d == "/") break;
    }
  };
  for (const Rename& r : renames_) dirsOf(r.final);
  for (const std::string& p : paths_) dirsOf(p);
  int threads = Size() > kFewFiles ? kSyncThreads : 1;
  if (!Publish(e)) return false;
  if (!SyncAll(std::vector<std::string>(dirs.begin(), dirs.end()), threads, e)) return false;
  paths_.clear();
  synced_ = false;
  return true;
}
