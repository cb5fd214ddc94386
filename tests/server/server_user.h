// The user kxd runs as in tests.  When the tests run as root (as they do in
// CI), kxd is started as the unprivileged user "nobody" instead, so that a
// file the server cannot write, or a root it cannot enter, fails here as it
// would for an administrator; the temporary directories kxd works in are
// handed to that user first.  Otherwise kxd runs as the invoking user and
// these helpers do nothing.
//
//   GiveToServerUser(path)  chown -R of the temporary directory holding path
//                           (only directories under /tmp named "kx...")
//   BecomeServerUser()      in a forked child before exec: drop to the user;
//                           the child exits with 126 when that fails
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

struct ServerUser {
  bool drop = false;  // true when running as root
  uid_t uid = 0;
  gid_t gid = 0;
};

inline const ServerUser& TheServerUser() {
  static const ServerUser user = [] {
    ServerUser u;
    if (geteuid() != 0) return u;
    const passwd* pw = getpwnam("nobody");
    if (!pw) return u;
    u.drop = true;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    return u;
  }();
  return user;
}

// The top temporary directory of a path: "/tmp/kxe2e.abc/root/x" gives
// "/tmp/kxe2e.abc"; empty for paths elsewhere.
inline std::string ServerUserTempTop(const std::string& path) {
  const std::string tmp = "/tmp/";
  if (path.compare(0, tmp.size() + 2, tmp + "kx") != 0) return "";
  size_t end = path.find('/', tmp.size());
  return end == std::string::npos ? path : path.substr(0, end);
}

inline void GiveToServerUser(const std::string& path) {
  const ServerUser& u = TheServerUser();
  if (!u.drop) return;
  std::string top = ServerUserTempTop(path);
  if (top.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(top, ec)) return;
  if (lchown(top.c_str(), u.uid, u.gid) != 0) return;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (lchown(it->path().c_str(), u.uid, u.gid) != 0) break;
}

inline void BecomeServerUser() {
  const ServerUser& u = TheServerUser();
  if (!u.drop) return;
  if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0) _exit(126);
}
