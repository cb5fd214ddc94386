// Keys and data handed to a B-tree.  The tree stores opaque bytes; the
// objects here say how many bytes, copy them out, load them back, and (for
// key orders) compare encoded keys.
//
//   BTKey / BTData   abstract kinds the table layer implements over its
//                    encoded record buffers
//   BTBytes          a key or data held as a plain byte string
//   BTKeyHolder      a held copy of a key; it cannot compare
//   BTOFDataTag      the 8-byte overflow tag (first page, total length)
//   BTFreeData       a u32 stored least significant byte first (free-page
//                    tree keys and data)
//   BTKeyOrder       the order of a tree's keys; BTByteOrder (memcmp, then
//                    shorter first) is the default, BTFreeOrder compares
//                    BTFreeData values numerically
#pragma once

#include <cstdint>
#include "support/strbuf.h"

class BTData {
 public:
  virtual ~BTData() = default;
  virtual int Size() const = 0;
  virtual void CopyOut(char* to) const = 0;
  virtual void Load(const char* from, int len) = 0;
};

class BTKey : public BTData {
 public:
  // Compares this key with stored key bytes: <0, 0, >0.
  virtual int Compare(const char* stored, int len) const = 0;
};

class BTKeyOrder {
 public:
  virtual ~BTKeyOrder() = default;
  virtual int Compare(const char* a, int alen, const char* b, int blen) const = 0;
};

class BTByteOrder : public BTKeyOrder {
 public:
  int Compare(const char* a, int alen, const char* b, int blen) const override;
  static const BTByteOrder* Get();
};

class BTFreeOrder : public BTKeyOrder {
 public:
  int Compare(const char* a, int alen, const char* b, int blen) const override;
  static const BTFreeOrder* Get();
};

class BTBytes : public BTKey {
 public:
  BTBytes() = default;
  explicit BTBytes(const StrPtr& s) : buf_(s) {}
  int Size() const override { return buf_.Length(); }
  void CopyOut(char* to) const override;
  void Load(const char* from, int len) override { buf_.Set(from, len); }
  int Compare(const char* stored, int len) const override;
  const StrBuf& Bytes() const { return buf_; }

 private:
  StrBuf buf_;
};

class BTKeyHolder : public BTKey {
 public:
  int Size() const override { return buf_.Length(); }
  void CopyOut(char* to) const override;
  void Load(const char* from, int len) override { buf_.Set(from, len); }
  // Stops the process: a held key has no order.
  int Compare(const char* stored, int len) const override;
  const StrBuf& Bytes() const { return buf_; }

 private:
  StrBuf buf_;
};

class BTOFDataTag : public BTData {
 public:
  BTOFDataTag(uint32_t first = 0, uint32_t length = 0) : first_(first), length_(length) {}
  int Size() const override { return 8; }
  void CopyOut(char* to) const override;
  void Load(const char* from, int len) override;
  uint32_t First() const { return first_; }
  uint32_t Length() const { return length_; }

 private:
  uint32_t first_, length_;
};

class BTFreeData : public BTKey {
 public:
  explicit BTFreeData(uint32_t v = 0) : value_(v) {}
  int Size() const override { return 4; }
  void CopyOut(char* to) const override;
  void Load(const char* from, int len) override;
  int Compare(const char* stored, int len) const override;
  uint32_t Value() const { return value_; }
  static uint32_t Decode(const char* p);
  static void Encode(char* p, uint32_t v);

 private:
  uint32_t value_;
};
