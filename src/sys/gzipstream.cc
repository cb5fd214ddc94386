/*
 * Frames zlib's raw deflate stream in the gzip member format, in both directions, over buffers the
 * caller owns. GzipDeflater queues the fixed header in extra_ at Init, folds each SetInput chunk
 * into a running CRC-32 and length, drains the header, deflates, and at stream end reuses extra_
 * for the eight-byte trailer. GzipInflater walks the header with a byte-at-a-time state machine
 * that may stop and resume at any input boundary, inflates, keeps the CRC and length of what it
 * hands out, and checks them against the trailer. Each is used as Init, then rounds of SetInput
 * and Produce, then End (and Finish for the inflater).
 */
#include "sys/gzipstream.h"

#include <cassert>
#include <cstring>

#include "support/error.h"
#include "sys/msgsys.h"

namespace {

const unsigned char kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
const unsigned char kGzipMagic[3] = {0x1f, 0x8b, 0x08};
enum { FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10 };
// Bytes between the magic and the optional fields; the first of them is the flag byte and the
// other six are skipped.
constexpr int kFixedAfterMagic = 7;  // flags, time (4), extra flags, system

// Stores the low 32 bits of v least significant byte first, so a length of 2^32 + 5 is written as
// 05 00 00 00, the trailer's modulo-2^32 length.
void PutLE32(unsigned char* p, unsigned long v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

unsigned long GetLE32(const unsigned char* p) {
  return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) |
         ((unsigned long)p[3] << 24);
}

}  // namespace

// GzipDeflater

GzipDeflater::~GzipDeflater() {
  if (live_) deflateEnd(&zs_);
}

void GzipDeflater::Init(Error* e) {
  zs_ = z_stream{};
  // A negative window size selects raw deflate, so zlib writes no wrapper of its own and the gzip
  // framing here is the only one.
  if (deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    e->Set(MsgSys::DeflateInit);
    return;
  }
  live_ = true;
  state_ = kHeader;
  // The header waits in extra_ and is drained by Produce before any compressed byte.
  std::memcpy(extra_, kGzipHeader, sizeof kGzipHeader);
  extraLen_ = sizeof kGzipHeader;
  extraPos_ = 0;
  crc_ = crc32(0L, Z_NULL, 0);
  size_ = 0;
}

void GzipDeflater::SetInput(const char* data, int len) {
  assert(state_ == kHeader || state_ == kBody);
  zs_.next_in = (Bytef*)data;
  zs_.avail_in = (uInt)len;
  // CRC and length are taken from the input as it is handed over, which matches the compressed
  // content only because each chunk must be used up before the next SetInput.
  crc_ = crc32(crc_, (const Bytef*)data, (uInt)len);
  size_ += (unsigned long)len;
}

int GzipDeflater::Produce(char* out, int cap, bool finish, Error* e) {
  int produced = 0;
  while (produced < cap) {
    if (state_ == kHeader || state_ == kTrailer) {
      int n = extraLen_ - extraPos_;
      if (n > cap - produced) n = cap - produced;
      std::memcpy(out + produced, extra_ + extraPos_, n);
      produced += n;
      extraPos_ += n;
      // Out is full with header or trailer bytes still pending; extraPos_ keeps the place for the
      // next call.
      if (extraPos_ < extraLen_) break;
      state_ = state_ == kHeader ? kBody : kDone;
      continue;
    }
    if (state_ != kBody) break;
    // Nothing queued and no finish requested: deflate could make no progress, so control returns
    // for more input.
    if (zs_.avail_in == 0 && !finish) break;
    zs_.next_out = (Bytef*)out + produced;
    zs_.avail_out = (uInt)(cap - produced);
    int r = deflate(&zs_, finish ? Z_FINISH : Z_NO_FLUSH);
    int made = (int)((cap - produced) - zs_.avail_out);
    produced += made;
    // All compressed data has been written; the trailer (CRC, then length) replaces the header in
    // extra_ and the loop drains it into whatever room is left.
    if (r == Z_STREAM_END) {
      PutLE32(extra_, crc_);
      PutLE32(extra_ + 4, size_);
      extraLen_ = 8;
      extraPos_ = 0;
      state_ = kTrailer;
      continue;
    }
    if (r == Z_BUF_ERROR) break;  // no progress possible now
    if (r != Z_OK) {
      e->Set(MsgSys::Deflate);
      return -1;
    }
    // Room remains, so zlib has taken all input and has nothing more to give without new input or
    // a finish.
    if (zs_.avail_out > 0) break;  // input used up (or flushed)
  }
  return produced;
}

void GzipDeflater::End(Error* e) {
  if (!live_) return;
  live_ = false;
  int r = deflateEnd(&zs_);
  // Z_DATA_ERROR only says the stream was abandoned before its end.
  if (r != Z_OK && r != Z_DATA_ERROR) e->Set(MsgSys::DeflateEnd);
  state_ = kIdle;
}

// GzipInflater

GzipInflater::~GzipInflater() { End(); }

void GzipInflater::Init(Error* e) {
  zs_ = z_stream{};
  if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
    e->Set(MsgSys::InflateInit);
    state_ = kFailed;
    return;
  }
  live_ = true;
  state_ = kMagic;
  // pos_ counts bytes of the current fixed-size field and restarts at 0 at each state change.
  pos_ = 0;
  flags_ = 0;
  in_ = nullptr;
  inLen_ = 0;
  crc_ = crc32(0L, Z_NULL, 0);
  size_ = 0;
}

