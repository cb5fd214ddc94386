/*
 * FileIOGzip deflates what callers write and inflates what they read. FileIOGunzip does the
 * reverse, deflating file content as it is read and inflating a written stream onto disk. Both
 * open the descriptor first, then create the gzip state plus zbuf_, which stages bytes between the
 * gzip object and the descriptor. Close finishes a stream being written, and a failure while
 * finishing closes the descriptor without CloseFd.
 */
#include "sys/fileiogzip.h"

#include "support/error.h"
#include "sys/gzipstream.h"
#include "sys/syscalls.h"

// FileIOGzip

FileIOGzip::FileIOGzip() = default;

FileIOGzip::~FileIOGzip() { Cleanup(); }

void FileIOGzip::Open(FileOpenMode mode, Error* e) {
  FileIOBinary::Open(mode, e);
  if (e->Test()) return;
  // Gzip state is created only after a successful open; otherwise def_ and inf_ stay null and Read
  // and Write return at once.
  zbuf_.reset(new char[kFileBlock]);
  zfill_ = 0;
  eof_ = false;
  if (mode == FOM_WRITE) {
    def_ = std::make_unique<GzipDeflater>();
    def_->Init(e);
  } else {
    inf_ = std::make_unique<GzipInflater>();
    inf_->Init(e);
  }
}

void FileIOGzip::Write(const char* buf, int len, Error* e) {
  // An object opened for read has no deflater, so Write does nothing.
  if (!def_) return;
  if (!buf) {
    FinishStream(e);
    return;
  }
  if (len == 0) return;
  def_->SetInput(buf, len);
  // zbuf_ is written only when full, so a partial block stays in zfill_ until the next Write or
  // FinishStream; the loop ends when Produce yields nothing and all input is used.
  for (;;) {
    if (zfill_ == kFileBlock) {
      WriteFd(zbuf_.get(), zfill_, e);
      zfill_ = 0;
      if (e->Test()) return;
    }
    int n = def_->Produce(zbuf_.get() + zfill_, kFileBlock - zfill_, false, e);
    if (n < 0) return;
    zfill_ += n;
    if (n == 0 && def_->InputLeft() == 0) break;
  }
}

void FileIOGzip::FinishStream(Error* e) {
  // Done makes a second finish, such as Write(nullptr, 0) followed by Close, a no-op.
  if (!def_ || def_->Done()) return;
  while (!def_->Done()) {
    if (zfill_ == kFileBlock) {
      WriteFd(zbuf_.get(), zfill_, e);
      zfill_ = 0;
      if (e->Test()) return;
    }
    int n = def_->Produce(zbuf_.get() + zfill_, kFileBlock - zfill_, true, e);
    if (n < 0) return;
    zfill_ += n;
  }
  if (zfill_ > 0) WriteFd(zbuf_.get(), zfill_, e);
  zfill_ = 0;
}

int FileIOGzip::Read(char* buf, int len, Error* e) {
  if (!inf_) return 0;
  int got = 0;
  while (got < len) {
    // Input already handed to the inflater is drained first; the file is read only once that input
    // is used up. At end of file with the stream not Done, Finish reports the truncation.
    int n = inf_->Produce(buf + got, len - got, e);
    if (n < 0) return -1;
    got += n;
    if (got == len || inf_->Done()) break;
    if (inf_->InputLeft() > 0) continue;
    if (eof_) {
      inf_->Finish(e);  // the stream ended early
      return e->Test() ? -1 : got;
    }
    int r = ReadFd(zbuf_.get(), kFileBlock, e);
    if (r < 0) return -1;
    if (r == 0) eof_ = true;
    inf_->SetInput(zbuf_.get(), r);
  }
  return got;
}

void FileIOGzip::Close(Error* e) {
  if (fd_ >= 0 && def_) {
    Error failed;
    // A separate Error lets End run even after FinishStream fails; the failure then reaches the
    // caller through Merge.
    FinishStream(&failed);
    def_->End(&failed);
    if (failed.Test()) {
      e->Merge(failed);
      if (fd_ > 1) Sys().close(fd_);  // an incomplete file is not finished
      fd_ = -1;
    }
  }
  def_.reset();
  inf_.reset();
  zbuf_.reset();
  CloseFd(e);
}

// FileIOGunzip

FileIOGunzip::FileIOGunzip() = default;

FileIOGunzip::~FileIOGunzip() { Cleanup(); }

void FileIOGunzip::Open(FileOpenMode mode, Error* e) {
  FileIOBinary::Open(mode, e);
  if (e->Test()) return;
  zbuf_.reset(new char[kFileBlock]);
  eof_ = false;
  if (mode == FOM_READ) {
    def_ = std::make_unique<GzipDeflater>();
    def_->Init(e);
  } else {
    inf_ = std::make_unique<GzipInflater>();
    inf_->Init(e);
  }
}

int FileIOGunzip::Read(char* buf, int len, Error* e) {
  if (!def_) return 0;
  int got = 0;
  while (got < len && !def_->Done()) {
    // eof_ is the finish flag, so the trailer is produced only after the file is exhausted, and
    // the loop keeps producing until Done.
    int n = def_->Produce(buf + got, len - got, eof_, e);
    if (n < 0) return -1;
    got += n;
    // A new file block is read only when output room remains, the stream is open, the file is not
    // at end and the deflater has no input left.
    if (got == len || def_->Done() || eof_ || def_->InputLeft() > 0) continue;
    int r = ReadFd(zbuf_.get(), kFileBlock, e);
    if (r < 0) return -1;
    if (r == 0)
      eof_ = true;
    else
      def_->SetInput(zbuf_.get(), r);
  }
  return got;
}

void FileIOGunzip::Write(const char* buf, int len, Error* e) {
  if (!inf_ || !buf || len == 0) return;
  inf_->SetInput(buf, len);
  for (;;) {
    int n = inf_->Produce(zbuf_.get(), kFileBlock, e);
    if (n < 0) return;
    if (n > 0) {
      WriteFd(zbuf_.get(), n, e);
      if (e->Test()) return;
    }
    // Output is written chunk by chunk as it is inflated. Once the stream reports Done, any input
    // left after its end is not written.
    if (n == 0 && (inf_->InputLeft() == 0 || inf_->Done())) break;
  }
}

void FileIOGunzip::Close(Error* e) {
  if (fd_ >= 0 && inf_) {
    Error failed;
    inf_->Finish(&failed);  // a stream that stopped short
    if (failed.Test()) {
      e->Merge(failed);
      if (fd_ > 1) Sys().close(fd_);
      fd_ = -1;
    }
  }
  if (def_) {
    Error ignore;
    // The deflater's End error is ignored because a read-side deflater has written nothing to
    // disk.
    def_->End(&ignore);
  }
  def_.reset();
  inf_.reset();
  zbuf_.reset();
  CloseFd(e);
}
