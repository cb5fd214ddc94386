/*
 * Parses an AppleSingle or AppleDouble entry table and rebuilds streams from chosen entries. Split
 * pulls the data fork out of a stream and rebuilds the rest as an AppleDouble header. Combine
 * drops any data fork entry from a header and, for a non-negative data length, ends the new
 * AppleSingle table with a data fork entry placed right after the copied entries. ParseTable
 * validates every entry before either caller uses an offset.
 */
#include "sys/applefork.h"

#include <cstring>
#include <vector>

#include "support/error.h"
#include "sys/msgsys.h"

namespace {

uint32_t Get32(const char* p) {
  const unsigned char* u = (const unsigned char*)p;
  return ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | u[3];
}

void Put32(StrBuf* out, uint32_t v) {
  char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  out->Append(b, 4);
}

struct Entry {
  uint32_t id, offset, length;
};

// Reads the entry table; false with the error set on bad input.
bool ParseTable(const StrPtr& s, std::vector<Entry>* entries, Error* e) {
  if (s.Length() < kAppleHeaderSize) {
    e->Set(MsgSys::AppleBadHeader);
    return false;
  }
  uint32_t magic = Get32(s.Text());
  if (magic != kAppleSingleMagic && magic != kAppleDoubleMagic) {
    e->Set(MsgSys::AppleBadHeader);
    return false;
  }
  const unsigned char* u = (const unsigned char*)s.Text();
  int n = (u[24] << 8) | u[25];
  // The table size is computed in 64 bits, so a large count cannot wrap before the comparison.
  if (kAppleHeaderSize + (long long)n * kAppleEntrySize > s.Length()) {
    e->Set(MsgSys::AppleShortData);
    return false;
  }
  for (int i = 0; i < n; i++) {
    const char* p = s.Text() + kAppleHeaderSize + i * kAppleEntrySize;
    Entry en{Get32(p), Get32(p + 4), Get32(p + 8)};
    if (en.id == 0) {
      e->Set(MsgSys::AppleNoHandler);
      return false;
    }
    if (en.offset < (uint32_t)(kAppleHeaderSize + n * kAppleEntrySize)) {
      e->Set(MsgSys::AppleCorrupted);
      return false;
    }
    // Offset plus length is summed in 64 bits, so every accepted entry lies wholly inside s.
    if ((unsigned long long)en.offset + en.length > (unsigned long long)s.Length()) {
      e->Set(MsgSys::AppleShortData);
      return false;
    }
    entries->push_back(en);
  }
  return true;
}

// An AppleSingle/Double stream of the given entries (data from src).
void Build(uint32_t magic, const std::vector<Entry>& entries, const StrPtr& src,
           long long trailingDataLength, StrBuf* out) {
  out->Clear();
  Put32(out, magic);
  Put32(out, kAppleVersion);
  static const char kFiller[16] = {};
  out->Append(kFiller, 16);
  int n = (int)entries.size() + (trailingDataLength >= 0 ? 1 : 0);
  char cnt[2] = {(char)(n >> 8), (char)n};
  out->Append(cnt, 2);
  // Entry data is packed right after the table in the given order, whatever its offset in src: one
  // 100-byte entry plus a data fork gives offsets 50 and 150.
  uint32_t off = kAppleHeaderSize + n * kAppleEntrySize;
  for (const Entry& en : entries) {
    Put32(out, en.id);
    Put32(out, off);
    Put32(out, en.length);
    off += en.length;
  }
  if (trailingDataLength >= 0) {
    Put32(out, kAppleDataFork);
    Put32(out, off);
    Put32(out, (uint32_t)trailingDataLength);
  }
  for (const Entry& en : entries) out->Append(src.Text() + en.offset, (int)en.length);
}

}  // namespace

void AppleForkSplit::Split(const StrPtr& stream, Error* e) {
  // Outputs are reset first, so a stream that fails to parse leaves them empty.
  data_.Clear();
  header_.Clear();
  hasData_ = false;
  std::vector<Entry> entries, rest;
  if (!ParseTable(stream, &entries, e)) return;
  for (const Entry& en : entries) {
    if (en.id == kAppleDataFork) {
      data_.Set(stream.Text() + en.offset, (int)en.length);
      hasData_ = true;
    } else {
      rest.push_back(en);
    }
  }
  Build(kAppleDoubleMagic, rest, stream, -1, &header_);
}

void AppleForkCombine::Combine(const StrPtr& header, long long dataLength, Error* e) {
  std::vector<Entry> entries, rest;
  // An empty header gives no entries, so the prefix is just the table with a data fork entry at
  // offset 38.
  if (!header.IsEmpty() && !ParseTable(header, &entries, e)) return;
  for (const Entry& en : entries)
    if (en.id != kAppleDataFork) rest.push_back(en);
  Build(kAppleSingleMagic, rest, header, dataLength, &prefix_);
}
