/*
 * Converts pages between the writer's byte order and native order, swapping every number in the
 * header or node layout but never the key or data bytes.
 */
#include "btree/btformat.h"

#include <cstdio>

#include "support/debug.h"

namespace btfmt {

void SwapHeader(char* page) {
  for (int i = 0; i < kHdrWords; i++) Put32(page + 4 * i, Swap32(Get32(page + 4 * i)));
}

namespace {

void Swap32At(char* p) { Put32(p, Swap32(Get32(p))); }
void Swap16At(char* p) { Put16(p, Swap16(Get16(p))); }

}  // namespace

bool SwapPage(char* page, int pageSize, uint32_t pgno, bool toNative) {
  if (pgno == 0) {
    SwapHeader(page);
    return true;
  }
  uint32_t flags = Get32(page + kFlags);
  // The flags are tested in native order, so they are swapped first when the page still holds the
  // file's order.
  if (toNative) flags = Swap32(flags);
  uint32_t kind = flags & kKindMask;
  bool freed = flags & kFreed;
  if (kind != kLeaf && kind != kInternal && kind != kOverflow && !freed) {
    DebugTrace("no swaping page in %u\n", pgno);
    return false;
  }
  // Read the entry array bounds in native terms before converting.
  int lower = Get16(page + kLower);
  if (toNative) lower = Swap16((uint16_t)lower);
  // With kNodeHeader at 20, this swaps the u32 words at offsets 0, 4, 8 and 12; lower and upper
  // are u16 values and are swapped separately.
  for (int off = 0; off < kNodeHeader - 4; off += 4) Swap32At(page + off);
  Swap16At(page + kLower);
  Swap16At(page + kUpper);
  if (freed || kind == kOverflow) return true;
  if (lower < kNodeHeader || lower > pageSize) return true;  // damaged
  // For example, lower 28 gives (28 - 20) / 2 = 4 entry offsets. A lower out of range has already
  // returned, leaving the entries unswapped.
  int n = (lower - kNodeHeader) / 2;
  for (int i = 0; i < n; i++) {
    char* op = page + kNodeHeader + 2 * i;
    int off = Get16(op);
    if (toNative) off = Swap16((uint16_t)off);
    Swap16At(op);
    if (off < kNodeHeader || off + kEntHeader > pageSize) continue;
    char* ent = page + off;
    uint32_t ksize = Get32(ent + kEntKeySize);
    if (toNative) ksize = Swap32(ksize);
    Swap32At(ent + kEntKeySize);
    Swap32At(ent + kEntData);
    if (kind == kLeaf && (uint8_t)ent[kEntFlags] & kEntOverflow) {
      // For an entry at offset 100 with a 5-byte key, the tag starts at 100 + 9 + 5 = 114. Its two
      // words are swapped only when they fit inside the page.
      long tag = (long)off + kEntHeader + ksize;
      if (ksize <= (uint32_t)pageSize && tag + kTagSize <= pageSize) {
        Swap32At(page + tag);
        Swap32At(page + tag + 4);
      }
    }
  }
  return true;
}

}  // namespace btfmt
