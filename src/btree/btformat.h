// On-disk layout of a B-tree table file.  Reader and writer share every
// constant here; btformat.cc converts pages of a file written in the other
// byte order.
//
// A file is an array of pages of one size (8192 for new files, at most
// 65536).  Page N starts at byte N x page size.  Page 0 is the header, page 1
// the root of the main tree; other pages are main-tree nodes, free-page-tree
// nodes, overflow pages or free pages.
//
// Header page (page 0): eight u32 words in the writer's byte order, the rest
// of the page zero.
//
//   offset size meaning
//   0      4    magic: 0x0000EDB6 current, 0x00053162 older format (words
//               0-3 only; version must be 3)
//   4      4    version: 3 current; 1 and 2 readable, upgraded by a writer
//   8      4    page size in bytes
//   12     4    free list head: first page of the list of free pages kept
//               for the free-page tree itself (0 = empty)
//   16     4    end page: highest page in use (0 = not recorded; then
//               file size / page size - 1)
//   20     4    free tree root (0 = none yet)
//   24     4    spare word, kept for the table layer
//   28     4    generation: 1 at creation/upgrade, +1 (skipping 0) each time
//               a writer unlocks or closes the file after changing it
//
// Both words 0 and 1 zero: an empty (new) file.  A magic that reads
// byte-reversed (0xB6ED0000, 0x62310500) marks a file of the other order.
//
// Node page (every page but 0): 20-byte header in the writer's byte order.
//
//   offset size meaning
//   0      4    pgno: the page's own number
//   4      4    treeid: 1 main tree, 2 free-page tree (0 in older roots)
//   8      4    nextpg: next page of an overflow chain or of the free list
//   12     4    flags: 1 internal, 2 leaf, 4 overflow; 0x40 = released
//   16     2    lower: end of the entry-offset array; entries = (lower-20)/2
//   18     2    upper: start of the entry area (0 means 65536)
//   20     2n   entry offsets (u16 each, in key order)
//
// Entries are packed downwards from the end of the page, each taking its
// length rounded up to a multiple of 4.
//
// Leaf entry:                          Internal entry:
//   0  4  key size                       0  4  key size (0 in entry 0)
//   4  4  data size as stored            4  4  child page number
//   8  1  flags: bit 0 = overflow tag    8  1  flags, always 0
//   9  k  key                            9  k  separator key
//   9+k d data (or 8-byte tag)
//
// Overflow tag: u32 first page of the chain, u32 total data length.
// Overflow page: header, then page size - 20 data bytes; nextpg links the
// chain, 0 ends it.
// Free page: keeps its header with flag 0x40; on the free list nextpg links.
//
// Key and data bytes are never byte-swapped; every other number above is in
// the writer's order.
#pragma once

#include <cstdint>
#include <cstring>

namespace btfmt {

constexpr uint32_t kMagic = 0x0000EDB6;
constexpr uint32_t kOldMagic = 0x00053162;
constexpr uint32_t kMagicSwapped = 0xB6ED0000;
constexpr uint32_t kOldMagicSwapped = 0x62310500;
constexpr uint32_t kVersion = 3;
constexpr int kDefaultPageSize = 8192;
constexpr int kMaxPageSize = 65536;
constexpr int kMinPageSize = 512;  // smaller recorded sizes are corrupt

// Header word indexes.
enum HeaderWord {
  kHdrMagic = 0, kHdrVersion, kHdrPageSize, kHdrFreeList, kHdrEndPage,
  kHdrFreeRoot, kHdrSpare, kHdrGeneration, kHdrWords
};

// Node header offsets.
constexpr int kPgno = 0;
constexpr int kTreeId = 4;
constexpr int kNextPg = 8;
constexpr int kFlags = 12;
constexpr int kLower = 16;
constexpr int kUpper = 18;
constexpr int kNodeHeader = 20;

// Node kinds and flag bits.
constexpr uint32_t kInternal = 1;
constexpr uint32_t kLeaf = 2;
constexpr uint32_t kOverflow = 4;
constexpr uint32_t kKindMask = 7;
constexpr uint32_t kFreed = 0x40;

constexpr uint32_t kMainTree = 1;
constexpr uint32_t kFreeTree = 2;

// Entry layout.
constexpr int kEntKeySize = 0;
constexpr int kEntData = 4;  // data size (leaf) or child page (internal)
constexpr int kEntFlags = 8;
constexpr int kEntHeader = 9;
constexpr uint8_t kEntOverflow = 1;
constexpr int kTagSize = 8;

inline uint32_t Get32(const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void Put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Get16(const char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void Put16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
inline int Round4(int n) { return (n + 3) & ~3; }

// Largest key + data held inline in a leaf: (P - 20) / 2 - 11.
inline int MaxInline(int pageSize) { return (pageSize - kNodeHeader) / 2 - 11; }
// Largest key accepted: MaxInline - 8 (room for an overflow tag).
inline int MaxKey(int pageSize) { return MaxInline(pageSize) - kTagSize; }

// Converts a page between the file's (reversed) order and native order.
// toNative says which way: when true the page holds file-order numbers on
// entry.  Damaged pages are converted as far as they can be read safely.
// Returns false for a page of unknown kind (left alone).
bool SwapPage(char* page, int pageSize, uint32_t pgno, bool toNative);
void SwapHeader(char* page);

}  // namespace btfmt
