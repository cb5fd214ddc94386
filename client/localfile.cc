#include "localfile.h"

#include <ctype.h>

#include <memory>
#include <vector>

#include "msgclient.h"
#include "support/md5.h"
#include "sys/filesys.h"
#include "sys/localpath.h"
#include "sys/syscalls.h"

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

StrRef Ref(const std::string& s) { return StrRef(s.data(), (int)s.size()); }

std::string RealPath(const std::string& p) {
  StrBuf out;
  return SysRealPath(Ref(p), &out) ? std::string(out.Text(), (size_t)out.Length()) : std::string();
}
}  // namespace

bool WorkspacePaths::SetRoot(const std::string& root, Error* e) {
  if (root.empty() || root[0] != '/' || !(SysPathFlags(Ref(root)) & FSF_DIRECTORY)) {
    e->Set(MsgClient::BadRoot) << root.c_str();
    return false;
  }
  root_ = NormalisePath(root);
  realRoot_ = RealPath(root_);
  return true;
}

WorkspacePaths::Verdict WorkspacePaths::AcceptableFor(const std::string& cwd,
                                                      const std::string& home,
                                                      const std::string& configDir) const {
  if (realRoot_.empty() || realRoot_ == "/") return Verdict::kRefused;
  if (!home.empty()) {
    // The home directory, or any directory holding it, would let the
    // server reach the user's own files (start-up files, keys).
    std::string realHome = RealPath(home);
    if (Under(realHome.empty() ? NormalisePath(home) : realHome, realRoot_))
      return Verdict::kRefused;
  }
  std::string realCwd = RealPath(cwd);
  if (realCwd.empty() || !Under(realCwd, realRoot_)) return Verdict::kRefused;
  int levels = 0;
  for (size_t i = realRoot_.size(); i < realCwd.size(); i++) levels += realCwd[i] == '/';
  if (levels <= kRootLevels) return Verdict::kAccepted;
  // Deeper down, the workspace's own configuration file in the root
  // confirms it.
  if (!configDir.empty() && RealPath(configDir) == realRoot_) return Verdict::kAccepted;
  return Verdict::kUnconfirmed;
}

std::string ChooseCwd(const std::string& physical, const std::string& named) {
  if (named.empty() || named[0] != '/') return physical;
  std::string norm = NormalisePath(named);
  return RealPath(norm) == physical ? norm : physical;
}

bool WorkspacePaths::LinkStaysInside(const std::string& link, const std::string& target) const {
  if (target.empty()) return false;
  // The target's components: any number of ".." first, then names only.
  // A ".." after a name climbs from wherever that name leads, which a
  // symbolic link (one already there, or one written later) can make any
  // place; "." and empty components change nothing.
  int ups = 0;
  bool named = false;
  std::vector<std::string> names;
  for (size_t i = 0; i <= target.size();) {
    size_t j = target.find('/', i);
    if (j == std::string::npos) j = target.size();
    std::string part = target.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) return false;
      ups++;
    } else {
      named = true;
      names.push_back(part);
    }
  }
  if (target[0] == '/') {
    // Absolute: under the root as written or as resolved.
    if (ups) return false;
    std::string abs;
    for (const std::string& n : names) abs += "/" + n;
    if (abs.empty()) abs = "/";
    return Under(abs, root_) || Under(abs, realRoot_);
  }
  // Relative: from the directory the link is made in, with every symbolic
  // link on its way resolved (a link "a -> ." makes "a/l" a link in the
  // root itself), then up by the leading "..".  Below that the names only
  // descend.
  std::string dir = RealPath(link.substr(0, link.rfind('/')));
  if (dir.empty() || !Under(dir, realRoot_)) return false;
  for (int k = 0; k < ups; k++) {
    if (dir == realRoot_) return false;
    dir = dir.substr(0, dir.rfind('/'));
    if (dir.empty()) dir = "/";
  }
  return Under(dir, realRoot_);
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
    if (dir.empty()) dir.push_back('/');  // not = "/": g++ 12 warns falsely there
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
  if (SysPathFlags(Ref(dir)) & FSF_EXISTS) return true;
  return MakeParentDirs(dir, e) && SysMakeDir(Ref(dir), e);
}

void RemoveEmptyParents(const std::string& path, const std::string& root) {
  std::string dir = path.substr(0, path.rfind('/'));
  while (dir.size() > root.size() && Under(dir, root)) {
    if (!SysRemoveDir(Ref(dir))) break;
    dir = dir.substr(0, dir.rfind('/'));
  }
}

bool ReadWholeFile(const std::string& path, std::string* out, Error* e, LocalFileType type) {
  StrBuf text;
  if (IsSymlink(path)) {
    if (!SysReadLink(Ref(path), &text, e)) return false;
  } else {
    std::unique_ptr<FileSys> f(CreateFile(type));
    f->Set(Ref(path));
    f->ReadWhole(&text, e);
    if (e->Test()) return false;
  }
  out->assign(text.Text(), (size_t)text.Length());
  return true;
}

bool FileExists(const std::string& path) {
  // A dangling symbolic link exists too.
  return SysPathFlags(Ref(path)) & (FSF_EXISTS | FSF_SYMLINK);
}

bool IsSymlink(const std::string& path) { return SysPathFlags(Ref(path)) & FSF_SYMLINK; }

std::string NotAFileKind(const std::string& path) {
  int flags = SysPathFlags(Ref(path));
  if (!(flags & FSF_EXISTS) || (flags & FSF_SYMLINK) || !(flags & FSF_SPECIAL)) return "";
  return flags & FSF_DIRECTORY ? "directory" : "special";
}

bool IsWritable(const std::string& path) {
  int flags = SysPathFlags(Ref(path));
  return !(flags & FSF_SYMLINK) && (flags & FSF_WRITEABLE);
}

std::string Md5Hex(const std::string& bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  StrBuf hex = md5.Hex();
  return std::string(hex.Text(), (size_t)hex.Length());
}

std::string SenseType(const std::string& path) {
  if (IsSymlink(path)) return "symlink";
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(Ref(path));
  Error e;
  f->Open(FOM_READ, &e);
  if (e.Test()) return "text";
  static char buf[65536];
  int got = 0;
  while (got < (int)sizeof buf) {
    int n = f->Read(buf + got, (int)sizeof buf - got, &e);
    if (n <= 0) break;
    got += n;
  }
  f->Close(&e);
  // A file its owner may execute keeps that on every workspace.
  std::string exec = SysPathFlags(Ref(path)) & FSF_EXECUTABLE ? "+x" : "";
  for (int i = 0; i < got; i++)
    if (buf[i] == 0) return "binary" + exec;
  return "text" + exec;
}

int ModeFor(const std::string& perms, const std::string& type) {
  mode_t mask = Sys().umask(0);
  Sys().umask(mask);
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

bool IsTextClientType(const std::string& type) {
  if (!IsClientTypeCode(type)) return false;
  int kind = std::stoi(type.substr(0, 1), nullptr, 16) & ~2;  // without +x
  return kind == 0 || kind == 8;
}

LocalFileType WorkspaceFileType(const std::string& type) {
  if (!IsTextClientType(type)) return LFT_BINARY;
  switch (type[1]) {
    case '2': return LFT_TEXT | LFT_LE_CR;
    case '3': return LFT_TEXT | LFT_LE_CRLF;
    case '4': return LFT_TEXT | LFT_LE_SHARE;
    default: return LFT_BINARY;
  }
}
