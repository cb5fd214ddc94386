// MappedFile: the whole content of an open file mapped read-only into
// memory, so that large contents are read through the page cache instead
// of being copied into buffers.
//
// Map(file) maps the file's current size from its descriptor (the file
// must be open for read); an empty file maps nothing and reads as empty.
// The mapping lives until Unmap or destruction; the file may be closed or
// renamed meanwhile.  A failure adds "mmap: %path%: %errmsg%".
#pragma once

#include "support/strbuf.h"
#include "sys/filesys.h"

class MappedFile {
 public:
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
};
