// MappedFile: the whole content of an open file in memory, read-only.
// A large file is mapped, so that its content is read through the page
// cache instead of being copied into buffers; one of at most kReadBytes is
// read into a buffer of its own instead, which costs less than setting up
// and tearing down a mapping (a submit reads hundreds of small archives).
//
// Map(file) takes the file's current size from its descriptor (the file
// must be open for read); an empty file maps nothing and reads as empty.
// The content lives until Unmap or destruction; the file may be closed or
// renamed meanwhile.  A failure adds "mmap: %path%: %errmsg%" (or
// "read: ..." for a small file; one that shrank under us reads as EIO).
#pragma once

#include "support/strbuf.h"
#include "sys/filesys.h"

class MappedFile {
 public:
  static constexpr long long kReadBytes = 256 * 1024;

  MappedFile() = default;
  ~MappedFile() { Unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Map(FileSys* file, Error* e);
  void Unmap();
  // The mapped bytes (not NUL-terminated).
  StrRef Content() const { return StrRef(data_ ? data_ : "", (int)len_); }

 private:
  const char* data_ = nullptr;
  long long len_ = 0;
  StrBuf copy_;  // a small file's bytes (data_ points here, nothing mapped)
  bool mapped_ = false;
};
