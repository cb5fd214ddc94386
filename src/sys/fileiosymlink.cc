/*
 * A symbolic link handled as a text file. Open for read puts the readlink target plus a newline
 * into value_, and Read hands that text out from offset_. Open for write collects text in value_,
 * and Close turns it into the link.
 */
#include "sys/fileiosymlink.h"

#include <cstring>

#include "support/error.h"
#include "sys/syscalls.h"

FileIOSymlink::~FileIOSymlink() { Cleanup(); }

void FileIOSymlink::Open(FileOpenMode mode, Error* e) {
  mode_ = mode;
  value_.Clear();
  offset_ = 0;
  if (mode == FOM_READ) {
    char buf[1024];
    ssize_t n = Sys().readlink(path_.Text(), buf, sizeof buf);
    // open_ stays false on failure, so Close does nothing for this object.
    if (n < 0) {
      e->Sys("readlink", path_);
      ClearDeleteOnClose();
      return;
    }
    // readlink does not terminate its result; n is the length.
    value_.Set(buf, (int)n);
    value_.Append("\n");
  }
  open_ = true;
}

void FileIOSymlink::Write(const char* buf, int len, Error*) { value_.Append(buf, len); }

int FileIOSymlink::Read(char* buf, int len, Error*) {
  int n = value_.Length() - offset_;
  if (n > len) n = len;
  if (n <= 0) return 0;
  std::memcpy(buf, value_.Text() + offset_, n);
  offset_ += n;
  return n;
}

void FileIOSymlink::Close(Error* e) {
  if (!open_) return;
  open_ = false;
  if (mode_ != FOM_WRITE) return;
  // Cut at the first newline: "a\nb" links to "a", and the newline that Read appends is removed
  // when the text is copied back.
  const char* nl = (const char*)std::memchr(value_.Text(), '\n', value_.Length());
  if (nl) value_.SetLength((int)(nl - value_.Text()));
  if (Sys().symlink(value_.Text(), path_.Text()) != 0) e->Sys("symlink", path_);
}

long long FileIOSymlink::ModificationTime() {
  struct stat st;
  // lstat reads the link's own time rather than its target's; 0 when the link is missing.
  if (Sys().lstat(path_.Text(), &st) != 0) return 0;
  return (long long)st.st_mtime;
}
