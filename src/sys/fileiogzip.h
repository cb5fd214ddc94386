// FileIOGzip and FileIOGunzip: descriptor files with a gzip stream on one
// side (gzipstream.h has the format).
//
//   FileIOGzip    on disk: gzip.   Callers write and read plain bytes.
//   FileIOGunzip  on disk: plain.  Callers write and read a gzip stream.
//
// The gzip state and its 4096-byte buffer are created at Open and freed at
// Close.  Writing a gzip stream: output leaves in 4096-byte blocks; a
// zero-length Write with a buffer is ignored; Write(nullptr, 0) ends the
// stream, which Close does for an object opened for write.  Reading a gzip
// stream that is cut short or damaged fails with the stream's message
// ("Gzip magic header wrong!", "Inflate failed!") instead of returning
// partial data as if it were whole.
#pragma once

#include <memory>

#include "sys/fileio.h"

class GzipDeflater;
class GzipInflater;

class FileIOGzip : public FileIOBinary {
 public:
  FileIOGzip();
  ~FileIOGzip() override;

  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int len, Error* e) override;
  void Close(Error* e) override;
  // Size is the file's (compressed or plain) length on disk; seeking
  // inside a stream is not supported and does nothing.
  void SeekTo(long long, Error*) override {}
  bool PlainBytes() const override { return false; }

 private:
  void FinishStream(Error* e);

  std::unique_ptr<GzipDeflater> def_;
  std::unique_ptr<GzipInflater> inf_;
  std::unique_ptr<char[]> zbuf_;
  int zfill_ = 0;
  bool eof_ = false;
};

class FileIOGunzip : public FileIOBinary {
 public:
  FileIOGunzip();
  ~FileIOGunzip() override;

  void Open(FileOpenMode mode, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int len, Error* e) override;
  void Close(Error* e) override;
  void SeekTo(long long, Error*) override {}
  bool PlainBytes() const override { return false; }

 private:
  std::unique_ptr<GzipDeflater> def_;
  std::unique_ptr<GzipInflater> inf_;
  std::unique_ptr<char[]> zbuf_;
  bool eof_ = false;
};
