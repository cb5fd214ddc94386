/*
 * Puts a character-set translator between the descriptor and FileIOBuffer's line-end buffer by
 * overriding its two hooks. FillBuffer reads raw bytes into raw_ and converts them into buf_.
 * FlushBuffer converts buf_ back into raw_ with rev_ and writes the result. Open, SeekTo and Close
 * reset the translator and the raw state, because leftover bytes belong to the previous file or
 * offset.
 */
#include "sys/fileiounicode.h"

#include <cstring>

#include "support/charcvt.h"
#include "support/error.h"
#include "sys/msgsys.h"

FileIOUnicode::~FileIOUnicode() {
  Cleanup();
  delete rev_;
}

void FileIOUnicode::Open(FileOpenMode mode, Error* e) {
  rawCnt_ = 0;
  rawEof_ = false;
  delete rev_;
  rev_ = nullptr;
  // Both translators are Reset, so state from an earlier file does not leak into this one; rev_
  // exists only while open for write.
  if (cvt_) {
    cvt_->Reset();
    if (mode == FOM_WRITE) {
      rev_ = cvt_->Reverse();
      if (rev_) rev_->Reset();
    }
  }
  FileIOBuffer::Open(mode, e);
}

void FileIOUnicode::Close(Error* e) {
  if (fd_ >= 0 && mode_ == FOM_WRITE && rev_) {
    FlushBuffer(e);
    // After the final flush, any bytes left in wcnt_ are a character cut at the end; this is
    // reported only if no earlier error was set.
    if (!e->Test() && wcnt_ > 0) e->Set(MsgSys::PartialChar);  // a cut character at the end
    wcnt_ = 0;
  }
  FileIOBuffer::Close(e);
  delete rev_;
  rev_ = nullptr;
}

void FileIOUnicode::SeekTo(long long offset, Error* e) {
  if (fd_ >= 0 && mode_ == FOM_WRITE) FlushBuffer(e);
  rawCnt_ = 0;  // raw bytes read ahead belong to the old position
  rawEof_ = false;
  if (cvt_) cvt_->Reset();
  FileIOBuffer::SeekTo(offset, e);
}

int FileIOUnicode::FillBuffer(Error* e) {
  if (!cvt_) return FileIOBuffer::FillBuffer(e);
  rptr_ = buf_;
  rcnt_ = 0;
  for (;;) {
    // raw_ is topped up unless the file has ended or raw_ is full; the bytes of a cut character
    // from the last pass already sit at its front.
    if (!rawEof_ && rawCnt_ < kFileBlock) {
      int n = ReadFd(raw_ + rawCnt_, kFileBlock - rawCnt_, e);
      if (n < 0) return -1;
      if (n == 0) rawEof_ = true;
      rawCnt_ += n;
    }
    if (rawCnt_ == 0) return 0;
    const char* src = raw_;
    char* dst = buf_;
    CharSetCvt::Result r = cvt_->Cvt(&src, raw_ + rawCnt_, &dst, buf_ + kFileBlock);
    int used = (int)(src - raw_);
    // Unconverted bytes move to the front of raw_ for the next pass.
    std::memmove(raw_, src, rawCnt_ - used);
    rawCnt_ -= used;
    rcnt_ = (int)(dst - buf_);
    if (r == CharSetCvt::CVT_ERROR) {
      e->Set(MsgSys::TranslateFailed) << cvt_->LineCount();
      rcnt_ = 0;
      return -1;
    }
    if (rcnt_ > 0) return rcnt_;
    // Nothing converted: only more input can help, and there is none.
    if (rawEof_ || rawCnt_ == kFileBlock || r == CharSetCvt::CVT_DSTFULL) {
      e->Set(MsgSys::PartialChar);
      return -1;
    }
  }
}

void FileIOUnicode::FlushBuffer(Error* e) {
  if (!cvt_ || !rev_) {
    FileIOBuffer::FlushBuffer(e);
    return;
  }
  const char* src = buf_;
  const char* end = buf_ + wcnt_;
  while (src < end) {
    char* dst = raw_;
    // While the converter reports a full destination, raw_ is written out and conversion resumes
    // from src.
    CharSetCvt::Result r = rev_->Cvt(&src, end, &dst, raw_ + kFileBlock);
    if (dst > raw_) {
      WriteFd(raw_, (int)(dst - raw_), e);
      if (e->Test()) {
        wcnt_ = 0;
        return;
      }
    }
    if (r == CharSetCvt::CVT_ERROR) {
      e->Set(MsgSys::TranslateFailed) << rev_->LineCount();
      wcnt_ = 0;
      return;
    }
    if (r != CharSetCvt::CVT_DSTFULL) break;
  }
  // A character cut by the end of the buffer waits for the next flush.
  int tail = (int)(end - src);
  // Write appends after this tail, so the cut character is completed in the next flush.
  std::memmove(buf_, src, tail);
  wcnt_ = tail;
}
