#include "sys/mappedfile.h"

#include <sys/mman.h>

#include <cerrno>

#include "support/error.h"
#include "sys/syscalls.h"

bool MappedFile::Map(FileSys* file, Error* e) {
  Unmap();
  int fd = file->Descriptor();
  struct stat st;
  if (fd < 0 || Sys().fstat(fd, &st) != 0) {
    e->Sys("mmap", file->Path());
    return false;
  }
  if (st.st_size == 0) return true;
  if ((unsigned long long)st.st_size > 0x7fffffffULL) {  // StrPtr lengths are int
    errno = EFBIG;
    e->Sys("mmap", file->Path());
    return false;
  }
  void* p = Sys().mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    e->Sys("mmap", file->Path());
    return false;
  }
  data_ = (const char*)p;
  len_ = (long long)st.st_size;
  return true;
}

void MappedFile::Unmap() {
  if (data_) Sys().munmap(const_cast<char*>(data_), (size_t)len_);
  data_ = nullptr;
  len_ = 0;
}
