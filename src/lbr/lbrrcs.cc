/*
 * Keeps one text file's revisions in an RCS archive at the library path plus ",v". Reading goes
 * through an RcsFile and an RcsCheckout; writing collects the new revision in an RcsSpill, which
 * Commit then checks in. Open sets the state that the other calls test: Read returns bytes only
 * while reading, and Commit accepts only a written spill that has not failed. A writer must
 * therefore call Open(true), Write, Close and Commit in that order. Commit, Delete and ArchiveTime
 * each open the archive themselves.
 */
#include "lbr/lbrrcs.h"

#include <cassert>
#include <cstdio>

#include "lbr/msglbr.h"
#include "lbr/rcscheckout.h"
#include "lbr/rcsfile.h"
#include "support/debug.h"

LbrRcs::LbrRcs(const StrPtr& lbrFile, const StrPtr& lbrRev) : Lbr(lbrFile, lbrRev) {
  // The archive path is the library file name with ",v" appended, so "a.c" becomes "a.c,v".
  path_.Set(lbrFile);
  path_.Append(",v");
}

LbrRcs::~LbrRcs() = default;

void LbrRcs::Open(bool forWrite, Error* e) {
  if (DebugLevel(DebugArea::lbr) > 0) DebugTrace("LbrRcs Open: %s %s\n", lbrFile_.Text(), lbrRev_.Text());
  if (forWrite) {
    newRev_ = std::make_unique<RcsSpill>();
    state_ = kWriting;
    return;
  }
  // On any failure below, the reader and check-out are released and state_ is left unchanged, so
  // Read then returns 0.
  reader_ = std::make_unique<RcsFile>();
  reader_->Open(path_, RCS_READ, e);
  if (e->Test()) {
    reader_.reset();
    return;
  }
  checkout_ = std::make_unique<RcsCheckout>();
  if (!checkout_->Start(reader_->Archive(), lbrRev_, path_, e)) {
    checkout_.reset();
    reader_.reset();
    return;
  }
  state_ = kReading;
}

void LbrRcs::Write(const char* buf, int len, Error* e) {
  assert(state_ == kWriting);
  // Content beyond the archive size limit could never be committed.
  if (newRev_->Length() + len > RcsFile::SizeLimit()) {
    // Only the first error is recorded; the bytes of this call are dropped and the spill's length
    // stays as it was.
    if (!e->Test()) e->Set(MsgLbr::RcsTooBig) << path_;
    return;
  }
  newRev_->Write(buf, len, e);
}

int LbrRcs::Read(char* buf, int maxLen, Error*) {
  // Reading after a failed Open, or in any other state, yields 0, the same as the end of content.
  if (state_ != kReading || !checkout_) return 0;
  return checkout_->Read(buf, maxLen);
}

void LbrRcs::Close(Error* e) {
  checkout_.reset();
  reader_.reset();
  // Only a writer finishes the spill. Close moves kWriting to kWritten and every other state,
  // kWritten included, to kIdle.
  if (state_ == kWriting && newRev_) newRev_->Finish(e);
  state_ = state_ == kWriting ? kWritten : kIdle;
}

void LbrRcs::Commit(Error* e) {
  if (DebugLevel(DebugArea::lbr) > 0) DebugTrace("RcsCkin: %s %s\n", lbrFile_.Text(), lbrRev_.Text());
  if (state_ != kWritten || !newRev_ || newRev_->Failed()) {
    e->Set(MsgLbr::RcsCantCommit) << path_;
    return;
  }
  // The content is read where the spill keeps it (memory, or the mapped
  // temporary file); it outlives the archive's write, which may refer to
  // it as the new head text.
  RcsFile f;
  f.Open(path_, RCS_READ | RCS_WRITE | RCS_RWPERMS, e);
  if (!e->Test())
    f.Archive()->Checkin(lbrRev_, newRev_->Content(), StrRef("kx"), StrRef("Exp"), revTime_,
                         path_, e);
  // An error from Checkin skips this Commit; false is passed because the file must stay.
  if (!e->Test()) f.Commit(false, e);
  newRev_.reset();  // removes the temporary file
  state_ = kIdle;
}

long long LbrRcs::ArchiveTime() {
  RcsFile f;
  Error e;
  f.Open(path_, RCS_READ, &e);
  // A failure to open, an unknown revision or an unparsable date all give 0.
  if (e.Test()) return 0;
  RcsNode* n = f.Archive()->Find(lbrRev_);
  if (!n) return 0;
  long long t = RcsArchive::ParseDate(n->date);
  return t < 0 ? 0 : t;
}

void LbrRcs::Delete(Error* e) {
  if (DebugLevel(DebugArea::lbr) > 0) DebugTrace("RcsDelete: %s %s\n", lbrFile_.Text(), lbrRev_.Text());
  RcsFile f;
  f.Open(path_, RCS_READ | RCS_WRITE | RCS_RWPERMS, e);
  if (e->Test()) return;
  bool remove = false;
  // DeleteRevision sets remove when no live trunk revision is left, and that flag is passed on to
  // Commit.
  f.Archive()->DeleteRevision(lbrRev_, &remove, e);
  if (!e->Test()) f.Commit(remove, e);
}
