#include "db/journal.h"

#include "sys/syscalls.h"

#include <ctime>

#include "db/msgdb.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"

DbJournal::~DbJournal() {
  Error e;
  Close(&e);
}

void DbJournal::Record(const DbTableSchema& t, DbJournalOp op, const DbRecord& r, Error* e) {
  if (t.noJournal) return;
  DbJournalFmt::AppendRecord(&buf_, op, StrRef(t.name.c_str()), r);
  if (buf_.Length() > kFlushBytes) {
    Flush(JOP_MID, e);
    midFlushed_ = true;
  }
}

void DbJournal::EndTransaction(Error* e) {
  if (!InTransaction()) return;
  Flush(JOP_END, e);
  midFlushed_ = false;
}

void DbJournal::Flush(DbJournalOp marker, Error* e) {
  DbJournalFmt::AppendMarker(&buf_, marker, SysGetPid(), (long long)time(nullptr));
  WriteRaw(buf_, e);
  buf_.Clear();
}

void DbJournal::WriteRaw(const StrPtr& text, Error* e) {
  Error we;
  if (!file_) {
    file_ = CreateFile(LFT_APPEND_TEXT);
    if (file_) {
      file_->Set(path_);
      // The server keeps appending to this file after every close (a
      // rotation, an offline run): it stays writable, mode from the umask.
      file_->SetPerms(FPM_RW);
      file_->Open(FOM_WRITE, &we);
      if (we.Test()) {
        delete file_;
        file_ = nullptr;
      }
    }
  }
  if (file_) file_->Write(text.Text(), text.Length(), &we);
  if (!file_ || we.Test()) {
    e->Merge(we);
    e->Set(MsgDb::JournalWrite);
  }
}

void DbJournal::Sync(Error* e) {
  if (!file_ || file_->Descriptor() < 0 || path_ == "-") return;
  if (Sys().fsync(file_->Descriptor()) != 0) e->Sys("fsync", path_);
}

void DbJournal::Close(Error* e) {
  if (!file_) return;
  file_->Close(e);
  delete file_;
  file_ = nullptr;
}
