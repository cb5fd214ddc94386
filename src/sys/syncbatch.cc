#include "sys/syncbatch.h"

#include <errno.h>
#include <fcntl.h>

#include <set>

#include "sys/syscalls.h"

namespace {

SysSyncBatch* current = nullptr;

// Opens path read-only and applies a sync call to it.
bool SyncPath(const std::string& path, bool whole, Error* e) {
  int fd;
  do {
    fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    e->Sys("open", path.c_str());
    return false;
  }
  int rc = whole ? Sys().syncfs(fd) : Sys().fsync(fd);
  if (rc != 0) e->Sys(whole ? "syncfs" : "fsync", path.c_str());
  Sys().close(fd);
  return rc == 0;
}

}  // namespace

SysSyncBatch* SysSyncBatch::Current() { return current; }
void SysSyncBatch::Scope::Set(SysSyncBatch* b) { current = b; }

bool SysSyncBatch::Flush(Error* e) {
  if (paths_.empty()) return true;
  if (paths_.size() > kFewFiles) {
    if (!SyncPath(paths_.front(), true, e)) return false;
    paths_.clear();
    return true;
  }
  std::set<std::string> dirs;
  for (const std::string& p : paths_) {
    if (!SyncPath(p, false, e)) return false;
    std::string d = p;
    for (;;) {
      size_t slash = d.find_last_of('/');
      if (slash == std::string::npos) {
        if (!d.empty() && d != ".") dirs.insert(".");
        break;
      }
      d.resize(slash ? slash : 1);
      if (!dirs.insert(d).second || d == "/") break;
    }
  }
  for (const std::string& d : dirs)
    if (!SyncPath(d, false, e)) return false;
  paths_.clear();
  return true;
}
