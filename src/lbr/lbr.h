// Lbr: the archive ("librarian") interface through which all revision
// content is read and written, whatever the storage.  One object stands for
// one revision (lbrRev, "1.N") of one archive file (lbrFile, relative to the
// server root) and belongs to one command.
//
// Archive kinds (the low four bits of a revision's archive type):
//   0 LbrRcs          lbrFile ",v": all revisions as reverse deltas
//   1 LbrBinary       lbrFile ",d/" lbrRev: one plain copy per revision
//   2 LbrDb           row lbrFile "/" lbrRev of the table file tiny.db
//   3 LbrCompress     lbrFile ",d/" lbrRev ".gz": gzip copy per revision
//   4 LbrTempobj      lbrFile ",t": plain copy of the head revision only
//   5 LbrPurged       nothing: the revision's content was purged
//   6 LbrCompTempobj  lbrFile ".gz": gzip copy of the head revision only
//   7 LbrUncompress   the kind-3 file, its gzip bytes handed out as stored
//
// Writing a revision: Open(true), Write..., Close, Commit.  Nothing a reader
// can see changes before Commit; an object destroyed before Commit leaves
// the previous archive as it was.  Reading: Open(false), Read... until 0,
// Close.
#pragma once

#include <cstdint>
#include <memory>

#include "support/error.h"
#include "support/strbuf.h"

class FileSys;

// The archive kinds above, by name.
enum LbrKind : int {
  LBR_RCS = 0,
  LBR_BINARY = 1,
  LBR_DB = 2,
  LBR_COMPRESS = 3,
  LBR_TEMPOBJ = 4,
  LBR_PURGED = 5,
  LBR_COMP_TEMPOBJ = 6,
  LBR_UNCOMPRESS = 7,
};
// The kind in a revision's archive type (its low four bits).
constexpr long long kLbrKindMask = 0xf;
inline int LbrKindOf(long long archiveType) { return (int)(archiveType & kLbrKindMask); }
// Whether a kind keeps the head revision only (a new revision replaces
// the file of the one before).
inline bool LbrKindHeadOnly(int kind) { return kind == LBR_TEMPOBJ || kind == LBR_COMP_TEMPOBJ; }

class Lbr {
 public:
  Lbr(const StrPtr& lbrFile, const StrPtr& lbrRev) : lbrFile_(lbrFile), lbrRev_(lbrRev) {}
  virtual ~Lbr() = default;
  Lbr(const Lbr&) = delete;
  Lbr& operator=(const Lbr&) = delete;

  virtual void Open(bool forWrite, Error* e) = 0;
  virtual void Write(const char* buf, int len, Error* e) = 0;
  // The count read; 0 at the end (and on failure, with e set).
  virtual int Read(char* buf, int maxLen, Error* e) = 0;
  virtual void Close(Error* e) = 0;
  // The time (seconds since the epoch) the revision being written gets;
  // 0 means now.
  virtual void SetRevisionTime(long long) {}
  // Makes a written revision permanent.
  virtual void Commit(Error* e) = 0;
  virtual long long ArchiveTime() { return 0; }
  virtual void Delete(Error* e) = 0;

  const StrBuf& LbrFile() const { return lbrFile_; }
  const StrBuf& LbrRev() const { return lbrRev_; }

 protected:
  StrBuf lbrFile_;
  StrBuf lbrRev_;
};

// The archive class of a kind (0..7) for one file and revision; the caller
// owns it.  Any other kind: "Unsupported librarian file type" and null.
std::unique_ptr<Lbr> CreateLbr(int kind, const StrPtr& lbrFile, const StrPtr& lbrRev, Error* e);

// A revision whose content was purged: Open fails, the rest does nothing.
class LbrPurged : public Lbr {
 public:
  using Lbr::Lbr;
  void Open(bool forWrite, Error* e) override;
  void Write(const char*, int, Error*) override {}
  int Read(char*, int, Error*) override { return 0; }
  void Close(Error*) override {}
  void Commit(Error*) override {}
  void Delete(Error*) override {}
};

// Whole-archive operations, each a loop over 4096-byte blocks.
// MD5 of the revision's content as 32 upper-case hexadecimal digits.
void LbrDigest(Lbr* lbr, StrBuf* hex, Error* e);
// The same as the raw 16 bytes.
void LbrDigestRaw(Lbr* lbr, unsigned char digest[16], Error* e);
// Copies source into target (then commits target when all went well).
void LbrCopy(Lbr* target, Lbr* source, Error* e);
// Copies the revision into a local file (opened for write here).
void LbrCopyToFile(Lbr* source, FileSys* target, Error* e);
// Byte count of the content; -1 on error.
long long LbrSize(Lbr* lbr, Error* e);

// The same operations as commands use them: a failure adds the command-level
// message naming the archive ("Librarian checkout %lbrFile% failed.", ...)
// over its cause.
// Revision content into a local file.
void LbrCheckout(Lbr* lbr, FileSys* target, Error* e);
// A local file's content stored as the revision (and committed).
void LbrCheckin(Lbr* lbr, FileSys* source, Error* e);
void LbrDigestChecked(Lbr* lbr, StrBuf* hex, Error* e);
long long LbrSizeChecked(Lbr* lbr, Error* e);

// Wraps an archive for keyword processing when the type has keywords
// (mask 0x30) and the caller wants it; otherwise returns it unchanged.
// A dictionary without a revision contracts, one with a revision expands.
class LbrKeywords;
std::unique_ptr<Lbr> LbrWithKeywords(std::unique_ptr<Lbr> lbr, uint32_t type, bool wanted,
                                     const LbrKeywords& dict);
