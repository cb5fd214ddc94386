/*
 * Implements the archives that keep each revision as one local file. A write goes to a
 * delete-on-close temporary beside the real file. Commit renames the temporary over the real file,
 * or hands it to a sync batch that renames it later; in both cases file_ names the real file again
 * afterwards. Subclass constructors only choose the local path and the local file type. LbrTemp's
 * file is already delete-on-close, so it is written in place with no replaced_, and its Commit
 * only resets the state.
 */
#include "lbr/lbrfile.h"

#include <cassert>
#include <cstdio>

#include "support/debug.h"
#include "sys/pathsys.h"
#include "sys/syncbatch.h"

LbrFile::LbrFile(const StrPtr& lbrFile, const StrPtr& lbrRev, const StrPtr& localPath,
                 LocalFileType type)
    : Lbr(lbrFile, lbrRev), file_(CreateFile(type)) {
  file_->Set(localPath);
}

LbrFile::LbrFile(const StrPtr& lbrFile, const StrPtr& lbrRev, LocalFileType type)
    : Lbr(lbrFile, lbrRev), file_(CreateFile(type)) {}

LbrFile::~LbrFile() = default;

// Reading opens the real file directly, and state_ becomes kReading only if that open succeeded.
void LbrFile::Open(bool forWrite, Error* e) {
  if (DebugLevel(DebugArea::lbr) > 0)
    DebugTrace("LbrFile Open: %s %s\n", lbrFile_.Text(), lbrRev_.Text());
  if (!forWrite) {
    file_->Open(FOM_READ, e);
    if (!e->Test()) state_ = kReading;
    return;
  }
  // Open(true) is valid only from kNamed; Close or Commit returns the object there.
  assert(state_ == kNamed);
  file_->CreateParentDirs(e);
  if (e->Test()) return;
  // Otherwise file_ moves to replaced_ and a new temporary of the same local type takes its place.
  // The temporary copies the real file's close modification time, so a time set before Open still
  // applies.
  if (!file_->IsDeleteOnClose()) {
    replaced_ = std::move(file_);
    file_.reset(CreateFile(replaced_->GetType()));
    file_->SetDeleteOnClose();
    file_->MakeTempBeside(replaced_.get());
    file_->SetCloseModTime(replaced_->GetCloseModTime());
  }
  file_->SetPerms(FPM_RW);
  file_->Open(FOM_WRITE, e);
  if (!e->Test()) state_ = kWriting;
}

void LbrFile::Write(const char* buf, int len, Error* e) {
  assert(state_ == kWriting);
  file_->Write(buf, len, e);
}

// A negative count from the local file becomes 0, the Lbr value for end or failure.
int LbrFile::Read(char* buf, int maxLen, Error* e) {
  int n = file_->Read(buf, maxLen, e);
  return n < 0 ? 0 : n;
}

void LbrFile::Close(Error* e) {
  // The temporary keeps its delete-on-close flag until Commit renames it,
  // so an uncommitted revision never survives its object.
  file_->Close(e);
  // kWriting goes to kWritten and any other state goes back to kNamed, so Commit's assertion holds
  // only after a written file was closed.
  state_ = state_ == kWriting ? kWritten : kNamed;
}

void LbrFile::SetRevisionTime(long long t) { file_->SetCloseModTime(t); }

void LbrFile::Commit(Error* e) {
  // With no replaced_ (nothing was written, or the object is an LbrTemp) there is nothing to
  // rename.
  if (!replaced_) {
    state_ = kNamed;
    return;
  }
  assert(state_ == kWritten);
  if (SysSyncBatch::DefersRenames()) {
    // The batch renames it once it is on disk (or removes it); until then
    // the real file keeps what it held.
    file_->ClearDeleteOnClose();
    SysSyncBatch::Current()->AddRename(file_->Path(), replaced_->Path());
    file_ = std::move(replaced_);
    state_ = kNamed;
    return;
  }
  // On a failed rename the object stays in kWritten with replaced_ set, and the temporary keeps
  // its delete-on-close flag.
  file_->Rename(replaced_.get(), e);
  if (e->Test()) return;
  // The object names the real file again.
  file_ = std::move(replaced_);
  state_ = kNamed;
  // Added after the rename, so the batch gets the real path rather than the temporary one.
  if (SysSyncBatch* batch = SysSyncBatch::Current()) batch->Add(file_->Path());
}

// This is the modification time of whatever file_ names; during a write, that is the temporary.
long long LbrFile::ArchiveTime() { return file_->ModificationTime(); }

// Removes the file, then any parent directories it leaves empty.
void LbrFile::Delete(Error* e) {
  file_->Unlink(e);
  file_->RemoveEmptyParents();
}

// For example, "a/b.c" with "1.4" gives "a/b.c,d/1.4", joined as a Unix path.
StrBuf LbrBinary::PathOf(const StrPtr& lbrFile, const StrPtr& lbrRev) {
  StrBuf dir(lbrFile);
  dir.Append(",d");
  PathUNIX p;
  p.JoinCanonical(dir, lbrRev);
  return StrBuf(p);
}

LbrBinary::LbrBinary(const StrPtr& lbrFile, const StrPtr& lbrRev)
    : LbrFile(lbrFile, lbrRev, PathOf(lbrFile, lbrRev), LFT_BINARY) {}

static StrBuf Suffixed(const StrPtr& base, const char* suffix) {
  StrBuf s(base);
  s.Append(suffix);
  return s;
}

// Kinds 3 and 7 name the same .gz file. Kind 3 opens it as gzip; kind 7 opens it as binary, so the
// compressed bytes pass through as stored.
LbrCompress::LbrCompress(const StrPtr& lbrFile, const StrPtr& lbrRev)
    : LbrFile(lbrFile, lbrRev, Suffixed(LbrBinary::PathOf(lbrFile, lbrRev), ".gz"), LFT_GZIP) {}

LbrUncompress::LbrUncompress(const StrPtr& lbrFile, const StrPtr& lbrRev)
    : LbrFile(lbrFile, lbrRev, Suffixed(LbrBinary::PathOf(lbrFile, lbrRev), ".gz"),
              LFT_BINARY) {}

LbrTempobj::LbrTempobj(const StrPtr& lbrFile, const StrPtr& lbrRev)
    : LbrFile(lbrFile, lbrRev, Suffixed(lbrFile, ",t"), LFT_BINARY) {
  // An older copy may have been left read-only; a missing file is fine.
  Error ignored;
  if (file_->Stat() & FSF_EXISTS) file_->Chmod(FPM_RW, &ignored);
}

LbrCompTempobj::LbrCompTempobj(const StrPtr& lbrFile, const StrPtr& lbrRev)
    : LbrFile(lbrFile, lbrRev, Suffixed(lbrFile, ".gz"), LFT_GZIP) {}

// The empty names are replaced by the temporary's path in lbrFile_, so messages name the file.
// Since the file is delete-on-close, Open(true) writes it in place.
LbrTemp::LbrTemp(bool binary)
    : LbrFile(StrRef(""), StrRef(""), binary ? LFT_BINARY : LFT_TEXT) {
  file_->MakeTempInTempDir();
  file_->SetDeleteOnClose();
  lbrFile_.Set(file_->Path());
}
