#include "support/strbuf.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {
char emptyString[1] = {0};

// The length a buffer of `length` bytes reaches with n more (NUL
// counted), computed without overflow.  Past the largest length a StrBuf
// can hold the process stops here, before any byte is written: an
// overflowed length would otherwise let a copy run past the allocation.
int NeedFor(int length, long long n) {
  long long need = (long long)length + (n < 0 ? 0 : n) + 1;
  if (need > StrBuf::kMaxLength + 1LL) {
    static const char msg[] = "StrBuf: length limit exceeded\n";
    (void)!write(2, msg, sizeof msg - 1);
    std::abort();
  }
  return (int)need;
}
}  // namespace

StrBuf::StrBuf(StrBuf&& s) noexcept : StrPtr(), size_(0) {
  buffer_ = emptyString;
  Swap(s);
}

StrBuf& StrBuf::operator=(StrBuf&& s) noexcept {
  if (this != &s) {
    Swap(s);
    s.Clear();
  }
  return *this;
}

StrBuf::~StrBuf() {
  if (size_) std::free(buffer_);
}

void StrBuf::Swap(StrBuf& o) noexcept {
  std::swap(buffer_, o.buffer_);
  std::swap(length_, o.length_);
  std::swap(size_, o.size_);
}

void StrBuf::Grow(int newLength) {
  // newLength counts the NUL.
  if (size_ == 0) {
    int n = newLength;
    char* p = (char*)std::malloc(n);
    if (!p) std::abort();  // out of memory
    if (length_) std::memcpy(p, buffer_, length_);
    buffer_ = p;
    size_ = n;
    return;
  }
  long long n = (3LL * newLength + 90) / 2;
  if (n > 0x7fffffffLL) n = 0x7fffffffLL;
  char* p = (char*)std::realloc(buffer_, (size_t)n);
  if (!p) std::abort();
  buffer_ = p;
  size_ = (int)n;
}

StrBuf& StrBuf::Append(const char* s, int n) {
  if (n < 0) n = 0;
  int need = NeedFor(length_, n);
  if (need > size_) {
    // Appending a slice of ourselves: keep the source alive across Grow.
    if (size_ && s >= buffer_ && s < buffer_ + size_) {
      long off = s - buffer_;
      Grow(need);
      s = buffer_ + off;
    } else {
      Grow(need);
    }
  }
  if (n) std::memmove(buffer_ + length_, s, n);
  length_ += n;
  buffer_[length_] = 0;
  return *this;
}

void StrBuf::Set(const char* s, int n) {
  if (size_ && s >= buffer_ && s < buffer_ + size_) {
    // A slice of ourselves: move it to the front; no growth is needed.
    if (n < 0) n = 0;
    std::memmove(buffer_, s, n);
    length_ = n;
    buffer_[length_] = 0;
    return;
  }
  Clear();
  Append(s, n);
}

char* StrBuf::Extend(int n) {
  int need = NeedFor(length_, n);
  if (need > size_) Grow(need);
  char* p = buffer_ + length_;
  length_ += n;
  return p;
}

void StrBuf::Reserve(int n) {
  int need = NeedFor(length_, n);
  if (need > size_) {
    Grow(need);
    buffer_[length_] = 0;
  }
}

char* FormatInt(long long v, char* buf, int bufSize) {
  char* p = buf + bufSize - 1;
  *p = 0;
  bool neg = v < 0;
  unsigned long long u = neg ? 0ULL - (unsigned long long)v : (unsigned long long)v;
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--p = '-';
  return p;
}

StrBuf& StrBuf::AppendInt(long long v) {
  char tmp[24];
  return Append(FormatInt(v, tmp, sizeof tmp));
}
