/*
 * Defines the comparison orders and the encode and load routines for B-tree keys and data.
 * BTByteOrder compares bytes with memcmp and then puts the shorter key first. BTFreeOrder and
 * BTFreeData read the first four bytes as an unsigned number, least significant byte first. Each
 * order's Get returns one function-local static instance.
 */
#include "btree/btkey.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btree/btformat.h"
#include "support/debug.h"

// For "ab" against "abc", memcmp over the two shared bytes gives 0, so the length test returns -1.
// When either length is zero, memcmp is skipped.
int BTByteOrder::Compare(const char* a, int alen, const char* b, int blen) const {
  int n = alen < blen ? alen : blen;
  int c = n ? std::memcmp(a, b, (size_t)n) : 0;
  if (c) return c;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

const BTByteOrder* BTByteOrder::Get() {
  static const BTByteOrder order;
  return &order;
}

int BTFreeOrder::Compare(const char* a, int alen, const char* b, int blen) const {
  // A stored value shorter than 4 bytes counts as 0, so it sorts together with an encoded 0.
  uint32_t x = alen >= 4 ? BTFreeData::Decode(a) : 0;
  uint32_t y = blen >= 4 ? BTFreeData::Decode(b) : 0;
  return x < y ? -1 : x > y ? 1 : 0;
}

const BTFreeOrder* BTFreeOrder::Get() {
  static const BTFreeOrder order;
  return &order;
}

void BTBytes::CopyOut(char* to) const {
  if (buf_.Length()) std::memcpy(to, buf_.Text(), (size_t)buf_.Length());
}

int BTBytes::Compare(const char* stored, int len) const {
  return BTByteOrder::Get()->Compare(buf_.Text(), buf_.Length(), stored, len);
}

void BTKeyHolder::CopyOut(char* to) const {
  if (buf_.Length()) std::memcpy(to, buf_.Text(), (size_t)buf_.Length());
}

int BTKeyHolder::Compare(const char*, int) const {
  DebugTrace("Can't compare using key holder\n");
  std::abort();
}

void BTOFDataTag::CopyOut(char* to) const {
  btfmt::Put32(to, first_);
  btfmt::Put32(to + 4, length_);
}

void BTOFDataTag::Load(const char* from, int len) {
  // A tag shorter than 8 bytes loads as first 0 and length 0, not partly filled.
  first_ = len >= 8 ? btfmt::Get32(from) : 0;
  length_ = len >= 8 ? btfmt::Get32(from + 4) : 0;
}

uint32_t BTFreeData::Decode(const char* p) {
  const unsigned char* u = (const unsigned char*)p;
  // The bytes 01 02 00 00 decode to 0x0201, which is 513.
  return (uint32_t)u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}

void BTFreeData::Encode(char* p, uint32_t v) {
  p[0] = (char)(v & 0xff);
  p[1] = (char)(v >> 8 & 0xff);
  p[2] = (char)(v >> 16 & 0xff);
  p[3] = (char)(v >> 24 & 0xff);
}

void BTFreeData::CopyOut(char* to) const { Encode(to, value_); }

void BTFreeData::Load(const char* from, int len) { value_ = len >= 4 ? Decode(from) : 0; }

int BTFreeData::Compare(const char* stored, int len) const {
  uint32_t y = len >= 4 ? Decode(stored) : 0;
  return value_ < y ? -1 : value_ > y ? 1 : 0;
}
