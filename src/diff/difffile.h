// DiffFileReader: where the diff engine and the merge get the bytes of a
// local file.  The engine needs the whole content in memory at once; the
// default reader loads it through the local file layer (binary, in
// 4096-byte blocks).  A caller with other storage supplies another reader.
//
// DiffOutput: where printed differences go.  DiffBufferOutput collects them
// in memory; DiffFileOutput writes a local file (binary; "-" is standard
// output) through the local file layer.
#pragma once

#include <memory>

#include "support/error.h"
#include "support/strbuf.h"
#include "sys/filesys.h"

class DiffFileReader {
 public:
  virtual ~DiffFileReader() = default;
  // Replaces *data with the file's content.  Failure: the system error with
  // "open for read" or "read" and the path.
  virtual void ReadAll(const StrPtr& path, StrBuf* data, Error* e) = 0;
};

// The process-wide default reader (plain local files).
DiffFileReader* DefaultDiffFileReader();

class DiffOutput {
 public:
  virtual ~DiffOutput() = default;
  virtual void Write(const char* p, int n, Error* e) = 0;
  // Flushes; a failure is the system error "write" with argument "diff".
  virtual void Close(Error* e) = 0;
};

class DiffBufferOutput : public DiffOutput {
 public:
  explicit DiffBufferOutput(StrBuf* out) : out_(out) {}
  void Write(const char* p, int n, Error*) override { out_->Append(p, n); }
  void Close(Error*) override {}

 private:
  StrBuf* out_;
};



class DiffFileOutput : public DiffOutput {
 public:
  DiffFileOutput() = default;
  ~DiffFileOutput() override;
  DiffFileOutput(const DiffFileOutput&) = delete;
  DiffFileOutput& operator=(const DiffFileOutput&) = delete;
  // Creates (truncates) the file for binary write; "-" is standard output.
  // Failure: system error "write" with the path.
  void Open(const StrPtr& path, Error* e);
  // Write failures are kept and reported at Close.
  void Write(const char* p, int n, Error* e) override;
  void Close(Error* e) override;

 private:
  std::unique_ptr<FileSys> file_;
  Error writeError_;  // first write failure, reported at Close
};
