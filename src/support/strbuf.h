// StrBuf: an owned, growable byte string that is always NUL-terminated after
// an append.  A new or cleared StrBuf points to one shared static empty
// string and owns nothing, so an empty StrBuf allocates nothing.
//
// Growth (L = new length including the NUL): from the shared empty string,
// allocate exactly L bytes; otherwise (3L + 90) / 2, copying the old
// contents.  So 10 bytes into an empty buffer take 11, one more byte then
// reallocates to 63.  Every length is computed without overflow; growing
// past kMaxLength bytes stops the process with "StrBuf: length limit
// exceeded" before anything is written, never a write past the buffer.
#pragma once

#include <cstdint>
#include "support/strptr.h"

class StrBuf : public StrPtr {
 public:
  static constexpr int kMaxLength = 0x7FFFFFF0;

  StrBuf() : size_(0) {}
  StrBuf(const StrBuf& s) : StrPtr(), size_(0) { Set(s); }
  StrBuf(const StrPtr& s) : StrPtr(), size_(0) { Set(s); }
  StrBuf(const char* s) : StrPtr(), size_(0) { Set(s); }
  StrBuf(StrBuf&& s) noexcept;
  ~StrBuf();
  StrBuf& operator=(const StrBuf& s) { if (this != &s) Set(s); return *this; }
  StrBuf& operator=(const StrPtr& s) { if (this != &s) Set(s); return *this; }
  StrBuf& operator=(const char* s) { Set(s); return *this; }
  StrBuf& operator=(StrBuf&& s) noexcept;

  // Length 0; keeps the allocation (the byte at 0 is NUL when allocated).
  void Clear() { length_ = 0; if (size_) buffer_[0] = 0; }
  // The source may be a view of this buffer's own bytes.
  void Set(const StrPtr& s) { if (&s != this) Set(s.Text(), s.Length()); }
  void Set(const char* s) { Set(s, (int)std::strlen(s)); }
  void Set(const char* s, int n);

  StrBuf& Append(const StrPtr& s) { return Append(s.Text(), s.Length()); }
  StrBuf& Append(const char* s) { return Append(s, (int)std::strlen(s)); }
  StrBuf& Append(const char* s, int n);
  StrBuf& Append(char c) { return Append(&c, 1); }
  StrBuf& AppendInt(long long v);
  StrBuf& operator<<(const StrPtr& s) { return Append(s); }
  StrBuf& operator<<(const char* s) { return Append(s); }
  StrBuf& operator<<(int v) { return AppendInt(v); }
  StrBuf& operator<<(long v) { return AppendInt(v); }
  StrBuf& operator<<(long long v) { return AppendInt(v); }
  StrBuf& operator<<(unsigned v) { return AppendInt(v); }

  // Grows the length by n without writing the bytes (the caller fills them)
  // and returns a pointer to the first of them.  Not NUL-terminated until
  // Terminate().
  char* Extend(int n);
  // Sets the length (at most the current allocation minus one) and NULs.
  void SetLength(int n) { length_ = n; Terminate(); }
  void Terminate() { if (size_) buffer_[length_] = 0; }
  // Makes room for n more bytes plus the NUL without changing the length.
  void Reserve(int n);

  int Size() const { return size_; }
  void Swap(StrBuf& o) noexcept;

 private:
  void Grow(int newLength);
  int size_;
};

// Decimal formatting of a signed integer into buf (at least 24 bytes);
// returns the start of the digits within buf.
char* FormatInt(long long v, char* buf, int bufSize);
