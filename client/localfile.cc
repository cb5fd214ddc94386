#include "localfile.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "msgclient.h"

std::string NormalisePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

namespace {
bool Under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}
}  // namespace

bool WorkspacePaths::SetRoot(const std::string& root, Error* e) {
  struct stat st;
  if (root.empty() || root[0] != '/' || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    e->Set(MsgClient::BadRoot) << root.c_str();
    return false;
  }
  root_ = NormalisePath(root);
  realRoot_ = RealPath(root_);
  return true;
}

bool WorkspacePaths::AcceptableFor(const std::string& cwd, const std::string& home) const {
  if (realRoot_.empty() || realRoot_ == "/") return false;
  if (!home.empty()) {
    std::string realHome = RealPath(home);
    if (realRoot_ == (realHome.empty() ? NormalisePath(home) : realHome)) return false;
  }
  std::string realCwd = RealPath(cwd);
  return !realCwd.empty() && Under(realCwd, realRoot_);
}

bool WorkspacePaths::LinkStaysInside(const std::string& link, const std::string& target) const {
  if (target.empty()) return false;
  std::string dir = link.substr(0, link.rfind('/'));
  std::string abs = target[0] == '/' ? target : dir + "/" + target;
  std::string norm = NormalisePath(abs);
  // Judged against the root as written and as resolved, whichever the
  // link's text is relative to.
  return Under(norm, root_) || Under(norm, realRoot_);
}

bool WorkspacePaths::Map(const std::string& path, const std::string& cwd, std::string* out,
                         Error* e) const {
  std::string abs = path.size() && path[0] == '/' ? path : cwd + "/" + path;
  std::string norm = NormalisePath(abs);
  bool ok = Under(norm, root_) && norm != root_;
  if (ok) {
    // The deepest existing directory above the file must resolve, through
    // any symbolic links, to a place under the resolved root.
    std::string dir = norm.substr(0, norm.rfind('/'));
    if (dir.empty()) dir = "/";
    while (!FileExists(dir) && dir.size() > 1) dir = dir.substr(0, dir.rfind('/'));
    std::string real = RealPath(dir);
    ok = !real.empty() && Under(real, realRoot_);
  }
  if (!ok) {
    e->Set(MsgClient::OutsideRoot) << path.c_str() << root_.c_str();
    return false;
  }
  *out = norm;
  return true;
}

bool MakeParentDirs(const std::string& path, Error* e) {
  size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return true;
  std::string dir = path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return true;
  if (!MakeParentDirs(dir, e)) return false;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    e->Sys("mkdir", dir.c_str());
    return false;
  }
  return true;
}

void RemoveEmptyParents(const std::string& path, const std::string& root) {
  std::string dir = path.substr(0, path.rfind('/'));
  while (dir.size() > root.size() && Under(dir, root)) {
    if (rmdir(dir.c_str()) != 0) break;
    dir = dir.substr(0, dir.rfind('/'));
  }
}

bool ReadWholeFile(const std::string& path, std::string* out, Error* e) {
  if (IsSymlink(path)) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    if (n < 0) {
      e->Sys("readlink", path.c_str());
      return false;
    }
    out->assign(buf, (size_t)n);
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    e->Sys("open for read", path.c_str());
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsWritable(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR);
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < len; i++) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string SenseType(const std::string& path) {
  if (IsSymlink(path)) return "symlink";
  std::ifstream in(path, std::ios::binary);
  char buf[65536];
  in.read(buf, sizeof(buf));
  std::streamsize n = in.gcount();
  for (std::streamsize i = 0; i < n; i++)
    if (buf[i] == 0) return "binary";
  return "text";
}

int ModeFor(const std::string& perms, const std::string& type) {
  mode_t mask = umask(0);
  umask(mask);
  int mode = perms == "rw" ? 0666 : 0444;
  bool exec = type.find("+x") != std::string::npos || type.rfind("x", 0) == 0;
  if (IsClientTypeCode(type)) {
    int kind = std::stoi(type.substr(0, 1), nullptr, 16);
    exec = (kind & 2) && (kind & 0xc) != 4;
  }
  if (exec) mode |= 0111;
  return mode & ~(int)mask;
}

bool IsClientTypeCode(const std::string& type) {
  return type.size() == 3 && isxdigit((unsigned char)type[0]) && type[1] >= '0' &&
         type[1] <= '4' && (type[2] == '0' || type[2] == '1');
}
