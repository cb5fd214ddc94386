// LbrRcs: archive kind 0, every revision of a text file in one RCS file,
// lbrFile ",v", the newest trunk revision whole and the others as reverse
// deltas.
//
//   Open(false)  read and parse the archive, start a check-out of lbrRev
//   Read         the next bytes of that revision
//   Open(true)   start the new revision: Write collects its content in
//                memory up to kMemoryLimit bytes, beyond that in a
//                temporary file (temporary directory, delete-on-close:
//                an RcsSpill), so a large check-in never collects the
//                content in memory
//   Close        end reading or writing
//   Commit       check the written content in as lbrRev (author "kx",
//                state "Exp", the revision time or now), read through a
//                read-only mapping of the temporary file, and replace the
//                archive file (the old one is mapped too, and the
//                neighbours' check-outs and deltas spill to temporary
//                files in the same way)
//   Delete       remove lbrRev (and the file once nothing is left)
//   ArchiveTime  the date of lbrRev in seconds
//
// Commit and Delete read the archive afresh, so they do not depend on an
// earlier Open.  States: idle -> reading -> idle; idle -> writing ->
// written -> idle (committed).
#pragma once

#include <memory>

#include "lbr/lbr.h"
#include "lbr/rcsspill.h"
#include "support/strbuf.h"

class RcsFile;
class RcsCheckout;

class LbrRcs : public Lbr {
 public:
  LbrRcs(const StrPtr& lbrFile, const StrPtr& lbrRev);
  ~LbrRcs() override;

  void Open(bool forWrite, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int maxLen, Error* e) override;
  void Close(Error* e) override;
  void SetRevisionTime(long long t) override { revTime_ = t; }
  void Commit(Error* e) override;
  long long ArchiveTime() override;
  void Delete(Error* e) override;

  const StrBuf& Path() const { return path_; }

  // Content up to this size is collected in memory while it is written.
  static constexpr long long kMemoryLimit = RcsSpill::kMemoryLimit;

 private:
  enum State { kIdle, kReading, kWriting, kWritten };
  State state_ = kIdle;
  StrBuf path_;
  std::unique_ptr<RcsSpill> newRev_;  // the revision being written
  long long revTime_ = 0;
  std::unique_ptr<RcsFile> reader_;
  std::unique_ptr<RcsCheckout> checkout_;
};
