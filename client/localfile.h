// Local file operations of the kx client, all confined to the workspace
// root.  WorkspacePaths turns a path the server names into a local path and
// refuses any that would leave the root: lexically (".." and absolute
// paths elsewhere) and through symbolic links in the directories above
// the file.  Files are written to a temporary "tmp.<pid>.<n>" beside the
// target and renamed over it only when the transfer commits.
#pragma once

#include <string>

#include "support/error.h"
#include "sys/filesys.h"

class WorkspacePaths {
 public:
  // root: an existing directory (made absolute and resolved here).
  bool SetRoot(const std::string& root, Error* e);
  const std::string& Root() const { return root_; }
  // Whether this root may serve a command run in `cwd`.  Refused: "/",
  // `home` or a directory holding it, or a root that does not contain cwd
  // (both resolved through symbolic links).  Unconfirmed: cwd lies more
  // than kRootLevels directories below the root and `configDir` (the
  // directory of the configuration file kx read, or "") is not the root:
  // a server could otherwise name any directory above the user's.
  enum class Verdict { kAccepted, kRefused, kUnconfirmed };
  static constexpr int kRootLevels = 2;
  Verdict AcceptableFor(const std::string& cwd, const std::string& home,
                        const std::string& configDir = "") const;
  // True when a symbolic link at `link` (a path under the root, its
  // directory existing) with the text `target` stays under the root
  // whatever links lie on its way: the link's directory is resolved
  // through symbolic links, the target's leading ".." climb from there no
  // higher than the root, and the rest of the target only descends (a
  // ".." after a name is refused, since a link can put that name
  // anywhere).  An absolute target must lie under the root, without "..".
  bool LinkStaysInside(const std::string& link, const std::string& target) const;

  // Maps `path` (absolute, or relative to `cwd`) to a normalised absolute
  // path under the root; false with "Refused: ..." otherwise.
  bool Map(const std::string& path, const std::string& cwd, std::string* out, Error* e) const;

 private:
  std::string root_;      // as given, normalised
  std::string realRoot_;  // with symbolic links resolved
};

std::string NormalisePath(const std::string& path);

// The working directory to use: `named` (the shell's $PWD, or -d as the
// user wrote it, made absolute) normalised, when it resolves to
// `physical`; `physical` (getcwd's answer) otherwise.  A root written
// through a symbolic link then holds the directory the user is in.
std::string ChooseCwd(const std::string& physical, const std::string& named);

// Creates the missing directories above `path` (below the root only).
bool MakeParentDirs(const std::string& path, Error* e);
// Removes empty directories above `path`, stopping at `root`.
void RemoveEmptyParents(const std::string& path, const std::string& root);

// The content of a workspace file, read as a file of local type `type`
// (see WorkspaceFileType); a symbolic link gives its target, untranslated.
bool ReadWholeFile(const std::string& path, std::string* out, Error* e,
                   LocalFileType type = LFT_BINARY);
bool FileExists(const std::string& path);
bool IsSymlink(const std::string& path);
// What a path that is no symbolic link holds when it is not a regular
// file: "directory", "special" (a device, a pipe, a socket), or "" for a
// regular file, a symbolic link or nothing.
std::string NotAFileKind(const std::string& path);
bool IsWritable(const std::string& path);
// Upper-case hexadecimal MD5 of a byte string.
std::string Md5Hex(const std::string& bytes);
// "text" or "binary" (a NUL in the first 64 KiB), with "+x" when the
// owner may execute the file; "symlink" for a link.
std::string SenseType(const std::string& path);

// A client type code ("type" of client-OpenFile): three characters, the
// file kind as a hexadecimal digit (bits 16-19 of the file type: 1 binary,
// 2 executable, 4 symbolic link, 8 unicode, 9 text written as is), the
// line-end option (0 local, 1 unix, 2 mac, 3 win, 4 share) and a flag.
bool IsClientTypeCode(const std::string& type);

// The local file type with which kx writes the content of a file of client
// type `type` into the workspace and reads it back for the server (to send
// it, or to compare it with the depot's content), so that reading inverts
// writing.  Text and unicode kinds with a mac, win or share line end are
// LFT_TEXT with that line end: mac writes LF as CR and reads CR as LF; win
// writes LF as CR LF and reads CR LF as LF, a lone CR kept; share writes
// as is and reads CR LF and a lone CR as LF.  Everything else (other
// kinds, text written as is, a local or unix line end, a type that is no
// client type code) is LFT_BINARY: the bytes as they are.
LocalFileType WorkspaceFileType(const std::string& type);
// Whether a client type code names a text or unicode file (executable or
// not): content that can be compared line by line.
bool IsTextClientType(const std::string& type);

// Permission bits for "ro"/"rw" and a file type, after the umask.
int ModeFor(const std::string& perms, const std::string& type);
