#include "dm/files/lbr_merge.h"

#include "dm/files/dmarchive.h"

#include "db/dbfield.h"
#include "db/journalfmt.h"
#include "dm/files/mergeclient_rpc.h"
#include "diff/msgdiff.h"
#include "dm/files/opencmds.h"
#include "dm/files/resolvecmds.h"
#include "dm/msgdm.h"
#include "lbr/filetype.h"
#include "lbr/lbr.h"
#include "lbr/lbrkeyed.h"
#include "lbr/msglbr.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"
#include "support/plainpath.h"
#include "sys/filesys.h"

namespace {

// The audit log's action code of a revision read for a merge.
constexpr int kAuditMerge = 6;

// The fields a revision record must have to be merged or copied.
const DbFieldRef* const kRevFields[] = {&REdfile, &RErev, &REtype, &REafile, &REarev, &REatype};

// "1." followed by one or more decimal digits.
bool IsArchiveRev(const StrPtr& rev) {
  const char* p = rev.Text();
  int n = rev.Length();
  if (n < 3 || p[0] != '1' || p[1] != '.') return false;
  for (int i = 2; i < n; i++)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// The file an archive of `kind` keeps revision `lbrRev` of `lbrFile` in
// (the table file's row name for kind 2, nothing for a purged revision).
StrBuf StoredName(int kind, const StrPtr& lbrFile, const StrPtr& lbrRev) {
  StrBuf n(lbrFile);
  switch (kind) {
    case 0: n.Append(",v"); break;
    case 1: n << ",d/" << lbrRev; break;
    case 3:
    case 7: n << ",d/" << lbrRev << ".gz"; break;
    case 4: n.Append(",t"); break;
    case 6: n.Append(".gz"); break;
    default: break;
  }
  return n;
}

// The upload installed under `handle`, if any (no error when there is none).
MergeUpload* LiveUpload(HandleTable* handles, const StrPtr& handle) {
  Error ignored;
  return dynamic_cast<MergeUpload*>(handles->Get(handle, &ignored));
}

HandleTable* TableOf(DmCommand* cmd, Error* e) {
  HandleTable* t = cmd->Handles();
  if (!t) e->Set(MsgDiff::MergeFailed);
  return t;
}

}  // namespace

void DmEncodeRevRecord(const StrPtr& table, const DbRecord& rev, StrBuf* out) {
  DbJournalFmt::AppendRecord(out, JOP_PUT, table, rev);
}

bool DmDecodeRevRecord(const StrPtr& text, DbRecord* rev, Error* e) {
  DbStringSource src(text);
  DbJournalReader reader(&src);
  DbJournalEntry entry;
  bool ok = reader.Next(&entry, e) && (entry.op == JOP_PUT || entry.op == JOP_REPLACE ||
                                       entry.op == JOP_VERIFY);
  if (ok)
    for (const DbFieldRef* f : kRevFields)
      if (entry.record.Desc()->Find(f->Name()) < 0) ok = false;
  if (ok) {
    // Exactly one record: nothing but white space may follow.
    DbJournalEntry more;
    if (reader.Next(&more, e) || e->Test()) ok = false;
  }
  if (!ok) {
    e->Set(MsgDm::BadRevRecord);
    return false;
  }
  rev->Reset(entry.record.Desc());
  rev->CopyFrom(entry.record);
  return true;
}

void DmMergeArchives::CopyRevision(const StrPtr& depotRec, StrBuf* out, Error* e) {
  DbRecord rev;
  if (!DmDecodeRevRecord(depotRec, &rev, e)) return;
  const StrPtr& lbrFile = rev.Str(REafile);
  const StrPtr& lbrRev = rev.Str(REarev);
  int kind = LbrKindOf(rev.Int(REatype));
  FileType type = (FileType)rev.Int(REtype);
  // Checked as paths, not as text: every directory on the way and the
  // archive file itself are real (no symbolic link), below the root.
  // An absolute archive (allowed by the administrator) is where the
  // depot's Map puts it; every other is below the root.
  bool absolute = lbrFile.Length() && lbrFile.Text()[0] == '/';
  StrBuf stored = StoredName(kind, lbrFile, lbrRev);
  if (!(absolute ? DmIsSafeArchivePath(lbrFile) : PlainPathComponents(lbrFile)) ||
      !IsArchiveRev(lbrRev) ||
      (!absolute && !PathStaysBelow(lbrFile, &stored))) {
    e->Set(MsgDm::ArchiveNotAllowed) << lbrFile << lbrRev;
    return;
  }
  std::unique_ptr<Lbr> lbr = CreateLbr(kind, lbrFile, lbrRev, e);
  if (!lbr) return;
  // Contracted keywords: the texts compare as they were stored.
  lbr = LbrWithKeywords(std::move(lbr), type, true, LbrKeywords(type));

  lbr->Open(false, e);
  if (!e->Test()) {
    char buf[kFileBlock];
    int n;
    while (!e->Test() && (n = lbr->Read(buf, sizeof buf, e)) > 0) out->Append(buf, n);
    Error closeError;
    lbr->Close(&closeError);
    if (!e->Test() && closeError.Test()) e->Merge(closeError);
  }
  if (e->Test()) e->Set(MsgLbr::CheckoutFailed) << lbrFile;
}

void DmMergeArchives::ContractLikeRevision(const StrPtr& depotRec, StrBuf* yours, Error* e) {
  DbRecord rev;
  if (!DmDecodeRevRecord(depotRec, &rev, e)) return;
  FileType type = (FileType)rev.Int(REtype);
  if (!(type & FT_KEYWORD_MASK)) return;
  LbrKeywords contracting(type);
  KeywordFilter filter(&contracting);
  StrBuf out;
  filter.Feed(yours->Text(), yours->Length(), &out);
  filter.Finish(&out);
  yours->Set(out);
}

void DmLbrOpenMerge(DmCommand* cmd, Error* e) {
  HandleTable* handles = TableOf(cmd, e);
  if (!handles) return;
  Rpc* rpc = cmd->GetRpc();
  // A new upload under a handle still holding an older one replaces it:
  // otherwise the older one, found first by name, would take the writes.
  if (const StrPtr* handle = rpc->GetVar("handle"))
    delete LiveUpload(handles, *handle);
  DmMergeArchives archives;
  LbrOpenMerge(rpc, handles, &archives, e);
  if (e->Test()) {
    e->Set(MsgDiff::MergeFailed);
    return;
  }
  cmd->AwaitCallBack();
}

void DmLbrWriteFile(DmCommand* cmd, Error* e) {
  if (DmSubmitWriteFile(cmd, e)) return;
  HandleTable* handles = TableOf(cmd, e);
  if (!handles) return;
  // An upload counts against the same limit as one message: past it the
  // upload and its temporary file go.
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* handle = rpc->GetVar("handle");
  const StrPtr* data = rpc->GetVar("data");
  MergeUpload* up = handle ? LiveUpload(handles, *handle) : nullptr;
  if (up && data && up->Bytes() + data->Length() > (long long)rpc->MaxMessage()) {
    delete up;
    e->Set(MsgDm::UploadTooBig) << *handle << (long long)rpc->MaxMessage();
    e->Set(MsgDiff::MergeFailed);
    return;
  }
  LbrWriteFile(cmd->GetRpc(), handles, e);
  if (e->Test()) {
    e->Set(MsgDiff::MergeFailed);
    return;
  }
  cmd->AwaitCallBack();
}

void DmLbrForsakeFile(DmCommand* cmd, Error* e) {
  if (DmSubmitForsakeFile(cmd, e)) return;
  HandleTable* handles = TableOf(cmd, e);
  if (!handles) return;
  LbrForsakeFile(cmd->GetRpc(), handles, e);
  if (e->Test()) e->Set(MsgDiff::MergeFailed);
}

void DmLbrMergeFile3(DmCommand* cmd, Error* e) {
  HandleTable* handles = TableOf(cmd, e);
  if (!handles) return;
  // A resolve's merge must name the revisions that resolve sent.
  bool resolving = DmResolveOwnsMerge(cmd, e);
  if (e->Test()) return;
  Rpc* rpc = cmd->GetRpc();
  StrBuf handle;
  if (const StrPtr* h = rpc->GetVar("handle")) handle.Set(*h);
  bool confirm = rpc->GetVar("mergeConfirm") != nullptr;
  // Copies: the message's variables do not survive calling the client.
  StrBuf records[2];
  const char* const recordVars[2] = {"baseDepotRec", "depotRec"};
  for (int i = 0; i < 2; i++)
    if (const StrPtr* v = rpc->GetVar(recordVars[i])) records[i].Set(*v);

  DmMergeArchives archives;
  RpcMergeClient client(rpc);
  LbrMergeFile3(rpc, handles, &archives, &client, e);

  // Merged or not, the upload is finished with: its temporary file goes.
  if (handle.Length()) delete LiveUpload(handles, handle);
  if (e->Test()) {
    // A resolve goes on with its next file.
    if (resolving) DmResolveMergeFailed(cmd, e);
    return;
  }

  // Base and theirs went to the client (the records decoded during the
  // merge, so they decode again here).
  for (const StrBuf& text : records) {
    DbRecord rev;
    Error ignored;
    if (DmDecodeRevRecord(text, &rev, &ignored))
      cmd->Audit(kAuditMerge, rev.Str(REdfile), (int)rev.Int(RErev));
  }
  if (confirm) cmd->AwaitCallBack();
}
