// GzipDeflater and GzipInflater: the gzip file format around zlib's raw
// deflate (no zlib wrapper, 15-bit window).  The header and trailer are
// written and read here.
//
// Member layout:
//
//   offset  size  meaning
//   0       2     magic 1f 8b
//   2       1     method, 08 = deflate
//   3       1     flags: 01 FTEXT, 02 FHCRC, 04 FEXTRA, 08 FNAME, 10 FCOMMENT
//   4       4     modification time (LSB first)
//   8       1     extra flags
//   9       1     operating system (03 = Unix)
//   10      -     if FEXTRA: 2-byte length (LSB first), then that many bytes
//           -     if FNAME: file name, ended by a zero byte
//           -     if FCOMMENT: comment, ended by a zero byte
//           -     if FHCRC: 2 bytes, low half of the header's CRC-32
//           -     raw deflate data
//   end-8   4     CRC-32 of the uncompressed data (LSB first)
//   end-4   4     uncompressed length modulo 2^32 (LSB first)
//
// We write the fixed header 1f 8b 08 00 00000000 00 03 (no flags, time 0),
// compress at zlib's default level with memory level 8, and the trailer.
// We read any header (the optional fields are skipped in the order above),
// inflate to the end of the deflate data, and check the trailer's CRC and
// length: data that does not match is reported as a failed inflate rather
// than handed out as good.
//
// Both are pull/push pumps over caller-owned buffers:
//   SetInput(data, len)           bytes to consume (must be used up before
//                                 the next SetInput; see InputLeft)
//   Produce(out, cap, ...)        fills out with up to cap bytes
//
// States (asserted in debug builds):
//   GzipDeflater: header -> body -> (finishing) -> trailer -> done
//   GzipInflater: magic -> flags/skip -> extra -> name -> comment -> hcrc
//                 -> body -> trailer -> done; any error -> failed
#pragma once

#include <zlib.h>

class Error;

class GzipDeflater {
 public:
  GzipDeflater() = default;
  ~GzipDeflater();
  GzipDeflater(const GzipDeflater&) = delete;
  GzipDeflater& operator=(const GzipDeflater&) = delete;

  // "DeflateInit failed!" on failure.
  void Init(Error* e);
  void SetInput(const char* data, int len);
  int InputLeft() const { return (int)zs_.avail_in; }
  // Compresses pending input into out; with finish set, also ends the
  // stream and emits the trailer.  Returns the bytes produced (0 with
  // InputLeft() == 0 means more input is needed, or Done() when finishing).
  int Produce(char* out, int cap, bool finish, Error* e);
  bool Done() const { return state_ == kDone; }
  // Frees the zlib state; "DeflateEnd failed!" if zlib objects.
  void End(Error* e);

 private:
  enum State { kIdle, kHeader, kBody, kTrailer, kDone };
  State state_ = kIdle;
  z_stream zs_ = {};
  bool live_ = false;
  unsigned long crc_ = 0;
  unsigned long size_ = 0;
  unsigned char extra_[10];  // header or trailer bytes waiting
  int extraLen_ = 0;
  int extraPos_ = 0;
};

class GzipInflater {
 public:
  GzipInflater() = default;
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // "InflateInit failed!" on failure.
  void Init(Error* e);
  void SetInput(const char* data, int len);
  int InputLeft() const { return inLen_; }
  // Parses header bytes and inflates pending input into out.  Returns the
  // bytes produced; -1 with "Gzip magic header wrong!" or "Inflate
  // failed!" added.
  int Produce(char* out, int cap, Error* e);
  // True when the deflate data and the trailer have been read.
  bool Done() const { return state_ == kDone; }
  // Called at end of input: "Inflate failed!" unless the stream is
  // complete (a cut-off stream), "Gzip magic header wrong!" if the input
  // ended inside the header.
  void Finish(Error* e);
  void End();

 private:
  enum State { kIdle, kMagic, kFixed, kExtraLen, kExtra, kName, kComment, kHcrc, kBody,
               kTrailer, kDone, kFailed };
  // Consumes header bytes; false on a bad magic.
  bool ParseHeader(Error* e);

  State state_ = kIdle;
  z_stream zs_ = {};
  bool live_ = false;
  const unsigned char* in_ = nullptr;
  int inLen_ = 0;
  int pos_ = 0;          // bytes seen of the current fixed-size field
  int flags_ = 0;
  int extraLeft_ = 0;
  unsigned char field_[8];  // magic / extra length / trailer bytes
  unsigned long crc_ = 0;
  unsigned long size_ = 0;
};
