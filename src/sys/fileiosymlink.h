// FileIOSymlink: a symbolic link seen as a file whose content is the link
// target followed by a newline.
//
// Open for read reads the target with readlink (up to 1024 bytes) and adds
// "\n"; Read hands that text out.  Open for write starts collecting text;
// Close cuts it at its first newline and creates the link with symlink.
// ModificationTime is the link's own (lstat).  Truncate, Chmod and
// SetModTime do nothing; there is no descriptor, size or seek.
#pragma once

#include "sys/fileio.h"

class FileIOSymlink : public FileIO {
 public:
  ~FileIOSymlink() override;

  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int len, Error* e) override;
  void Close(Error* e) override;
  long long ModificationTime() override;
  void Truncate(Error*) override {}
  void Chmod(FilePerms, Error*) override {}
  void SetModTime(long long, Error*) override {}

 private:
  bool open_ = false;
  StrBuf value_;
  int offset_ = 0;
};
