/*
 * Descriptor I/O through the single buffer buf_, with line endings translated on the way in and
 * out. Open resets the read and write counters. Write fills buf_ and hands it to FlushBuffer
 * whenever it is full, and Read refills it through FillBuffer whenever it is empty. A CR that ends
 * a filled block is held in pendingCR_ until the next byte or the end of the file decides it.
 * Close and SeekTo both flush waiting output first.
 */
#include "sys/fileiobuffer.h"

#include <cassert>
#include <cstring>

#include "support/error.h"
#include "sys/syscalls.h"

FileIOBuffer::~FileIOBuffer() { Cleanup(); }

void FileIOBuffer::Open(FileOpenMode mode, Error* e) {
  // Reset before the descriptor opens, so a reused object carries no read-ahead, waiting output or
  // held CR.
  rptr_ = buf_;
  rcnt_ = 0;
  wcnt_ = 0;
  pendingCR_ = false;
  FileIOBinary::Open(mode, e);
}

void FileIOBuffer::FlushBuffer(Error* e) {
  if (wcnt_ > 0) WriteFd(buf_, wcnt_, e);
  wcnt_ = 0;
}

int FileIOBuffer::FillBuffer(Error* e) {
  rptr_ = buf_;
  rcnt_ = 0;
  int n = ReadFd(buf_, kFileBlock, e);
  if (n > 0) rcnt_ = n;
  return n;
}

void FileIOBuffer::Write(const char* buf, int len, Error* e) {
  assert(fd_ < 0 || mode_ == FOM_WRITE);
  const char* p = buf;
  const char* end = buf + len;
  while (p < end) {
    // The flush happens only when the next byte needs room, so a buffer that fills exactly stays
    // unwritten until more input or Close.
    if (wcnt_ == kFileBlock) {
      FlushBuffer(e);
      if (e->Test()) return;
    }
    int n = kFileBlock - wcnt_;
    if (n > end - p) n = (int)(end - p);
    char* out = buf_ + wcnt_;
    switch (lineEnd_) {
      case LEM_CR: {
        std::memcpy(out, p, n);
        // Replaced in place at the same length: "a\nb" becomes "a\rb", so wcnt_ grows by exactly
        // n.
        for (char* q = out; (q = (char*)std::memchr(q, '\n', out + n - q)); q++) *q = '\r';
        p += n;
        wcnt_ += n;
        break;
      }
      case LEM_CRLF: {
        // The LF lies inside the free space n, so the k bytes plus the CR always fit; only the LF
        // may need a flush first. Example: with wcnt_ 4095 and input "\n", the CR fills slot 4095,
        // the buffer is flushed, and the LF starts the next block.
        const char* nl = (const char*)std::memchr(p, '\n', n);
        if (!nl) {
          std::memcpy(out, p, n);
          p += n;
          wcnt_ += n;
          break;
        }
        int k = (int)(nl - p);
        std::memcpy(out, p, k);
        wcnt_ += k;
        p = nl + 1;
        buf_[wcnt_++] = '\r';
        if (wcnt_ == kFileBlock) {
          FlushBuffer(e);
          if (e->Test()) return;
        }
        buf_[wcnt_++] = '\n';
        break;
      }
      default:
        std::memcpy(out, p, n);
        p += n;
        wcnt_ += n;
        break;
    }
  }
}

int FileIOBuffer::Read(char* buf, int len, Error* e) {
  assert(fd_ < 0 || mode_ == FOM_READ);
  int got = 0;
  while (got < len) {
    if (rcnt_ == 0) {
      int n = FillBuffer(e);
      // Returns -1 even if this call already copied bytes into buf.
      if (n < 0 || e->Test()) return -1;
      if (n == 0) {
        if (pendingCR_) {  // a CR at the very end of the file
          pendingCR_ = false;
          buf[got++] = lineEnd_ == LEM_SHARE ? '\n' : '\r';
        }
        break;
      }
    }
    if (pendingCR_) {
      pendingCR_ = false;
      // The first byte of the refilled block settles the held CR: an LF joins it into one '\n',
      // anything else leaves it standing alone.
      if (*rptr_ == '\n') {
        rptr_++;
        rcnt_--;
        buf[got++] = '\n';
      } else {
        buf[got++] = lineEnd_ == LEM_SHARE ? '\n' : '\r';
      }
      continue;
    }
    int n = len - got;
    if (n > rcnt_) n = rcnt_;
    char* out = buf + got;
    switch (lineEnd_) {
      case LEM_CR:
        std::memcpy(out, rptr_, n);
        // Every CR becomes LF, including the CR of a CR LF pair, so "a\r\nb" reads as "a\n\nb".
        for (char* q = out; (q = (char*)std::memchr(q, '\r', out + n - q)); q++) *q = '\n';
        rptr_ += n;
        rcnt_ -= n;
        got += n;
        break;
      case LEM_CRLF:
      case LEM_SHARE: {
        const char* cr = (const char*)std::memchr(rptr_, '\r', n);
        if (!cr) {
          std::memcpy(out, rptr_, n);
          rptr_ += n;
          rcnt_ -= n;
          got += n;
          break;
        }
        // Example: block "ab\rc" with room for 4: "ab" is copied, the CR is skipped, and because
        // 'c' follows, '\r' is emitted (CRLF) or '\n' (share); 'c' is handled on the next pass.
        int k = (int)(cr - rptr_);
        std::memcpy(out, rptr_, k);
        got += k;
        rptr_ += k + 1;  // past the CR
        rcnt_ -= k + 1;
        // k is below n, so got is still below len here and the loop keeps running until the refill
        // settles the CR.
        if (rcnt_ == 0) {
          pendingCR_ = true;  // settled after the refill
        } else if (*rptr_ == '\n') {
          rptr_++;
          rcnt_--;
          buf[got++] = '\n';
        } else {
          buf[got++] = lineEnd_ == LEM_SHARE ? '\n' : '\r';
        }
        break;
      }
      default:
        std::memcpy(out, rptr_, n);
        rptr_ += n;
        rcnt_ -= n;
        got += n;
        break;
    }
  }
  return got;
}

void FileIOBuffer::Close(Error* e) {
  if (fd_ >= 0 && mode_ == FOM_WRITE) {
    FlushBuffer(e);
    // After a failed flush the descriptor is closed directly, skipping CloseFd; descriptors 0 and
    // 1 are never closed here.
    if (e->Test()) {
      if (fd_ > 1) Sys().close(fd_);
      fd_ = -1;
      return;
    }
  }
  CloseFd(e);
  rcnt_ = 0;
  wcnt_ = 0;
  pendingCR_ = false;
}

void FileIOBuffer::SeekTo(long long offset, Error* e) {
  if (fd_ < 0) return;
  if (mode_ == FOM_WRITE) FlushBuffer(e);
  // Read-ahead belongs to the old offset, so it is dropped before the descriptor moves.
  rptr_ = buf_;
  rcnt_ = 0;
  pendingCR_ = false;
  FileIOBinary::SeekTo(offset, e);
}
