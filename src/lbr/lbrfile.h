// LbrFile: the archive kinds that keep one complete copy of a revision in
// one local file, and the temporary archive.
//
//   class           kind  local file                        local type
//   LbrBinary       1     lbrFile ",d/" lbrRev              binary
//   LbrCompress     3     lbrFile ",d/" lbrRev ".gz"        gzip
//   LbrUncompress   7     the kind-3 file                   binary (gzip bytes)
//   LbrTempobj      4     lbrFile ",t"                      binary
//   LbrCompTempobj  6     lbrFile ".gz"                     gzip
//   LbrTemp         -     temporary in the temporary dir    text or binary,
//                                                           delete-on-close
//
// States: named --Open(false)--> reading --Close--> named;
//         named --Open(true)--> writing (under a temporary name beside the
//         real file) --Close--> written --Commit--> committed (renamed over
//         the real file; added to the sync batch in force, if any, which
//         makes it durable before a later commit point; or, when the batch
//         takes renames, handed to it under its temporary name, to be
//         synced and only then renamed by the batch's flush).  The
//         temporary stays delete-on-close until the rename (or the
//         hand-over), so destroying the object in the writing or written
//         state removes it and the real file keeps its old content.
#pragma once

#include <memory>

#include "lbr/lbr.h"
#include "sys/filesys.h"

class LbrFile : public Lbr {
 public:
  ~LbrFile() override;

  void Open(bool forWrite, Error* e) override;
  void Write(const char* buf, int len, Error* e) override;
  int Read(char* buf, int maxLen, Error* e) override;
  void Close(Error* e) override;
  void SetRevisionTime(long long t) override;
  void Commit(Error* e) override;
  long long ArchiveTime() override;
  void Delete(Error* e) override;

  // The local file that holds (or, while writing, will hold) the revision.
  FileSys* File() { return file_.get(); }
  // The real archive file being replaced while writing; null otherwise.
  FileSys* Replaced() { return replaced_.get(); }

 protected:
  LbrFile(const StrPtr& lbrFile, const StrPtr& lbrRev, const StrPtr& localPath,
          LocalFileType type);
  // For LbrTemp: the file is named by the subclass.
  LbrFile(const StrPtr& lbrFile, const StrPtr& lbrRev, LocalFileType type);

  enum State { kNamed, kReading, kWriting, kWritten };
  State state_ = kNamed;
  std::unique_ptr<FileSys> file_;
  std::unique_ptr<FileSys> replaced_;
};

class LbrBinary : public LbrFile {
 public:
  LbrBinary(const StrPtr& lbrFile, const StrPtr& lbrRev);
  // lbrFile ",d/" lbrRev
  static StrBuf PathOf(const StrPtr& lbrFile, const StrPtr& lbrRev);
};

class LbrCompress : public LbrFile {
 public:
  LbrCompress(const StrPtr& lbrFile, const StrPtr& lbrRev);
};

class LbrUncompress : public LbrFile {
 public:
  LbrUncompress(const StrPtr& lbrFile, const StrPtr& lbrRev);
};

class LbrTempobj : public LbrFile {
 public:
  LbrTempobj(const StrPtr& lbrFile, const StrPtr& lbrRev);
};

class LbrCompTempobj : public LbrFile {
 public:
  LbrCompTempobj(const StrPtr& lbrFile, const StrPtr& lbrRev);
};

// A scratch archive in the temporary directory, removed when destroyed.
// Written and read in place (no rename); Commit does nothing.
class LbrTemp : public LbrFile {
 public:
  explicit LbrTemp(bool binary);
};
