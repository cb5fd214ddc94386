// The "lbr-" call-backs of a merge done on the server, bound to the real
// archives under the server root:
//
//   lbr-OpenMerge    start an upload of "yours" under "handle"
//   lbr-WriteFile    append "data" to it
//   lbr-ForsakeFile  discard it
//   lbr-MergeFile3   merge base ("baseDepotRec") and theirs ("depotRec")
//                    with the upload and stream the tagged result to the
//                    client (client-OpenMerge3, client-WriteMerge...,
//                    client-CloseMerge)
//
// The merge logic is lbr/mergeserver.h; this file supplies the connection's
// handle table, a MergeClient over the connection and DmMergeArchives,
// which turns a revision record into the revision's content.
//
// A chain of call-backs is one command: lbr-OpenMerge and lbr-WriteFile
// leave it open for the next call; lbr-MergeFile3 leaves it open only when
// the client was given a "mergeConfirm" to call back, otherwise it ends the
// command, as lbr-ForsakeFile does and as any failure does.  The upload is
// discarded once merged (or when a new upload takes its handle), so its
// temporary file does not outlive the merge.  A merge sent to the client
// records base and theirs in the audit log (action "merge").
//
// Revision records ("depotRec", "baseDepotRec") travel as one line of the
// journal text format (db/journalfmt.h), for example
//
//   @pv@ 7 @db.rev@ @//depot/f@ 2 0 1 5 1700000000 0 <32 hex digits> 42 0 0
//       @depot/f@ @1.2@ 0
//
// (one line).  Any table laid out as a revision record is accepted (db.rev
// and its head, deleted, purged and sized copies).  The fields used:
//
//   REafile  archive file, relative to the server root
//   REarev   archive revision, "1." and a decimal number
//   REatype  archive kind in the low four bits (see lbr/lbr.h)
//   REtype   file type; keywords are contracted before merging, so that
//            keyword values that differ between revisions merge cleanly
//
// REafile must be a relative path with no NUL byte, no "." or ".."
// component and no symbolic link on the way to the archive file (the file
// included), and REarev must have the form above: a record can name only
// archive files under the root, never a file elsewhere.  Records are
// accepted only as the running command sent them (see server/rh.h).  Damaged or unsuitable records are ordinary
// failures ("Bad revision record ...").
#pragma once

#include "db/dbrecord.h"
#include "lbr/mergeserver.h"
#include "dm/dmcommand.h"

class DmMergeArchives : public MergeArchives {
 public:
  void CopyRevision(const StrPtr& depotRec, StrBuf* out, Error* e) override;
  void ContractLikeRevision(const StrPtr& depotRec, StrBuf* yours, Error* e) override;
};

// The wire form of a revision record `rev` (current layout of `table`,
// normally db.rev), as described above.
void DmEncodeRevRecord(const StrPtr& table, const DbRecord& rev, StrBuf* out);
// Decodes one revision record into the current layout of its table; false
// with e set when the text is not exactly one such record.
bool DmDecodeRevRecord(const StrPtr& text, DbRecord* rev, Error* e);

// The command-table handlers.
void DmLbrOpenMerge(DmCommand* cmd, Error* e);
void DmLbrWriteFile(DmCommand* cmd, Error* e);
void DmLbrForsakeFile(DmCommand* cmd, Error* e);
void DmLbrMergeFile3(DmCommand* cmd, Error* e);
