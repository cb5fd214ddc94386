/*
 * Implements FileSys with POSIX calls made through Sys(). FileIO holds path-level operations
 * (stat, rename, chmod, directory walks). FileIOBinary adds a descriptor opened from a mode table.
 * FileIOAppend adds per-write locking. Writing files follow a fixed order: Open, then Write calls,
 * then Close. Close applies the stored modification time and permissions. If chmod fails,
 * ChmodPath copies the file into a temporary with the wanted permissions and renames it back over
 * the original.
 */
#include "sys/fileio.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "support/error.h"
#include "sys/pathsys.h"
#include "sys/syscalls.h"

namespace {

// The umask is cached here and stays -1 until the first FileIO is constructed.
int umaskValue = -1;

// One row per open mode: error word, ordinary flags, append flags, and the
// standard descriptor the path "-" stands for.
struct OpenModeRow {
  const char* word;
  int flags;
  int appendFlags;
  int stdFd;
};
// This table is indexed directly by the FileOpenMode value, so its row order must match that enum:
// read first, write second.
const OpenModeRow kOpenModes[] = {
    {"open for read", O_RDONLY, O_RDONLY, 0},
    {"open for write", O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND, 1},
};

// The parent directory of path ("" when it has none).
StrBuf ParentOf(const StrPtr& path) {
  PathUNIX p;
  p.Set(path);
  if (!p.ToParentDir()) return StrBuf();
  return StrBuf(p);
}

}  // namespace

FileIO::FileIO() { Umask(); }

int FileIO::Umask() {
  if (umaskValue < 0) {
    // umask can only be read by setting it, so it is set to 0 and immediately restored.
    mode_t m = Sys().umask(0);
    Sys().umask(m);
    umaskValue = (int)m;
  }
  return umaskValue;
}

int FileIO::PermBits(LocalFileType type, FilePerms perms) {
  // With exec and FPM_RO: 0777&~0222 = 0555. Without exec and FPM_ROO: 0666&~0266 = 0400. A umask
  // of 022 leaves both unchanged.
  int bits = (type & LFT_EXEC) ? 0777 : 0666;
  if (perms == FPM_RO) bits &= ~0222;
  if (perms == FPM_ROO) bits &= ~0266;
  return bits & ~Umask();
}