void GzipInflater::End() {
  if (live_) inflateEnd(&zs_);
  live_ = false;
}

void GzipInflater::SetInput(const char* data, int len) {
  in_ = (const unsigned char*)data;
  inLen_ = len;
}

bool GzipInflater::ParseHeader(Error* e) {
  // The optional field that follows `s`, by the flags.
  auto next = [this](State s) {
    // Optional fields are visited in the fixed gzip order; for example with only FNAME set, kFixed
    // is followed by kName and kName by kBody.
    if (s < kExtraLen && (flags_ & FEXTRA)) return kExtraLen;
    if (s < kName && (flags_ & FNAME)) return kName;
    if (s < kComment && (flags_ & FCOMMENT)) return kComment;
    if (s < kHcrc && (flags_ & FHCRC)) return kHcrc;
    return kBody;
  };
  while (inLen_ > 0 && state_ < kBody) {
    switch (state_) {
      case kMagic:
        if (*in_ != kGzipMagic[pos_]) {
          e->Set(MsgSys::GzipMagic);
          state_ = kFailed;
          return false;
        }
        in_++, inLen_--;
        if (++pos_ == 3) state_ = kFixed, pos_ = 0;
        break;
      case kFixed:
        // The first byte after the magic is the flag byte; the remaining six (time, extra flags,
        // system) are skipped.
        if (pos_ == 0) flags_ = *in_;
        in_++, inLen_--;
        if (++pos_ == kFixedAfterMagic) state_ = next(kFixed), pos_ = 0;
        break;
      case kExtraLen:
        field_[pos_++] = *in_++, inLen_--;
        if (pos_ == 2) {
          // Two-byte little-endian length: bytes 05 00 give 5; a zero length goes straight past
          // kExtra.
          extraLeft_ = field_[0] | (field_[1] << 8);
          state_ = extraLeft_ ? kExtra : next(kExtra);
          pos_ = 0;
        }
        break;
      case kExtra: {
        int n = extraLeft_ < inLen_ ? extraLeft_ : inLen_;
        in_ += n, inLen_ -= n, extraLeft_ -= n;
        if (!extraLeft_) state_ = next(kExtra);
        break;
      }
      case kName:
      case kComment: {
        const unsigned char* z = (const unsigned char*)std::memchr(in_, 0, inLen_);
        // Without the terminating zero in this input, all of it is consumed and the state stays,
        // so a name or comment may span several SetInput calls.
        int n = z ? (int)(z - in_) + 1 : inLen_;
        in_ += n, inLen_ -= n;
        if (z) state_ = next(state_);
        break;
      }
      case kHcrc:
        // The two header-CRC bytes are skipped.
        in_++, inLen_--;
        if (++pos_ == 2) state_ = kBody, pos_ = 0;
        break;
      default:
        return true;
    }
  }
  return true;
}

int GzipInflater::Produce(char* out, int cap, Error* e) {
  int produced = 0;
  for (;;) {
    if (state_ == kFailed) return -1;
    if (state_ < kBody) {
      if (!ParseHeader(e)) return -1;
      if (state_ < kBody) return produced;  // more header to come
    }
    // Each pass hands zlib whatever input is left and all remaining room; CRC and length are
    // updated over the bytes just written to out, which the trailer check compares against.
    if (state_ == kBody) {
      if (produced == cap) return produced;
      zs_.next_in = (Bytef*)in_;
      zs_.avail_in = (uInt)inLen_;
      zs_.next_out = (Bytef*)out + produced;
      zs_.avail_out = (uInt)(cap - produced);
      int r = inflate(&zs_, Z_NO_FLUSH);
      int made = (int)((cap - produced) - zs_.avail_out);
      crc_ = crc32(crc_, (const Bytef*)out + produced, (uInt)made);
      size_ += (unsigned long)made;
      produced += made;
      in_ = zs_.next_in;
      inLen_ = (int)zs_.avail_in;
      if (r == Z_STREAM_END) {
        state_ = kTrailer;
        pos_ = 0;
        // Continuing lets the trailer be read from input left in the same buffer.
        continue;
      }
      if (r == Z_BUF_ERROR) return produced;  // needs input (or room)
      if (r != Z_OK) {
        e->Set(MsgSys::Inflate);
        state_ = kFailed;
        return -1;
      }
      // No input left and no output made: more input is needed.
      if (inLen_ == 0 && made == 0) return produced;
      continue;
    }
    if (state_ == kTrailer) {
      while (inLen_ > 0 && pos_ < 8) field_[pos_++] = *in_++, inLen_--;
      // The eight trailer bytes may arrive across several calls; field_ collects them until all
      // are in.
      if (pos_ < 8) return produced;
      // The stored length is compared with size_ modulo 2^32, so members longer than 4 GiB still
      // match.
      if (GetLE32(field_) != crc_ || GetLE32(field_ + 4) != (size_ & 0xffffffffUL)) {
        e->Set(MsgSys::Inflate);
        state_ = kFailed;
        return -1;
      }
      state_ = kDone;
    }
    // Done: anything after the trailer is ignored.
    inLen_ = 0;
    return produced;
  }
}

// Only a stream that reached kDone passes; input ending in the header reports the magic error,
// input ending in the body or trailer the inflate error, and kFailed makes later Produce calls
// return -1.
void GzipInflater::Finish(Error* e) {
  if (state_ == kDone || state_ == kFailed) return;
  if (state_ < kBody)
    e->Set(MsgSys::GzipMagic);
  else
    e->Set(MsgSys::Inflate);
  state_ = kFailed;
}
