/*
 * Keeps the bytes in memory until a write would take the total past the process-wide limit, then
 * moves everything to a temporary file and appends there. Finish reopens that file for reading and
 * maps it, so Content can hand out one contiguous view either way. Write must come before Finish;
 * a failure stops all later work.
 */
#include "lbr/rcsspill.h"

namespace {
// A function-local static: one limit for every spill, set up on first use.
long long& LimitStore() {
  static long long limit = RcsSpill::kMemoryLimit;
  return limit;
}
}  // namespace

void RcsSpill::SetMemoryLimitForTest(long long bytes) {
  // Zero or a negative value restores kMemoryLimit.
  LimitStore() = bytes > 0 ? bytes : kMemoryLimit;
}

RcsSpill::RcsSpill() = default;

RcsSpill::~RcsSpill() {
  mapped_.Unmap();
  file_.reset();  // closes and removes the temporary file
}

void RcsSpill::Write(const char* p, long long n, Error* e) {
  // After a failure, or for an empty write, nothing is counted in written_.
  if (failed_ || n <= 0) return;
  long long total = n;
  Error we;
  // The switch happens once, on the write that would pass the limit: with a 1 MiB limit, 1,000,000
  // bytes held and a 100,000-byte write, the held bytes go to the file first so the order is kept.
  if (!file_ && written_ + n > LimitStore()) {
    file_.reset(CreateFile(LFT_BINARY));
    file_->MakeTempInTempDir();
    file_->SetDeleteOnClose();
    file_->SetPerms(FPM_RW);
    file_->Open(FOM_WRITE, &we);
    if (!we.Test() && memory_.Length()) file_->Write(memory_.Text(), memory_.Length(), &we);
    StrBuf gone;
    memory_.Swap(gone);  // frees the buffer
  }
  if (!file_) {
    memory_.Append(p, (int)n);
  } else {
    // The file layer takes int counts.
    while (n > 0 && !we.Test()) {
      // The file layer takes int counts, so writes go in pieces of at most 2^30 bytes: a 3 GiB
      // write becomes three calls.
      int k = n > (1 << 30) ? (1 << 30) : (int)n;
      file_->Write(p, k, &we);
      p += k;
      n -= k;
    }
  }
  if (we.Test()) {
    failed_ = true;
    e->Merge(we);
    return;
  }
  // total is used because n was counted down in the loop.
  written_ += total;
}

void RcsSpill::Finish(Error* e) {
  // A second Finish does nothing, and an in-memory spill needs no work.
  if (finished_ || failed_) return;
  finished_ = true;
  if (!file_) return;
  Error fe;
  file_->Close(&fe);
  if (!fe.Test()) file_->Open(FOM_READ, &fe);
  if (!fe.Test()) mapped_.Map(file_.get(), &fe);
  if (fe.Test()) {
    failed_ = true;
    e->Merge(fe);
  }
}

StrRef RcsSpill::Content() const {
  if (file_) return mapped_.Content();
  return StrRef(memory_.Text(), memory_.Length());
}
