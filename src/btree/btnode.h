// BTNode: a view of one node page (leaf, internal or overflow) in native
// byte order, with the entry-level edits that insertion, removal, splits
// and merges are built from.  It borrows the page buffer.
//
// Leaf entries:     [ksize u32][dsize u32][flags u8][key][data or tag]
// Internal entries: [ksize u32][child u32][flags u8][key]
// Each entry takes its length rounded up to 4; the u16 offset array after
// the 20-byte header lists them in key order.
#pragma once

#include <cstdint>

#include "btree/btformat.h"

class BTNode {
 public:
  BTNode(char* page, int pageSize) : p_(page), ps_(pageSize) {}

  char* Page() const { return p_; }
  int PageSize() const { return ps_; }
  uint32_t Pgno() const { return btfmt::Get32(p_ + btfmt::kPgno); }
  uint32_t TreeId() const { return btfmt::Get32(p_ + btfmt::kTreeId); }
  uint32_t NextPg() const { return btfmt::Get32(p_ + btfmt::kNextPg); }
  uint32_t Flags() const { return btfmt::Get32(p_ + btfmt::kFlags); }
  uint32_t Kind() const { return Flags() & btfmt::kKindMask; }
  bool IsLeaf() const { return Kind() == btfmt::kLeaf; }
  bool IsInternal() const { return Kind() == btfmt::kInternal; }
  bool IsFreed() const { return Flags() & btfmt::kFreed; }
  int Lower() const { return btfmt::Get16(p_ + btfmt::kLower); }
  int Upper() const {
    int u = btfmt::Get16(p_ + btfmt::kUpper);
    return (u == 0 && ps_ == 65536) ? 65536 : u;
  }
  int Count() const { return (Lower() - btfmt::kNodeHeader) / 2; }
  int FreeSpace() const { return Upper() - Lower(); }
  int Used() const { return ps_ - btfmt::kNodeHeader - FreeSpace(); }

  void SetPgno(uint32_t v) { btfmt::Put32(p_ + btfmt::kPgno, v); }
  void SetTreeId(uint32_t v) { btfmt::Put32(p_ + btfmt::kTreeId, v); }
  void SetNextPg(uint32_t v) { btfmt::Put32(p_ + btfmt::kNextPg, v); }
  void SetFlags(uint32_t v) { btfmt::Put32(p_ + btfmt::kFlags, v); }
  void SetLower(int v) { btfmt::Put16(p_ + btfmt::kLower, (uint16_t)v); }
  void SetUpper(int v) { btfmt::Put16(p_ + btfmt::kUpper, (uint16_t)(v == 65536 ? 0 : v)); }

  // Fresh node: header set, no entries, rest zero.
  void Init(uint32_t pgno, uint32_t treeid, uint32_t kind);

  int Offset(int i) const { return btfmt::Get16(p_ + btfmt::kNodeHeader + 2 * i); }
  char* Entry(int i) const { return p_ + Offset(i); }
  uint32_t KeySize(int i) const { return btfmt::Get32(Entry(i) + btfmt::kEntKeySize); }
  uint32_t DataWord(int i) const { return btfmt::Get32(Entry(i) + btfmt::kEntData); }
  uint32_t Child(int i) const { return DataWord(i); }
  uint8_t EntFlags(int i) const { return (uint8_t)Entry(i)[btfmt::kEntFlags]; }
  const char* Key(int i) const { return Entry(i) + btfmt::kEntHeader; }
  const char* Data(int i) const { return Key(i) + KeySize(i); }
  bool IsTagged(int i) const { return EntFlags(i) & btfmt::kEntOverflow; }
  // Bytes the entry occupies (rounded), without its offset slot.
  int EntryLen(int i) const;
  static int EntryBytes(int klen, int dlen) { return btfmt::Round4(btfmt::kEntHeader + klen + dlen); }

  // Inserts raw entry bytes (header included) at index idx.  False, with
  // the page unchanged, when there is no room.
  bool InsertRaw(int idx, const char* ent, int len);
  // Removes entry i and packs the remaining entries.
  void RemoveAt(int i, char* scratch);
  // Rewrites the entry area packed in offset order.
  void Compact(char* scratch);

  // Structural check of a node page read from a file: kind, bounds of the
  // header and of every entry, entry flags, internal entry 0 without key.
  // Returns false with a short reason.
  bool Valid(const char** why) const;

  // Builds entry bytes into out (length returned).
  static int BuildLeaf(char* out, const char* key, int klen, const char* data, int dlen,
                       bool tagged);
  static int BuildInternal(char* out, const char* key, int klen, uint32_t child);

 private:
  char* p_;
  int ps_;
};
