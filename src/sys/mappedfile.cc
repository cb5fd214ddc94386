/*
 * Gives read-only access to an open file's whole content: small files are read into copy_ with
 * pread, larger ones are mapped, and Unmap frees whichever was used; data_ and len_ stay valid
 * until the next Map or Unmap.
 */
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
  // An empty file succeeds with no data (data_ null and len_ 0, left by Unmap), since mmap of zero
  // bytes fails.
  if (st.st_size == 0) return true;
  if ((unsigned long long)st.st_size > 0x7fffffffULL) {  // StrPtr lengths are int
    errno = EFBIG;
    e->Sys("mmap", file->Path());
    return false;
  }
  if (st.st_size <= kReadBytes) {
    copy_.Clear();
    char* buf = copy_.Extend((int)st.st_size);
    size_t got = 0;
    // pread from offset got leaves the descriptor's position untouched; interrupted calls retry
    // and short reads continue where they stopped.
    while (got < (size_t)st.st_size) {
      ssize_t n = Sys().pread(fd, buf + got, (size_t)st.st_size - got, (off_t)got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;  // shorter than fstat said
        e->Sys("read", file->Path());
        copy_.Clear();
        return false;
      }
      got += (size_t)n;
    }
    data_ = copy_.Text();
    len_ = (long long)got;
    return true;
  }
  void* p = Sys().mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    e->Sys("mmap", file->Path());
    return false;
  }
  data_ = (const char*)p;
  len_ = (long long)st.st_size;
  mapped_ = true;
  return true;
}

void MappedFile::Unmap() {
  // Only a mapping is unmapped; a copied file is freed by clearing copy_.
  if (mapped_) Sys().munmap(const_cast<char*>(data_), (size_t)len_);
  mapped_ = false;
  copy_.Clear();
  data_ = nullptr;
  len_ = 0;
}