int FileIO::StatPath(const char* path) {
  struct stat st;
  int flags = 0;
  // lstat comes first so a symlink is flagged. A dangling link returns FSF_SYMLINK alone, without
  // FSF_EXISTS.
  if (Sys().lstat(path, &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    flags |= FSF_SYMLINK;
    if (Sys().stat(path, &st) != 0) return flags;
  }
  flags |= FSF_EXISTS;
  if (st.st_mode & S_IWUSR) flags |= FSF_WRITEABLE;
  if (st.st_mode & S_IXUSR) flags |= FSF_EXECUTABLE;
  if (S_ISDIR(st.st_mode)) flags |= FSF_DIRECTORY;
  // Any non-regular file, including a directory, counts as special.
  if (!S_ISREG(st.st_mode)) flags |= FSF_SPECIAL;
  if (st.st_size == 0) flags |= FSF_EMPTY;
  return flags;
}

bool FileIO::SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  auto get = [](const char* p, struct stat* st) {
    return (p[0] == '-' && !p[1]) ? Sys().fstat(0, st) == 0 : Sys().stat(p, st) == 0;
  };
  return get(a, &sa) && get(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int FileIO::Stat() { return StatPath(path_.Text()); }

long long FileIO::ModificationTime() {
  struct stat st;
  if (Sys().stat(path_.Text(), &st) != 0) return 0;
  return (long long)st.st_mtime;
}

void FileIO::Truncate(Error* e) {
  if (Sys().truncate(path_.Text(), 0) == 0) return;
  // The truncate error is saved, so a failed fallback open reports the first failure, not the
  // second.
  int err = errno;
  int fd = Sys().open(path_.Text(), O_WRONLY | O_TRUNC, 0666);
  if (fd >= 0) {
    Sys().close(fd);
    return;
  }
  e->Sys("truncate", path_, err);
}

void FileIO::Unlink(Error* e) {
  if (path_.IsEmpty()) return;
  // e may be null (the default), in which case a failed unlink is silent.
  if (Sys().unlink(path_.Text()) != 0 && e) e->Sys("unlink", path_);
}

void FileIO::Rename(FileSys* target, Error* e) {
  if (Sys().rename(path_.Text(), target->Path().Text()) != 0) {
    e->Sys("rename", target->Path());
    return;
  }
  ClearDeleteOnClose();
}

void FileIO::Chmod(FilePerms perms, Error* e) { ChmodPath(path_, perms, e); }

void FileIO::ChmodPath(const StrPtr& path, FilePerms perms, Error* e) {
  if (Sys().chmod(path.Text(), (mode_t)PermBits(type_, perms)) == 0) return;
  // The chmod error is held apart and merged into e only if the repair below also fails.
  Error failed;
  failed.Sys("chmod", path);
  if (noChmodRepair_) {
    e->Merge(failed);
    return;
  }
  // Someone else's file: copy it into a temporary of our own with the
  // permissions wanted and move that over it.  The copy is byte for byte
  // (a binary file with the same executable bit): going through this
  // kind's own translation (line ends, compression) could alter the bytes.
  LocalFileType t = LFT_BINARY | (type_ & LFT_EXEC);
  FileSys* src = CreateFile(t);
  FileSys* tmp = CreateFile(t);
  src->Set(path);
  tmp->SetDeleteOnClose();
  tmp->MakeTempBeside(path);
  // Without this, the temporary's own chmod at close could start a nested repair.
  static_cast<FileIO*>(tmp)->SetNoChmodRepair();
  Error repair;
  src->Copy(tmp, perms, &repair);
  if (!repair.Test()) tmp->Rename(src, &repair);
  delete tmp;
  delete src;
  if (repair.Test()) e->Merge(failed);
}

void FileIO::ApplyModTime(Error* e) {
  if (modTime_) SetModTime(modTime_, e);
}

void FileIO::SetModTime(long long t, Error* e) {
  struct utimbuf ut;
  ut.actime = (time_t)t;
  ut.modtime = (time_t)t;
  if (Sys().utime(path_.Text(), &ut) != 0) e->Sys("utime", path_);
}

void FileIO::ListDirectory(std::vector<StrBuf>* names, Error* e) {
  DIR* d = Sys().opendir(path_.Text());
  if (!d) {
    e->Sys("opendir", path_);
    return;
  }
  while (struct dirent* ent = Sys().readdir(d)) {
    const char* n = ent->d_name;
    // Skips "." and ".." only; other dot-files are listed.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names->emplace_back(n);
  }
  Sys().closedir(d);
}

// Creates the parents of path, outermost first; "already exists" is fine.
static void MakeParents(const StrPtr& path, Error* e) {
  // For "a/b/c/f" with only "a" present, the recursion climbs to "a", then makes "a/b" and then
  // "a/b/c". EEXIST from a concurrent creator is accepted.
  StrBuf parent = ParentOf(path);
  if (parent.IsEmpty()) return;
  if (FileIO::StatPath(parent.Text()) & FSF_DIRECTORY) return;
  MakeParents(parent, e);
  if (e->Test()) return;
  if (Sys().mkdir(parent.Text(), 0777) != 0 && errno != EEXIST) e->Sys("mkdir", parent);
}

void FileIO::CreateParentDirs(Error* e) { MakeParents(path_, e); }

void FileIO::RemoveEmptyParents() {
  StrBuf dir = ParentOf(path_);
  while (!dir.IsEmpty() && Sys().rmdir(dir.Text()) == 0) dir = ParentOf(dir);
}

// FileIOBinary

FileIOBinary::~FileIOBinary() { Cleanup(); }

void FileIOBinary::Open(FileOpenMode mode, Error* e) { OpenFlags(mode, false, e); }

void FileIOBinary::OpenFlags(FileOpenMode mode, bool append, Error* e) {
  const OpenModeRow& row = kOpenModes[mode];
  mode_ = mode;
  if (path_ == "-") {
    // Buffered stdio output is flushed so it comes before the raw writes to descriptor 1.
    if (mode == FOM_WRITE) fflush(stdout);
    fd_ = row.stdFd;
    return;
  }
  if (path_ == kStderrPath && mode == FOM_WRITE) {
    fflush(stderr);
    fd_ = 2;
    return;
  }
  int flags = append ? row.appendFlags : row.flags;
  if (mode == FOM_WRITE && (type_ & LFT_EXCLUSIVE)) flags |= O_EXCL;
  // An owner-only file is never readable by others, not even before the
  // permissions are applied at close.
  fd_ = Sys().open(path_.Text(), flags, perms_ == FPM_ROO ? 0600 : 0666);
  if (fd_ < 0) {
    e->Sys(row.word, path_);
    ClearDeleteOnClose();
  }
}

void FileIOBinary::WriteFd(const char* buf, int len, Error* e) {
  while (len > 0) {
    ssize_t n = Sys().write(fd_, buf, (size_t)len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes gets ENOSPC so the loop cannot spin.
      if (n == 0) errno = ENOSPC;
      e->Sys("write", path_);
      return;
    }
    buf += n;
    len -= (int)n;
  }
}

void FileIOBinary::Write(const char* buf, int len, Error* e) { WriteFd(buf, len, e); }

int FileIOBinary::ReadFd(char* buf, int len, Error* e) {
  for (;;) {
    ssize_t n = Sys().read(fd_, buf, (size_t)len);
    if (n >= 0) return (int)n;
    if (errno == EINTR) continue;
    e->Sys("read", path_);
    return -1;
  }
}

int FileIOBinary::Read(char* buf, int len, Error* e) { return ReadFd(buf, len, e); }

void FileIOBinary::Close(Error* e) { CloseFd(e); }

void FileIOBinary::CloseFd(Error* e) {
  // This also covers fd_ == -1. Descriptor 2 is left open only when it came from kStderrPath.
  if (fd_ <= 1 || (fd_ == 2 && path_ == kStderrPath)) {
    // Not open, or standard input/output/error: nothing to close.
    fd_ = -1;
    return;
  }
  if ((type_ & LFT_SYNC) && Sys().fsync(fd_) != 0) e->Sys("fsync", path_);
  if (Sys().close(fd_) != 0) e->Sys("close", path_);
  fd_ = -1;
  // The time and mode are applied only after a write and only once the descriptor is closed.
  if (mode_ == FOM_WRITE) {
    ApplyModTime(e);
    Chmod(perms_, e);
  }
}

long long FileIOBinary::Size() {
  if (fd_ < 0) return 0;
  // The current offset is saved and restored around the seek to the end. A failing lseek, as on a
  // pipe, yields 0.
  off_t here = Sys().lseek(fd_, 0, SEEK_CUR);
  off_t end = Sys().lseek(fd_, 0, SEEK_END);
  Sys().lseek(fd_, here, SEEK_SET);
  return end < 0 ? 0 : (long long)end;
}

void FileIOBinary::SeekTo(long long offset, Error*) {
  if (fd_ >= 0) Sys().lseek(fd_, (off_t)offset, SEEK_SET);
}

// FileIOAppend

void FileIOAppend::Open(FileOpenMode mode, Error* e) { OpenFlags(mode, true, e); }

void FileIOAppend::Write(const char* buf, int len, Error* e) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // l_len 0 locks from offset 0 to any end. F_SETLKW blocks until the lock is granted, so one
  // WriteFd, even one split into several write calls, cannot interleave with another locking
  // appender.
  fl.l_len = 0;
  while (Sys().lock(fd_, F_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    e->Sys("lock", path_);
    return;
  }
  WriteFd(buf, len, e);
  fl.l_type = F_UNLCK;
  if (Sys().lock(fd_, F_SETLK, &fl) != 0) e->Sys("unlock", path_);
}
