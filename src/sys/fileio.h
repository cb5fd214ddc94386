// FileIO: the path-level operations of FileSys done with POSIX calls (all
// through the SysCalls seam), and the descriptor classes built on it:
//
//   FileIOBinary    bytes unchanged; holds the descriptor (-1 when closed)
//                   (PlainBytes: a Copy between two may run in the kernel)
//   FileIOAppend    appends, each Write under an exclusive whole-file lock
//                   so several processes can append to one log or journal
//   FileIOResource  bytes unchanged (a resource fork is a plain file here)
//
// Open modes: read uses O_RDONLY; write uses O_WRONLY|O_CREAT|O_TRUNC
// (FileIOAppend: O_WRONLY|O_CREAT|O_APPEND), plus O_EXCL for LFT_EXCLUSIVE.
// The path "-" means standard input (read) or standard output (write), and
// "-2" standard error (write); those descriptors are never closed.  Files are created 0666 less the umask.
//
// Close (when the descriptor is above 1): fsync first for LFT_SYNC, close,
// and after writing apply the stored modification time and then Chmod with
// the stored permissions.  When chmod fails (a file owned by someone else)
// the content is copied into a temporary beside it with the permissions
// wanted and renamed over it; if that works the chmod error is dropped.
#pragma once

#include "sys/filesys.h"

// The path that stands for standard error (write only).
inline constexpr char kStderrPath[] = "-2";

class FileIO : public FileSys {
 public:
  FileIO();

  int Stat() override;
  long long ModificationTime() override;
  void Truncate(Error* e) override;
  void Unlink(Error* e = nullptr) override;
  void Rename(FileSys* target, Error* e) override;
  void Chmod(FilePerms perms, Error* e) override;
  void ApplyModTime(Error* e) override;
  void ListDirectory(std::vector<StrBuf>* names, Error* e) override;
  void CreateParentDirs(Error* e) override;
  void RemoveEmptyParents() override;
  void SetModTime(long long t, Error* e) override;

  // The process umask, read once at the first construction.
  static int Umask();
  // Permission bits Chmod gives for perms under type's LFT_EXEC bit.
  static int PermBits(LocalFileType type, FilePerms perms);
  // Stat flags of one path (no object needed).
  static int StatPath(const char* path);
  // True when both paths exist and name the same file (device and inode);
  // "-" stands for standard input.
  static bool SameFile(const char* a, const char* b);

  // The copy-and-rename repair after a failed chmod is not tried on the
  // repair's own temporary (it was just made by us).
  void SetNoChmodRepair() { noChmodRepair_ = true; }

 protected:
  // chmod of one path, with the repair; used by the two-fork class too.
  void ChmodPath(const StrPtr& path, FilePerms perms, Error* e);

 private:
  bool noChmodRepair_ = false;
};

class FileIOBinary : public FileIO {
 public:
  ~FileIOBinary() override;

  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int len, Error* e) override;
  void Close(Error* e) override;
  int Descriptor() const override { return fd_; }
  long long Size() override;
  void SeekTo(long long offset, Error* e) override;
  bool PlainBytes() const override { return true; }

 protected:
  // Opens with the ordinary or the append flags of the mode.
  void OpenFlags(FileOpenMode mode, bool append, Error* e);
  // Writes all bytes to the descriptor (retrying short writes).
  void WriteFd(const char* buf, int len, Error* e);
  // One read(2); -1 with the error added on failure.
  int ReadFd(char* buf, int len, Error* e);
  // fsync / close / modification time / chmod; the descriptor becomes -1.
  void CloseFd(Error* e);

  int fd_ = -1;
};

class FileIOAppend : public FileIOBinary {
 public:
  bool PlainBytes() const override { return false; }  // every write takes the lock
  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
};

class FileIOResource : public FileIOBinary {};
