// FileIOBuffer: a descriptor file read and written through one 4096-byte
// buffer, with line endings translated by the line-end mode:
//
//   mode        writing                    reading
//   0 LF        unchanged                  unchanged
//   1 CR        LF -> CR                   CR -> LF
//   2 CRLF      LF -> CR LF                CR LF -> LF; a lone CR stays
//   3 share     unchanged                  CR LF -> LF; a lone CR -> LF
//
// In modes 2 and 3 the byte after a CR decides its fate even when it lies
// in the next block: a CR that ends a block is held (pendingCR_) and Read
// does not return until the refill settles it.  A CR written as the last
// byte of a full buffer is flushed and its LF starts the next buffer.
//
// States: closed -> open for read (rptr_/rcnt_ live) or open for write
// (wcnt_ bytes waiting) -> closed.  Close flushes first; if the flush
// fails the descriptor is closed without applying time or permissions.
//
// FlushBuffer and FillBuffer are the two hooks a subclass (FileIOUnicode)
// overrides to put a translation between the buffer and the descriptor.
#pragma once

#include "sys/fileio.h"

class FileIOBuffer : public FileIOBinary {
 public:
  explicit FileIOBuffer(int lineEndMode = LEM_LF) : lineEnd_(lineEndMode) {}
  ~FileIOBuffer() override;

  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int len, Error* e) override;
  void Close(Error* e) override;
  void SeekTo(long long offset, Error* e) override;
  bool PlainBytes() const override { return lineEnd_ == LEM_LF; }

  int LineEndMode() const { return lineEnd_; }
  void SetLineEndMode(int mode) { lineEnd_ = mode; }

 protected:
  // Writes the wcnt_ waiting bytes of buf_ and empties the buffer.
  virtual void FlushBuffer(Error* e);
  // Refills buf_ (rptr_, rcnt_); returns the count, 0 at end, -1 on error.
  virtual int FillBuffer(Error* e);

  char* rptr_ = buf_;
  int rcnt_ = 0;
  int wcnt_ = 0;
  int lineEnd_;
  bool pendingCR_ = false;
  char buf_[kFileBlock];
};
