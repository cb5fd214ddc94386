// AppleFork: the AppleSingle / AppleDouble container, used by the
// two-fork Macintosh file kind to join a data fork with its AppleDouble
// header file (AppleSingle) and to split such a stream apart again.
//
// Layout (all integers big-endian):
//
//   offset  size  meaning
//   0       4     magic: 00 05 16 00 AppleSingle, 00 05 16 07 AppleDouble
//   4       4     version (00 02 00 00 written)
//   8       16    filler (zero)
//   24      2     number of entries N
//   26      12*N  entries: id (4), offset of its data (4), length (4)
//   ...           entry data, anywhere after the entry table
//
// Entry id 1 is the data fork; every other entry (resource fork 2, real
// name 3, Finder info 9, ...) belongs to the AppleDouble header file.
//
//   AppleForkSplit    parses a whole stream: data fork and header apart
//   AppleForkCombine  builds the AppleSingle prefix (table and non-data
//                     entries) from a header file and a data fork length;
//                     the data fork follows it
#pragma once

#include <cstdint>

#include "support/strbuf.h"

class Error;

constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleVersion = 0x00020000;
constexpr int kAppleHeaderSize = 26;
constexpr int kAppleEntrySize = 12;
constexpr uint32_t kAppleDataFork = 1;

class AppleForkSplit {
 public:
  // Splits stream; "Bad AppleSingle/Double header.", "AppleSingle/Double
  // corrupted.", "Missing AppleSingle/Double handler." (entry id 0) or
  // "Premature end of AppleSingle/Double data." on bad input.
  void Split(const StrPtr& stream, Error* e);
  const StrBuf& Data() const { return data_; }
  const StrBuf& Header() const { return header_; }  // an AppleDouble stream
  bool HasData() const { return hasData_; }

 private:
  StrBuf data_;
  StrBuf header_;
  bool hasData_ = false;
};

class AppleForkCombine {
 public:
  // header: the AppleDouble header file's bytes (empty: none).  Builds the
  // AppleSingle bytes that precede a data fork of dataLength bytes.
  void Combine(const StrPtr& header, long long dataLength, Error* e);
  const StrBuf& Prefix() const { return prefix_; }

 private:
  StrBuf prefix_;
};
