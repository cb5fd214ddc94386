// The server functions of a merge done on the server: the client uploads
// "yours" (lbr-OpenMerge, lbr-WriteFile, or lbr-ForsakeFile to give up),
// then lbr-MergeFile3 merges it with the base and theirs revisions and
// streams the tagged result to the client:
//
//   client-OpenMerge3   "handle" and the passed-through "path", "type",
//                       "baseName", "theirName", "yourName", "showAll",
//                       "diffFlags", "mergeHow" (those the caller sent)
//   client-WriteMerge   "bits" (the tag, decimal) and "data" (at most 4096
//                       bytes), once per Merge::Read, separators included
//   client-CloseMerge   "handle", and "mergeConfirm" / "mergeDecline" when
//                       the caller sent them
//
// Each function takes the message's variables (`in`), the connection's
// handle table, and the pieces of the server it needs: MergeArchives (how
// an encoded revision record becomes bytes, and where an upload goes) and
// MergeClient (how a client function is invoked).  The server binds them
// to the connection in its "lbr-" function table.
//
// Upload states: open (after lbr-OpenMerge) -> open (lbr-WriteFile) ->
// closed (lbr-MergeFile3) or gone (lbr-ForsakeFile).  Writing to a closed
// upload is an error.
//
// Failures of lbr-MergeFile3 before anything is sent (missing variables,
// unknown handle, unreadable revisions) add "Librarian merge failed." after
// the cause; its temporary files are delete-on-close, so nothing of a
// partial merge stays on the server.
#pragma once

#include <memory>

#include "support/error.h"
#include "support/lastchance.h"
#include "support/strdict.h"
#include "sys/filesys.h"

// Where an upload's bytes go until the merge reads them back.
class MergeUpload : public LastChance {
 public:
  virtual void Write(const StrPtr& data, Error* e) = 0;
  // Ends the upload (no more writes).
  virtual void Close(Error* e) = 0;
  virtual bool IsClosed() const = 0;
  // After Close: the uploaded bytes, appended to *out.
  virtual void ReadAll(StrBuf* out, Error* e) = 0;
  bool IsBinary() const { return binary_; }
  void SetBinary(bool b) { binary_ = b; }
  // Bytes written so far.
  long long Bytes() const { return bytes_; }

 protected:
  long long bytes_ = 0;

 private:
  bool binary_ = false;
};

// An upload kept in memory while it is small (at most kInMemory bytes),
// and past that in a temporary local file (delete-on-close), so that what
// a connection holds in memory stays bounded however much it uploads.
class MergeTempUpload : public MergeUpload {
 public:
  static constexpr int kInMemory = 1 << 20;
  // Starts the upload (no file yet).
  void Open(Error* e);
  void Write(const StrPtr& data, Error* e) override;
  void Close(Error* e) override;
  bool IsClosed() const override { return closed_; }
  void ReadAll(StrBuf* out, Error* e) override;

 private:
  StrBuf held_;                    // the bytes, until a file takes them
  std::unique_ptr<FileSys> file_;  // set once the upload outgrew held_
  bool open_ = false;
  bool closed_ = false;
};

class MergeArchives {
 public:
  virtual ~MergeArchives() = default;
  // Appends the content of the revision named by the encoded record to
  // *out.
  virtual void CopyRevision(const StrPtr& depotRec, StrBuf* out, Error* e) = 0;
  // A new upload for the record (not installed anywhere yet); by default a
  // MergeTempUpload.
  virtual MergeUpload* OpenUpload(const StrPtr& depotRec, bool asBinary, Error* e);
  // Brings the uploaded yours to the form CopyRevision gives the record's
  // revisions in (keywords contracted where the record's type has them),
  // so that the merge does not take an expanded keyword for a change; by
  // default nothing changes.
  virtual void ContractLikeRevision(const StrPtr& depotRec, StrBuf* yours, Error* e);
};

class MergeClient {
 public:
  virtual ~MergeClient() = default;
  // Variables for the next Invoke, then the call itself.
  virtual void SetVar(const char* name, const StrPtr& value) = 0;
  virtual void Invoke(const char* func, Error* e) = 0;
};

void LbrOpenMerge(StrDict* in, HandleTable* handles, MergeArchives* archives, Error* e);
void LbrWriteFile(StrDict* in, HandleTable* handles, Error* e);
void LbrForsakeFile(StrDict* in, HandleTable* handles, Error* e);
void LbrMergeFile3(StrDict* in, HandleTable* handles, MergeArchives* archives,
                   MergeClient* client, Error* e);
