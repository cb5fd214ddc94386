// RcsSpill: a text that a check-in builds (a new revision's content, a
// neighbour's check-out, a delta script), held in memory while it is small
// and in a temporary file once it grows past kMemoryLimit, so that the
// memory of a check-in does not grow with the size of the file.
//
// Write appends; Finish ends the writing, and Content then gives all the
// bytes: the memory buffer, or the temporary file mapped read-only (its
// pages come from the file, not from the heap).  The temporary file is in
// the temporary directory, delete-on-close, read-write for its owner; it
// is removed when the spill is destroyed.  Failures (the file layer's
// errors, "mmap" for the mapping) are added to e; after one, further
// writes do nothing and Failed() is true.
#pragma once

#include <memory>

#include "support/error.h"
#include "support/strbuf.h"
#include "sys/filesys.h"
#include "sys/mappedfile.h"

class RcsSpill {
 public:
  RcsSpill();
  ~RcsSpill();
  RcsSpill(const RcsSpill&) = delete;
  RcsSpill& operator=(const RcsSpill&) = delete;

  void Write(const char* p, long long n, Error* e);
  void Finish(Error* e);
  bool Failed() const { return failed_; }
  long long Length() const { return written_; }
  // The bytes written (valid after Finish, for the life of the spill).
  StrRef Content() const;

  // Texts up to this size stay in memory.
  static constexpr long long kMemoryLimit = 1 << 20;
  // For tests: a lower limit (0 restores the default).
  static void SetMemoryLimitForTest(long long bytes);

 private:
  StrBuf memory_;
  std::unique_ptr<FileSys> file_;
  MappedFile mapped_;
  long long written_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};
