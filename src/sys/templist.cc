#include "sys/templist.h"

#include <fcntl.h>

#include <map>
#include <string>

#include "sys/serverproc.h"
#include "sys/syscalls.h"

namespace {

struct TempList {
  int owner = 0;                     // the process the state belongs to
  int fd = -1;                       // the list file, while paths are held
  std::map<std::string, int> held;   // path -> holders
};

// The state, started afresh in a child forked while its parent held paths
// (the list it inherited is the parent's).
TempList& Current() {
  static TempList list;
  int pid = SysGetPid();
  if (list.owner != pid) {
    if (list.fd >= 0) Sys().close(list.fd);
    list.fd = -1;
    list.held.clear();
    list.owner = pid;
  }
  return list;
}

}  // namespace

bool SysTempListAdd(const StrPtr& path) {
  char listPath[1200];
  SysRenameListPath(SysGetPid(), listPath, sizeof listPath);
  if (!listPath[0]) return false;
  TempList& list = Current();
  int& holders = list.held[std::string(path.Text(), path.Length())];
  if (holders++ > 0) return true;
  if (list.fd < 0)
    list.fd = Sys().open(listPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (list.fd >= 0) {
    std::string line(path.Text(), path.Length());
    line.push_back('\n');
    Sys().write(list.fd, line.data(), line.size());  // failing loses only that clean-up
  }
  return true;
}

void SysTempListDrop(const StrPtr& path) {
  TempList& list = Current();
  auto it = list.held.find(std::string(path.Text(), path.Length()));
  if (it == list.held.end()) return;
  if (--it->second > 0) return;
  list.held.erase(it);
  if (!list.held.empty()) return;
  if (list.fd >= 0) Sys().close(list.fd);
  list.fd = -1;
  char listPath[1200];
  SysRenameListPath(SysGetPid(), listPath, sizeof listPath);
  if (listPath[0]) Sys().unlink(listPath);
}
