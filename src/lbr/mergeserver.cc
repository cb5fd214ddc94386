/*
 * Server side of a three-way merge. LbrOpenMerge makes an upload through MergeArchives and
 * installs it in the connection's handle table, and LbrWriteFile appends message data to it.
 * LbrMergeFile3 closes the upload, reads base and theirs through MergeArchives, loads all three
 * texts into a Merge, and streams the result to the client through MergeClient calls.
 * MergeTempUpload keeps bytes in a StrBuf until they would pass kInMemory, then moves them to a
 * delete-on-close temporary file. Uploads are found by the message's "handle" and must be
 * MergeUpload objects.
 */
#include "lbr/mergeserver.h"

#include "diff/diffflags.h"
#include "diff/merge.h"
#include "diff/msgdiff.h"

namespace {

// Size of each chunk read from Merge and sent as the "data" of one client-WriteMerge.
constexpr int kMergeBlock = 4096;

// Request variables that are copied to client-OpenMerge3 when the request has them.
const char* const kPassedThrough[] = {"path",    "type",      "baseName", "theirName", "yourName",
                                      "showAll", "diffFlags", "mergeHow"};

// The upload installed under the message's "handle".
MergeUpload* FindUpload(StrDict* in, HandleTable* handles, Error* e) {
  const StrPtr* handle = in->GetVar("handle", e);
  if (!handle) return nullptr;
  LastChance* lc = handles->Get(*handle, e);
  if (!lc) return nullptr;
  // A handle that holds some other LastChance object is reported as no upload, and nullptr is
  // returned.
  MergeUpload* up = dynamic_cast<MergeUpload*>(lc);
  if (!up) e->Set(MsgDiff::MergeNoUpload) << *handle;
  return up;
}

// A delete-on-close temporary file in the temporary directory, holding
// one of the merge's inputs.
std::unique_ptr<FileSys> TempInput() {
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->MakeTempInTempDir();
  f->SetDeleteOnClose();
  return f;
}

}  // namespace

void MergeTempUpload::Open(Error*) { open_ = true; }

void MergeTempUpload::Write(const StrPtr& data, Error* e) {
  if (!open_ || closed_) {
    e->Set(MsgDiff::MergeNoUpload) << "";
    return;
  }
  // The test is on the total after this write. With 1048576 bytes already held, even one more byte
  // moves everything to the file, and a single write larger than kInMemory goes straight there.
  if (!file_ && held_.Length() + (long long)data.Length() > kInMemory) {
    // Too big to hold: what came so far goes to a file, and the rest after it.
    file_ = TempInput();
    file_->SetPerms(FPM_RW);
    file_->Open(FOM_WRITE, e);
    if (!e->Test() && held_.Length()) file_->Write(held_.Text(), held_.Length(), e);
    // held_ is cleared even when the copy fails, so after a failure the bytes received so far are
    // gone.
    held_.Clear();
    if (e->Test()) {
      SetFailed();
      return;
    }
  }
  if (file_)
    file_->Write(data.Text(), data.Length(), e);
  else
    held_.Append(data.Text(), data.Length());
  // bytes_ counts only writes that succeeded.
  if (e->Test()) SetFailed();
  else bytes_ += data.Length();
}

void MergeTempUpload::Close(Error* e) {
  // Closing twice, or before Open, does nothing.
  if (!open_ || closed_) return;
  closed_ = true;
  // Close only flushes: the file stays until this object goes.
  if (file_) file_->Close(e);
  if (e->Test()) SetFailed();
}

void MergeTempUpload::ReadAll(StrBuf* out, Error* e) {
  // Allowed only after Close; reading an upload that is still open is an error.
  if (!open_ || !closed_) {
    e->Set(MsgDiff::MergeNoUpload) << "";
    return;
  }
  if (!file_) {
    out->Append(held_.Text(), held_.Length());
    return;
  }
  file_->Open(FOM_READ, e);
  if (e->Test()) return;
  file_->ReadFile(out, e);
  // The bytes are already in *out, so an error from this Close is dropped.
  Error ignored;
  file_->Close(&ignored);
}

// By default yours is left unchanged.
void MergeArchives::ContractLikeRevision(const StrPtr&, StrBuf*, Error*) {}

// Ownership passes to the caller through release; on error the unique_ptr deletes the upload and
// nullptr is returned.
MergeUpload* MergeArchives::OpenUpload(const StrPtr&, bool asBinary, Error* e) {
  auto up = std::make_unique<MergeTempUpload>();
  up->SetBinary(asBinary);
  up->Open(e);
  if (e->Test()) return nullptr;
  return up.release();
}

