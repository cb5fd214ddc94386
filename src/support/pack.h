// Serialisation primitives shared by the error forms, the records carried
// inside client call-backs and other encoded values.  Writers append to a
// StrBuf; an Unpacker reads the same forms back from a borrowed StrPtr.
//
//   form               bytes
//   -----------------  -------------------------------------------------
//   decimal integer    ASCII digits, optional leading "-", then one NUL
//   decimal string     decimal integer (length n, with its NUL), n bytes
//   LE32 integer       4 bytes, least significant first
//   LE64 integer       8 bytes: the low 32-bit word (LE32), then the high
//   LE string          LE32 length n, then n bytes
//
// Reading is total: a decimal integer stops at a NUL (consumed) or at the
// end of the data; any read that would pass the end yields 0 or an empty
// string, moves the cursor to the end and marks the Unpacker as overrun.
// Damaged input never makes a reader touch bytes outside the data.
#pragma once

#include <cstdint>

#include "support/strbuf.h"

void PackInt(StrBuf* out, long long v);
void PackString(StrBuf* out, const StrPtr& s);
void PackLE32(StrBuf* out, uint32_t v);
void PackLE64(StrBuf* out, uint64_t v);
void PackLEString(StrBuf* out, const StrPtr& s);

// The decoding side of the byte layouts above, also for callers that read
// fixed fields out of a larger record.
uint32_t GetLE32(const unsigned char* p);
uint64_t GetLE64(const unsigned char* p);
void PutLE32(unsigned char* p, uint32_t v);
void PutLE64(unsigned char* p, uint64_t v);

// A read cursor over packed data.  Strings returned are views into the
// data, which the caller keeps alive.
class Unpacker {
 public:
  explicit Unpacker(const StrPtr& data)
      : p_((const unsigned char*)data.Text()), end_(p_ + data.Length()) {}

  long long Int();
  StrRef String();
  uint32_t LE32();
  uint64_t LE64();
  StrRef LEString();
  // n raw bytes (empty, and overrun, when fewer remain).
  StrRef Bytes(int n);

  bool AtEnd() const { return p_ >= end_; }
  int Remaining() const { return (int)(end_ - p_); }
  // True once any read ran past the end of the data.
  bool Overrun() const { return overrun_; }

 private:
  bool Take(int n);  // checks that n more bytes exist; else marks overrun
  const unsigned char* p_;
  const unsigned char* end_;
  bool overrun_ = false;
};
