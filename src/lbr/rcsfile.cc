#include "lbr/rcsfile.h"

#include <algorithm>

#include "lbr/msglbr.h"
#include "sys/blockfile.h"
#include "sys/syncbatch.h"

static long long& SizeLimitStore() {
  static long long limit = 0x60000000LL;
  return limit;
}
void RcsFile::SetSizeLimit(long long bytes) { SizeLimitStore() = bytes; }
long long RcsFile::SizeLimit() { return SizeLimitStore(); }

RcsFile::RcsFile() = default;
RcsFile::~RcsFile() = default;

void RcsFile::Open(const StrPtr& path, int mode, Error* e) {
  path_.Set(path);
  mode_ = mode;
  if (mode & RCS_READ) {
    oldFile_.reset(CreateFile(LFT_BINARY));
    FileSys* f = oldFile_.get();
    f->Set(path);
    Error re;
    // Only an archive that does not exist may start empty: one that exists
    // but cannot be read must never be replaced by a new one-revision file.
    // The size limit applies to the archive a commit writes, not to one
    // that is read: an archive over it stays readable.
    f->Open(FOM_READ, &re);
    if (!re.Test()) old_.Map(f, &re);
    Error ce;
    f->Close(&ce);  // the mapping outlives the descriptor
    if (re.Test()) {
      old_.Unmap();
      if (!(mode & RCS_WRITE) || (f->Stat() & FSF_EXISTS)) {
        e->Merge(re);
        return;
      }
      // a first revision: start empty
    } else {
      StrRef bytes = old_.Content();
      if (bytes.Length() && !archive_.Parse(bytes.Text(), bytes.Length(), e)) return;
    }
  }
  if (mode & RCS_WRITE) {
    // Synced on close, before it may replace the old file, unless a batch
    // takes the rename and syncs it first.
    LocalFileType sync = SysSyncBatch::DefersRenames() ? 0 : LFT_SYNC;
    newFile_.reset(CreateFile(LFT_TEXT | sync | LFT_LE_LF));
    newFile_->SetDeleteOnClose();
    newFile_->MakeTempBeside(path);
    Error me;
    newFile_->CreateParentDirs(&me);
    if (me.Test()) {
      e->Merge(me);
      e->Set(MsgLbr::RcsCantMkdir) << path;
      return;
    }
    newFile_->SetPerms((mode & RCS_RWPERMS) ? FPM_RW : FPM_RO);
    Error oe;
    newFile_->Open(FOM_WRITE, &oe);
    if (oe.Test()) {
      e->Merge(oe);
      e->Set(MsgLbr::RcsLockFailed) << path;
      return;
    }
  }
}

namespace {
class FileSink : public RcsSink {
 public:
  FileSink(FileSys* f, Error* e) : f_(f), e_(e) {}
  void Put(const char* p, int n) override {
    bytes += n;
    if (!e_->Test()) f_->Write(p, n, e_);
  }
  long long bytes = 0;

 private:
  FileSys* f_;
  Error* e_;
};
}  // namespace

void RcsFile::Commit(bool remove, Error* e) {
  if (!newFile_) {
    e->Set(MsgLbr::RcsCantCommit) << path_;
    return;
  }
  Error we;
  FileSink sink(newFile_.get(), &we);
  if (!remove) archive_.Write(&sink);
  newFile_->Close(&we);
  if (we.Test()) {
    e->Merge(we);
    e->Set(MsgLbr::RcsCantCommit) << path_;
    newFile_->Unlink();
    return;
  }
  // The size on disk decides, not what we meant to write.
  long long size = std::max<long long>(BlockFile::SizeOf(newFile_->Path()), sink.bytes);
  if (size > SizeLimit()) {
    e->Set(MsgLbr::RcsTooBig) << path_;
    newFile_->Unlink();
    newFile_->ClearDeleteOnClose();
    return;
  }
  if (remove) {
    newFile_->Unlink();
    newFile_->ClearDeleteOnClose();
    std::unique_ptr<FileSys> old(CreateFile(LFT_BINARY));
    old->Set(path_);
    Error ue;
    old->Unlink(&ue);
    if (ue.Test()) {
      e->Merge(ue);
      e->Set(MsgLbr::RcsCantCommit) << path_;
      return;
    }
    return;
  }
  if (SysSyncBatch::DefersRenames()) {
    // The batch renames it once it is on disk (or removes it).
    newFile_->ClearDeleteOnClose();
    SysSyncBatch::Current()->AddRename(newFile_->Path(), path_);
    return;
  }
  std::unique_ptr<FileSys> target(CreateFile(LFT_BINARY));
  target->Set(path_);
  Error rn;
  newFile_->Rename(target.get(), &rn);
  if (rn.Test()) {
    e->Merge(rn);
    e->Set(MsgLbr::RcsCantCommit) << path_;
    return;
  }
  if (SysSyncBatch* batch = SysSyncBatch::Current()) batch->Add(path_);
}