void LbrOpenMerge(StrDict* in, HandleTable* handles, MergeArchives* archives, Error* e) {
  const StrPtr* depotRec = in->GetVar("depotRec", e);
  const StrPtr* handle = in->GetVar("handle", e);
  if (!depotRec || !handle) return;
  // The presence of "asBinary", whatever its value, selects binary.
  bool asBinary = in->GetVar("asBinary") != nullptr;
  MergeUpload* up = archives->OpenUpload(*depotRec, asBinary, e);
  // The upload is deleted even when an error came with a non-null upload.
  if (e->Test() || !up) {
    delete up;
    return;
  }
  handles->Install(*handle, up, e);
  if (e->Test()) delete up;  // not installed: still ours
}

void LbrWriteFile(StrDict* in, HandleTable* handles, Error* e) {
  MergeUpload* up = FindUpload(in, handles, e);
  if (!up) return;
  const StrPtr* data = in->GetVar("data", e);
  if (!data) return;
  // A closed upload takes no more data; lbr-MergeFile3 leaves it in that state.
  if (up->IsClosed()) {
    e->Set(MsgDiff::MergeNoUpload) << *in->GetVar("handle");
    return;
  }
  up->Write(*data, e);
}

void LbrForsakeFile(StrDict* in, HandleTable* handles, Error* e) {
  MergeUpload* up = FindUpload(in, handles, e);
  if (!up) return;
  // Emptying the slot discards the upload and its temporary file.
  delete up;
}

void LbrMergeFile3(StrDict* in, HandleTable* handles, MergeArchives* archives,
                   MergeClient* client, Error* e) {
  const StrPtr* baseRec = in->GetVar("baseDepotRec", e);
  const StrPtr* theirRec = in->GetVar("depotRec", e);
  // FindUpload is skipped once a variable is missing, so its error is not added. Any missing piece
  // ends with MergeFailed after the cause.
  MergeUpload* up = e->Test() ? nullptr : FindUpload(in, handles, e);
  if (!baseRec || !theirRec || !up) {
    e->Set(MsgDiff::MergeFailed);
    return;
  }
  // Copies: the message's buffer may be reused while the client is called.
  StrBufDict vars;
  for (const char* name : {"handle", "baseDepotRec", "depotRec", "diffFlags", "mergeConfirm",
                           "mergeDecline"})
    if (const StrPtr* v = in->GetVar(name)) vars.SetVar(name, *v);
  for (const char* name : kPassedThrough)
    if (const StrPtr* v = in->GetVar(name)) vars.SetVar(name, *v);

  // The three inputs, in memory (the merge holds them whole anyway).
  up->Close(e);
  StrBuf texts[3];
  // texts[0] is base and texts[1] is theirs; texts[2] is yours, brought into the form theirs is
  // read in.
  if (!e->Test()) archives->CopyRevision(*vars.GetVar("baseDepotRec"), &texts[0], e);
  if (!e->Test()) archives->CopyRevision(*vars.GetVar("depotRec"), &texts[1], e);
  if (!e->Test()) up->ReadAll(&texts[2], e);
  if (!e->Test()) archives->ContractLikeRevision(*vars.GetVar("depotRec"), &texts[2], e);
  // A missing diffFlags is parsed as empty flags.
  const StrPtr* flagText = vars.GetVar("diffFlags");
  Merge merge;
  if (!e->Test())
    merge.LoadTexts(texts[0], texts[1], texts[2], ParseDiffFlags(flagText ? *flagText : StrRef("")),
                    0);
  if (e->Test()) {
    e->Set(MsgDiff::MergeFailed);
    return;
  }

  client->SetVar("handle", *vars.GetVar("handle"));
  for (const char* name : kPassedThrough)
    if (const StrPtr* v = vars.GetVar(name)) client->SetVar(name, *v);
  client->Invoke("client-OpenMerge3", e);
  char buf[kMergeBlock];
  int len, tag;
  // Merge::Read returns each piece's tag, and 0 at the end. Each piece of at most kMergeBlock
  // bytes is sent with its tag in decimal as "bits", so tag 3 goes out as "3".
  while (!e->Test() && (tag = merge.Read(buf, sizeof buf, &len)) != 0) {
    StrBuf bits;
    bits << tag;
    client->SetVar("bits", bits);
    client->SetVar("data", StrRef(buf, len));
    client->Invoke("client-WriteMerge", e);
  }
  if (!e->Test()) {
    // handle is set again for the closing call, along with only those confirm and decline
    // variables the request sent.
    client->SetVar("handle", *vars.GetVar("handle"));
    for (const char* name : {"mergeConfirm", "mergeDecline"})
      if (const StrPtr* v = vars.GetVar(name)) client->SetVar(name, *v);
    client->Invoke("client-CloseMerge", e);
  }
  // A failure while talking to the client also ends with MergeFailed after its cause.
  if (e->Test()) e->Set(MsgDiff::MergeFailed);
}
