/*
 * Reads whole local files into memory and writes diff text to a local file, both through the
 * binary file layer. DiffFileOutput keeps the first write failure instead of reporting it at once
 * and turns it into an OsError at Close. Reword restates Open and Close failures with the
 * operation "write".
 */
#include "diff/difffile.h"

#include "support/msgsupport.h"
#include "sys/filesys.h"

namespace {

class LocalReader : public DiffFileReader {
 public:
  void ReadAll(const StrPtr& path, StrBuf* data, Error* e) override {
    std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
    f->Set(path);
    data->Clear();
    f->Open(FOM_READ, e);
    if (e->Test()) return;
    // Room for the whole file up front spares the copies of growing.
    long long size = f->Size();
    // The bound keeps (int)size + 1 within int; a size of zero or less skips the reservation.
    if (size > 0 && size < 0x7fff0000LL) data->Reserve((int)size + 1);
    f->ReadFile(data, e);
    Error ignored;
    f->Close(&ignored);
  }
};

// Restates a file-layer system error with another operation word and
// argument, keeping the system's own text.
void Reword(const Error& from, const char* op, const StrPtr& arg, Error* e) {
  Error copy(from);
  const StrPtr* msg = copy.GetDict()->GetVar("errmsg");
  e->Set(MsgSupport::OsError) << op << arg << (msg ? *msg : StrRef("error"));
}

}  // namespace

DiffFileReader* DefaultDiffFileReader() {
  static LocalReader reader;
  return &reader;
}

DiffFileOutput::~DiffFileOutput() {
  Error ignored;
  Close(&ignored);
}

void DiffFileOutput::Open(const StrPtr& path, Error* e) {
  Error ignored;
  Close(&ignored);
  file_.reset(CreateFile(LFT_BINARY));
  file_->Set(path);
  file_->SetPerms(FPM_RW);
  Error oe;
  file_->Open(FOM_WRITE, &oe);
  if (oe.Test()) {
    file_.reset();
    Reword(oe, "write", path, e);
  }
}

void DiffFileOutput::Write(const char* p, int n, Error*) {
  // Once a write has failed, later data is dropped, so writeError_ keeps the first failure.
  if (!file_ || n <= 0 || writeError_.Test()) return;
  file_->Write(p, n, &writeError_);
}

void DiffFileOutput::Close(Error* e) {
  if (!file_) return;
  file_->Close(&writeError_);
  file_.reset();
  if (writeError_.Test()) Reword(writeError_, "write", StrRef("diff"), e);
  writeError_.Clear();
}
