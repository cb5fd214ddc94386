// FileIOApple: a Macintosh two-fork file kept as two local files: the data
// fork under the path itself, and an AppleDouble header (resource fork,
// Finder info, ...) beside it under the last component prefixed with '%'
// ("dir/name" and "dir/%name").
//
// Reading yields one AppleSingle stream: the header file's entries, then
// the data fork (read from disk in blocks after the built prefix).
// Writing accepts an AppleSingle or AppleDouble stream, kept in memory
// until Close, which splits it into the two files.
//
// Stat is the union of both files' flags and ModificationTime the later of
// the two; Truncate, Unlink, Chmod, Rename and SetModTime act on both (a
// missing header file is not an error for them).
//
// States: closed -> reading (prefix_ then data_) | writing (stream_) -> closed.
#pragma once

#include <memory>

#include "sys/fileio.h"

class FileIOApple : public FileIO {
 public:
  FileIOApple();
  ~FileIOApple() override;

  void Set(const StrPtr& path) override;
  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int len, Error* e) override;
  void Close(Error* e) override;
  int Stat() override;
  long long ModificationTime() override;
  void Truncate(Error* e) override;
  void Unlink(Error* e = nullptr) override;
  void Rename(FileSys* target, Error* e) override;
  void Chmod(FilePerms perms, Error* e) override;
  void SetModTime(long long t, Error* e) override;
  void RemoveOnSignal() override;

  // "dir/%name" for "dir/name".
  static StrBuf HeaderPathOf(const StrPtr& path);

 private:
  std::unique_ptr<FileSys> data_;    // the data fork
  std::unique_ptr<FileSys> header_;  // the AppleDouble header file
  enum { kClosed, kReading, kWriting } state_ = kClosed;
  StrBuf prefix_;  // reading: the AppleSingle bytes before the data fork
  int prefixPos_ = 0;
  StrBuf stream_;  // writing: the whole incoming stream
};
