/*
 * Edits one node page in place in a borrowed buffer. Lower marks the end of the u16 offset array,
 * Upper marks the start of the entry area, and the free space lies between them. InsertRaw places
 * each entry just below Upper and opens a slot in the offset array. RemoveAt drops only the slot,
 * then Compact repacks the entries through a scratch buffer so the freed bytes rejoin the gap.
 * Valid checks pages read from the file, and the Build functions produce raw entry bytes for
 * InsertRaw.
 */
#include "btree/btnode.h"

#include <cstdio>
#include <cstring>

#include "support/debug.h"

using namespace btfmt;

// Lower at the header end means no entries, and Upper equal to the page size means everything
// after the header is free.
void BTNode::Init(uint32_t pgno, uint32_t treeid, uint32_t kind) {
  std::memset(p_, 0, (size_t)ps_);
  SetPgno(pgno);
  SetTreeId(treeid);
  SetNextPg(0);
  SetFlags(kind);
  SetLower(kNodeHeader);
  SetUpper(ps_);
}

int BTNode::EntryLen(int i) const {
  uint32_t k = KeySize(i);
  // Internal entries count no data bytes, because their data word holds a child page number.
  uint32_t d = IsLeaf() ? DataWord(i) : 0;
  return Round4(kEntHeader + (int)k + (int)d);
}

bool BTNode::InsertRaw(int idx, const char* ent, int len) {
  int rlen = Round4(len);
  int lower = Lower(), upper = Upper();
  // The room check covers the rounded entry plus its 2-byte slot. For example, with Lower 40,
  // Upper 100 and rlen 60, the new Upper would be 40, which is below 42, so the insert is refused.
  if (upper - rlen < lower + 2) {
    DebugTrace("insane page insert - past available space\n");
    return false;
  }
  upper -= rlen;
  std::memcpy(p_ + upper, ent, (size_t)len);
  if (rlen > len) std::memset(p_ + upper + len, 0, (size_t)(rlen - len));
  char* offs = p_ + kNodeHeader;
  int n = Count();
  // Slots idx through n-1 move up one place, so idx must lie between 0 and Count().
  std::memmove(offs + 2 * (idx + 1), offs + 2 * idx, (size_t)(2 * (n - idx)));
  Put16(offs + 2 * idx, (uint16_t)upper);
  SetLower(lower + 2);
  SetUpper(upper);
  return true;
}

void BTNode::RemoveAt(int i, char* scratch) {
  char* offs = p_ + kNodeHeader;
  int n = Count();
  // The entry bytes stay in place until Compact packs the remaining entries over them.
  std::memmove(offs + 2 * i, offs + 2 * (i + 1), (size_t)(2 * (n - i - 1)));
  SetLower(Lower() - 2);
  Compact(scratch);
}

// The scratch buffer must be at least a page long. Entries are copied into scratch at the offsets
// they will finally have, so one copy back restores them all.
void BTNode::Compact(char* scratch) {
  int n = Count();
  int upper = ps_;
  for (int i = 0; i < n; i++) {
    int len = EntryLen(i);
    upper -= len;
    std::memcpy(scratch + upper, Entry(i), (size_t)len);
  }
  upper = ps_;
  for (int i = 0; i < n; i++) {
    upper -= EntryLen(i);  // EntryLen reads the old location; still intact
    Put16(p_ + kNodeHeader + 2 * i, (uint16_t)upper);
  }
  // Only the packed region from the new Upper to the page end is copied back.
  std::memcpy(p_ + upper, scratch + upper, (size_t)(ps_ - upper));
  SetUpper(upper);
}

bool BTNode::Valid(const char** why) const {
  uint32_t kind = Kind();
  if (IsFreed() || (kind != kLeaf && kind != kInternal)) { *why = "kind"; return false; }
  if ((Flags() & ~kKindMask) != 0) { *why = "flags"; return false; }
  int lower = Lower(), upper = Upper();
  if (lower < kNodeHeader || (lower - kNodeHeader) % 2 || lower > upper || upper > ps_) {
    *why = "header";
    return false;
  }
  int n = Count();
  long used = 0;
  for (int i = 0; i < n; i++) {
    int off = Offset(i);
    // Entries are packed down from the page end in multiples of 4.
    if (off < upper || off % 4 || off + kEntHeader > ps_) { *why = "offset"; return false; }
    uint32_t k = KeySize(i);
    uint32_t d = kind == kLeaf ? DataWord(i) : 0;
    // The sum is taken in long, so a huge key or data size cannot wrap past the page-end test.
    if (k > (uint32_t)ps_ || d > (uint32_t)ps_ || off + kEntHeader + (long)k + d > ps_) {
      *why = "size";
      return false;
    }
    uint8_t f = EntFlags(i);
    if (kind == kLeaf) {
      if (f & ~kEntOverflow) { *why = "entry flags"; return false; }
      if ((f & kEntOverflow) && d != (uint32_t)kTagSize) { *why = "tag"; return false; }
    } else {
      if (f) { *why = "entry flags"; return false; }
      if (i == 0 && k != 0) { *why = "first key"; return false; }
    }
    used += Round4(kEntHeader + (int)k + (int)d);
  }
  // The entries' total rounded size must fit the entry area, which catches entries that overlap
  // each other.
  if (used > ps_ - upper) { *why = "overlap"; return false; }
  return true;
}

int BTNode::BuildLeaf(char* out, const char* key, int klen, const char* data, int dlen,
                      bool tagged) {
  Put32(out + kEntKeySize, (uint32_t)klen);
  Put32(out + kEntData, (uint32_t)dlen);
  out[kEntFlags] = tagged ? (char)kEntOverflow : 0;
  if (klen) std::memcpy(out + kEntHeader, key, (size_t)klen);
  if (dlen) std::memcpy(out + kEntHeader + klen, data, (size_t)dlen);
  // The returned length is unrounded; InsertRaw adds the padding.
  return kEntHeader + klen + dlen;
}

int BTNode::BuildInternal(char* out, const char* key, int klen, uint32_t child) {
  Put32(out + kEntKeySize, (uint32_t)klen);
  // The data word holds the child page number.
  Put32(out + kEntData, child);
  out[kEntFlags] = 0;
  if (klen) std::memcpy(out + kEntHeader, key, (size_t)klen);
  return kEntHeader + klen;
}
