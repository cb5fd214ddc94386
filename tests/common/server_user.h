// The user kxd runs as in tests.  When the tests run as root (as they do in
// CI), kxd is started as the unprivileged user "nobody" instead, so that a
// file the server cannot write, or a root it cannot enter, fails here as it
// would for an administrator; the temporary directories kxd works in are
// handed to that user first.  Otherwise kxd runs as the invoking user and
// these helpers do nothing.  Tests run as root on a system without
// "nobody" fail, loudly: kxd is never quietly run as root.
//
//   GiveToServerUser(path)  chown -R of the temporary directory holding path
//                           (only directories under /tmp named "kx...")
//   BecomeServerUser()      in a forked child before exec: drop to the user;
//                           the child exits with 126 when that fails
//   ServerUserCommand()     the words that run a command line as the user,
//                           keeping the environment (setpriv), for what
//                           starts kxd itself: a script, or kx with an
//                           "rsh:" port
//   ServerUserProgram(path) a path of the program the user can execute: the
//                           path itself when every directory on the way is
//                           open to others, else a copy made once (shared by
//                           the test processes) under /tmp; a tree cloned
//                           into a private directory (mktemp -d is 0700)
//                           is out of the user's reach otherwise
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct ServerUser {
  bool drop = false;     // true when running as root (and "nobody" exists)
  bool missing = false;  // running as root, but there is no "nobody"
  uid_t uid = 0;
  gid_t gid = 0;
};

inline constexpr const char kNoServerUser[] =
    "The tests run as root, but there is no user \"nobody\" to run kxd as: kxd is not run "
    "as root, so this test cannot run until that user exists.";

inline const ServerUser& TheServerUser() {
  static const ServerUser user = [] {
    ServerUser u;
    if (geteuid() != 0) return u;
    const passwd* pw = getpwnam("nobody");
    if (!pw) {
      u.missing = true;
      std::fprintf(stderr, "*** %s\n", kNoServerUser);
      return u;
    }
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
  if (u.missing) ADD_FAILURE() << kNoServerUser;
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
  if (u.missing) {
    std::fprintf(stderr, "%s\n", kNoServerUser);
    _exit(126);
  }
  if (!u.drop) return;
  if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0) _exit(126);
}

inline std::vector<std::string> ServerUserCommand() {
  const ServerUser& u = TheServerUser();
  if (u.missing) {
    ADD_FAILURE() << kNoServerUser;
    return {"false"};  // runs nothing, rather than kxd as root
  }
  if (!u.drop) return {};
  return {"setpriv", "--reuid=" + std::to_string(u.uid), "--regid=" + std::to_string(u.gid),
          "--clear-groups"};
}

// The same words joined by spaces, each followed by one (empty when none).
inline std::string ServerUserCommandLine() {
  std::string line;
  for (const std::string& w : ServerUserCommand()) line += w + " ";
  return line;
}

// True when a user who is neither owner nor group member can execute path.
inline bool OthersCanExecute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return false;
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  for (std::filesystem::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (dir == dir.parent_path()) return true;
  }
}

inline std::string ServerUserProgram(const std::string& path) {
  if (!TheServerUser().drop || OthersCanExecute(path)) return path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  // One copy per build of the program: named by its inode, size and time.
  std::string dir = "/tmp/serveruser-bin-" + std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) +
                    "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
  std::string name = std::filesystem::path(path).filename().string();
  std::string copy = dir + "/" + name;
  struct stat dst;
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return path;
  // Only a directory of root's, open to no one else for writing, is shared;
  // when another has taken the name, this process makes a copy of its own.
  if (lstat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode) || dst.st_uid != 0 ||
      (dst.st_mode & 022) != 0) {
    std::string own = dir + ".XXXXXX";
    if (!mkdtemp(own.data())) return path;
    dir = own;
    copy = dir + "/" + name;
  }
  if (chmod(dir.c_str(), 0755) != 0) return path;
  if (lstat(copy.c_str(), &dst) == 0 && S_ISREG(dst.st_mode) && dst.st_size == st.st_size)
    return copy;
  std::string part = copy + ".part" + std::to_string(getpid());
  std::error_code ec;
  std::filesystem::copy_file(path, part, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || chmod(part.c_str(), 0755) != 0 || rename(part.c_str(), copy.c_str()) != 0) {
    unlink(part.c_str());
    return path;
  }
  return copy;
}
