// resolve [-af -am -as -at -ay -f -n -o -t -v -d flags] [files...]: merge
// the changes integrate scheduled into opened files, and record how.
//
// Files to resolve: the caller's opened files within the arguments that
// have pending integrations (db.resolve rows with RSres 0; with -f also
// those already resolved by a content resolve).  One row is one resolve:
// source RSffile revisions (RSsfrev, RSefrev] ("theirs") into the
// workspace file ("yours"), with base RSbfile#RSbrev.
//
// In the modes that never ask the user (-am -af -as -at -ay) up to
// kWindow rows are out at once: the requests of the next rows go while
// the client is still answering the earlier ones, so a resolve of many
// files does not wait a round trip per file.  Rows of one target are
// still worked in order, a row not sent before the one before it is
// answered, so that a target with several rows merges each into the
// result of the one before.  The interactive mode has one row out at a
// time (the user answers each in turn):
//
//   -ay      nothing to transfer: the row is recorded "ignored" at once
//   -at      theirs is written into the workspace (client-OpenFile,
//            client-WriteFile, client-CloseFile), which confirms through
//            dm-ResolvedFile; the digest is that of the bytes sent
//   others   client-SendFile uploads yours (lbr-OpenMerge, lbr-WriteFile)
//            and calls lbr-MergeFile3 with the base and theirs revision
//            records; the server streams the merge (client-OpenMerge3,
//            client-WriteMerge, client-CloseMerge) and the client decides
//            by "mergeHow" (none = ask the user, auto, force, safe), writes
//            the result and answers dm-ResolvedFile ("mergeHow" theirs,
//            yours, merged or edit, and the result's "digest") or
//            dm-ResolvedFailed (skipped)
//   none, on a row the merging modes cannot merge (no base, or not text
//            without -t) and that is no symbolic link on either side:
//            theirs is streamed as a two-way merge (client-OpenMerge2,
//            client-WriteMerge, client-CloseMerge) and the user takes
//            theirs or yours or skips: dm-ResolvedFile ("mergeHow" theirs
//            or yours; the digest of theirs is that of the bytes sent,
//            whatever the client says) or dm-ResolvedFailed.  The merging
//            modes skip such a row.
//
// dm-ResolvedFile records the row's how ("copy from", "ignored",
// "merge from", "edit from") in db.resolve and db.integ, and the result's
// digest in the target's db.working row: WOdigest, and WOtampered 1 when
// the history will claim the content is theirs or a clean merge ("copy
// from", "merge from"), so that submit refuses the file if it was changed
// after the resolve.  Accepting yours clears the check.
//
// Results are reported as they come back and written in batches, each in
// one transaction: a batch is written once its oldest result has waited
// kBatchMillis or it holds kBatchRows results, before the command waits
// on the user (the interactive mode), and however the command ends
// (finished, failed, client gone).  A row or opened file that went
// meanwhile (a revert from another connection) is reported skipped when
// its result comes back, and left alone if it goes while its result waits
// in the batch.
//
// The state stays on the server under the handle "resolve"; each request
// names its row as "resolve/N", and a call-back is taken only for a row
// whose request is out, with the answers that row's mode allows, and at
// most once.  An answer may arrive while the server is still sending
// (the connection runs the peer's messages while it waits for room to
// send): it is taken then, and the rows are sent on by the call that was
// sending.  The
// revision records a merge names must be the ones sent for that row, so a
// client cannot have another archive or revision merged under a resolve.
#include <string.h>

#include <memory>

#include "diff/merge.h"
#include "dm/dmrow.h"
#include "dm/dmtext.h"
#include "dm/files/dmarchive.h"
#include "dm/files/dmintegrecord.h"
#include "dm/files/dmopened.h"
#include "dm/files/dmworkmap.h"
#include "dm/files/lbr_merge.h"
#include "dm/files/msgopen.h"
#include "dm/files/msgresolve.h"
#include "dm/files/resolvecmds.h"
#include "dm/msgdm.h"
#include "lbr/lbrkeyed.h"
#include "rpc/rpc.h"
#include "support/lastchance.h"
#include "support/md5.h"
#include "sys/serverproc.h"

namespace {

const char kResolveHandle[] = "resolve";

// The audit log's action code of a revision read for a resolve.
constexpr int kAuditResolve = 11;

// Results written together (see the top of this file).
constexpr size_t kBatchRows = 1000;
constexpr long long kBatchMillis = 1000;

// The most rows out at once in the modes that never ask the user.
constexpr size_t kWindow = 16;

// Clients below this protocol level know neither -v nor -as.
constexpr int kMergeFlagsLevel = 10;

// The resolve modes and their "mergeHow" names.
enum Mode { kAsk, kAuto, kForce, kSafe, kTheirs, kYours };
const char* const kModeNames[] = {"none", "auto", "force", "safe", "theirs", "yours"};

// The client's answers ("mergeHow" of dm-ResolvedFile) and what each
// records; -1 for an answer the mode does not allow.
int HowOfAnswer(int mode, const StrPtr& answer) {
  struct Answer {
    const char* name;
    int how;
    unsigned modes;  // bit per Mode
  };
  static const Answer kAnswers[] = {
      {"theirs", DM_HOW_COPY_FROM, 1u << kAsk | 1u << kAuto | 1u << kForce | 1u << kSafe | 1u << kTheirs},
      {"yours", DM_HOW_IGNORED, 1u << kAsk | 1u << kAuto | 1u << kForce | 1u << kSafe | 1u << kYours},
      {"merged", DM_HOW_MERGE_FROM, 1u << kAsk | 1u << kAuto | 1u << kForce},
      {"edit", DM_HOW_EDIT_FROM, 1u << kAsk | 1u << kForce},
  };
  for (const Answer& a : kAnswers)
    if (answer == a.name) return (a.modes >> mode) & 1 ? a.how : -1;
  return -1;
}

StrBuf RevText(int rev) {
  StrBuf s("#");
  s.AppendInt(rev);
  return s;
}

bool IsTextType(FileType t) {
  int kind = (int)(t & FT_KIND_MASK);
  return kind == FT_KIND_TEXT || kind == FT_KIND_UNICODE;
}

// One pending integration of one target.
struct Item {
  StrBuf clientFile, depotFile, localPath;
  StrBuf fromFile;
  int startFromRev = 0, endFromRev = 0;
  StrBuf baseFile;
  int baseRev = 0;
  FileType yourType = 0;
  DbRecord theirs, base;  // db.rev rows
  bool hasTheirs = false, hasBase = false;
  StrBuf theirsRec, baseRec;  // the records a merge of this row names
  StrBuf sentDigest;          // -at, two-way: the digest of theirs as sent
  bool direct = false;        // -at: theirs written directly
  bool twoWay = false;        // theirs sent for a two-way choice
};

// A result that waits for its batch to be written.
struct Result {
  size_t item;
  int how;
  bool hasDigest;
  unsigned char digest[16];
};

class ResolveState : public LastChance {
 public:
  ~ResolveState() override {
    Error e;
    Flush(&e);
  }
  // Writes every waiting result, in the order they came back, in one
  // transaction.
  void Flush(Error* e);
  // Queues a result; writes the batch when it is due.
  void Add(const Result& r, Error* e) {
    if (batch.empty()) batchStart = SysNowMillis();
    batch.push_back(r);
    if (batch.size() >= kBatchRows || SysNowMillis() - batchStart >= kBatchMillis) Flush(e);
  }

  // Rows out at once: one when the user answers each.
  size_t Window() const { return mode == kAsk ? 1 : kWindow; }

  std::vector<Item> items;
  std::vector<Result> batch;
  long long batchStart = 0;
  size_t next = 0;           // the next row to send
  std::vector<size_t> out;   // rows whose request is out (at most Window())
  bool sending = false;      // Continue is running (an answer may come meanwhile)
  bool failed = false;       // the command failed: nothing more is sent
  int mode = kAsk;
  bool showBase = false, textMerge = false, showAll = false;
  StrBuf diffFlags;
  StrBuf clientRoot;
  int lineEnd = 0;
  DmArchives archives;
};

ResolveState* StateOf(DmCommand* cmd) {
  HandleTable* h = cmd->Handles();
  if (!h) return nullptr;
  Error none;
  return dynamic_cast<ResolveState*>(h->Get(StrRef(kResolveHandle), &none));
}

StrBuf ItemHandle(size_t i) {
  StrBuf h(kResolveHandle);
  h << "/" << (long long)i;
  return h;
}

// The row a "resolve/N" handle names when its request is out; -1 for
// any other handle.
long long OutRow(ResolveState* st, const StrPtr* handle) {
  if (!st || !handle) return -1;
  for (size_t i : st->out)
    if (*handle == ItemHandle(i)) return (long long)i;
  return -1;
}

// The row's request is answered: it is out no more.
void Answered(ResolveState* st, size_t i) {
  for (size_t k = 0; k < st->out.size(); k++)
    if (st->out[k] == i) {
      st->out.erase(st->out.begin() + (long)k);
      return;
    }
}

// Whether a row of the target `clientFile` is out.
bool TargetOut(const ResolveState& st, const StrPtr& clientFile) {
  for (size_t i : st.out)
    if (st.items[i].clientFile == clientFile) return true;
  return false;
}

// Whether the merging modes can merge the row: a base, and text on every
// side unless -t.
bool Mergeable(const ResolveState& st, const Item& it) {
  if (!it.hasBase || !it.hasTheirs) return false;
  if (st.textMerge) return true;
  return IsTextType(it.yourType) && IsTextType((FileType)it.theirs.Int(REtype)) &&
         IsTextType((FileType)it.base.Int(REtype));
}

// Whether the interactive mode offers the row as a two-way choice: the
// merging modes cannot merge it, theirs is there, and neither side is a
// symbolic link (whose content is no file to write).
bool TwoWay(const ResolveState& st, const Item& it) {
  auto link = [](FileType t) { return (int)(t & FT_KIND_MASK) == FT_KIND_SYMLINK; };
  return st.mode == kAsk && it.hasTheirs && !Mergeable(st, it) && !link(it.yourType) &&
         !link((FileType)it.theirs.Int(REtype));
}

void ReportMerging(DmCommand* cmd, const ResolveState& st, const Item& it, bool preview) {
  StrBuf fromRev = DmIntegRevRange(it.startFromRev, it.endFromRev);
  Error m;
  bool nonText = it.hasBase && it.hasTheirs && !st.textMerge && !Mergeable(st, it);
  if (nonText) {
    StrBuf baseType, headType;
    FileTypeFormat((FileType)it.base.Int(REtype), &baseType);
    FileTypeFormat((FileType)it.theirs.Int(REtype), &headType);
    m.Set(MsgResolve::MergingTypes) << it.localPath << baseType << headType << it.fromFile
                                    << fromRev;
  } else if (it.hasBase && (!preview || st.showBase)) {
    m.Set(MsgResolve::MergingBase) << it.localPath << it.fromFile << fromRev << it.baseFile
                                   << RevText(it.baseRev);
  } else {
    m.Set(MsgResolve::Merging) << it.localPath << it.fromFile << fromRev;
  }
  cmd->Send(&m);
}

void ReportSkipped(DmCommand* cmd, const Item& it) {
  Error m;
  m.Set(MsgResolve::Skipped) << it.clientFile;
  cmd->Send(&m);
}

// Applies one result to the tables (write-locked, inside a transaction):
// how in db.resolve and db.integ, the digest and the tamper check in
// db.working.  Nothing when the row or the opened file went meanwhile.
void Apply(DbTable* integT, DbTable* resolveT, DbTable* workT, const Item& it, const Result& res,
           Error* e) {
  DbRecord w(&workT->Desc());
  w.SetStr(WOcfile, it.clientFile);
  if (workT->Get(&w, e) != 1 || e->Test()) return;
  if (!DmIntegMarkResolved(resolveT, integT, it.clientFile, it.fromFile, it.startFromRev, res.how, e))
    return;
  if (it.fromFile.Compare(it.depotFile) == 0) {
    // The file's own later revisions (scheduled by sync): no history will
    // claim this content, so it may still be edited; a check that an
    // earlier resolve set follows the content it has now.  An earlier
    // integration taken as a copy of its source is a copy no more once
    // other changes came in: it is recorded as merged.  Taking the later
    // revision whole (theirs) drops what earlier integrations brought in:
    // they are to be resolved again.
    if (res.how == DM_HOW_IGNORED) return;
    std::vector<DbRecord> rows;
    DmIntegPendingOf(resolveT, it.clientFile, &rows, e);
    for (const DbRecord& r : rows) {
      if (e->Test() || !r.Int(RSres) || r.Str(RSffile).Compare(it.depotFile) == 0) continue;
      if (res.how == DM_HOW_COPY_FROM)
        DmIntegSetState(resolveT, integT, it.clientFile, r.Str(RSffile), (int)r.Int(RSsfrev),
                        DM_HOW_MERGE_FROM, false, e);
      else if (r.Int(RShow) == DM_HOW_COPY_FROM)
        DmIntegMarkResolved(resolveT, integT, it.clientFile, r.Str(RSffile), (int)r.Int(RSsfrev),
                            DM_HOW_MERGE_FROM, e);
    }
    if (!e->Test() && res.hasDigest && w.Int(WOtampered)) {
      w.SetOctets(WOdigest, res.digest);
      workT->Put(w, e);
    }
    return;
  }
  if (res.hasDigest) {
    w.SetOctets(WOdigest, res.digest);
    w.SetInt(WOtampered, res.how == DM_HOW_COPY_FROM || res.how == DM_HOW_MERGE_FROM ? 1 : 0);
    workT->Put(w, e);
  } else if (res.how == DM_HOW_IGNORED && w.Int(WOtampered)) {
    w.SetInt(WOtampered, 0);
    workT->Put(w, e);
  }
}

void ResolveState::Flush(Error* e) {
  if (batch.empty()) return;
  std::vector<Result> todo;
  todo.swap(batch);
  DbEnv* env = DbProcessEnv();
  DbLockSet ls(env);
  DbTable* integT = ls.Request("db.integ", DB_WRITE, e);
  DbTable* resolveT = ls.Request("db.resolve", DB_WRITE, e);
  DbTable* workT = ls.Request("db.working", DB_WRITE, e);
  if (e->Test() || !ls.Acquire(e)) return;
  env->BeginXact();
  for (const Result& r : todo) {
    Apply(integT, resolveT, workT, items[r.item], r, e);
    if (e->Test()) break;
  }
  env->FinishXact(e);
}

// Takes the row's result: checks that the row and the opened file are
// still there (else reports it skipped), reports how it was resolved and
// queues it for writing.
void Record(DmCommand* cmd, ResolveState* st, size_t index, int how, const StrPtr* digest,
            Error* e) {
  const Item& it = st->items[index];
  Result res{index, how, digest != nullptr, {0}};
  if (digest && !Md5FromHex(*digest, res.digest)) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  {
    DbEnv* env = DbProcessEnv();
    DbLockSet ls(env);
    DbTable* resolveT = ls.Request("db.resolve", DB_READ, e);
    DbTable* workT = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    DbRecord r(&resolveT->Desc());
    r.SetStr(RStfile, it.clientFile);
    r.SetStr(RSffile, it.fromFile);
    r.SetInt(RSsfrev, it.startFromRev);
    DbRecord w(&workT->Desc());
    w.SetStr(WOcfile, it.clientFile);
    if (resolveT->Get(&r, e) != 1 || workT->Get(&w, e) != 1) {
      if (!e->Test()) ReportSkipped(cmd, it);
      return;
    }
  }
  Error m;
  m.Set(MsgResolve::ResolvedHow) << it.clientFile << DmIntegHowName(how) << it.fromFile;
  cmd->Send(&m);
  st->Add(res, e);
}

// The row's theirs opened for reading; null (with the reason sent) when
// it cannot be read.
std::unique_ptr<Lbr> OpenTheirs(DmCommand* cmd, ResolveState* st, const Item& it) {
  Error e;
  std::unique_ptr<Lbr> lbr = st->archives.ForReading(it.theirs, StrRef(""), &e);
  if (lbr) lbr->Open(false, &e);
  if (!lbr || e.Test()) {
    cmd->Send(&e);
    return nullptr;
  }
  return lbr;
}

// Streams theirs to the client in `func` calls under `handle` (with "bits"
// when given), and closes it; the hexadecimal digest of what was sent.
StrBuf StreamTheirs(Rpc* rpc, Lbr* lbr, const StrBuf& handle, const char* func, const StrBuf* bits,
                    Error* e) {
  Md5 md5;
  char buf[kFileBlock];
  int n;
  while ((n = lbr->Read(buf, sizeof buf, e)) > 0) {
    md5.Update(buf, (size_t)n);
    rpc->SetVar("handle", handle);
    if (bits) rpc->SetVar("bits", *bits);
    rpc->SetVar("data", StrRef(buf, n));
    rpc->InvokeDuplexRev(func);
  }
  Error ce;
  lbr->Close(&ce);
  return md5.Hex();
}

// -at: theirs into the workspace file, confirmed by dm-ResolvedFile.
// False (with the reason sent) when the revision cannot be read.
bool SendTheirs(DmCommand* cmd, ResolveState* st, size_t index) {
  Item& it = st->items[index];
  Error e;
  std::unique_ptr<Lbr> lbr = OpenTheirs(cmd, st, it);
  if (!lbr) return false;
  FileType type = (FileType)it.theirs.Int(REtype);
  Rpc* rpc = cmd->GetRpc();
  StrBuf code;
  FileTypeClientCode(type, st->lineEnd, false, &code);
  StrBuf handle = ItemHandle(index);
  rpc->SetVar("clientRoot", st->clientRoot);
  rpc->SetVar("path", it.localPath);
  rpc->SetVar("perms", "rw");
  rpc->SetVar("type", code);
  rpc->SetVar("handle", handle);
  rpc->SetVar("mergeHow", "theirs");
  it.direct = true;
  rpc->SetVar("confirm", "dm-ResolvedFile");
  rpc->SetVar("decline", "dm-ResolvedFailed");
  rpc->InvokeDuplexRev("client-OpenFile");
  it.sentDigest = StreamTheirs(rpc, lbr.get(), handle, "client-WriteFile", nullptr, &e);
  rpc->SetVar("handle", handle);
  // Without "commit" the client drops the file and declines.
  if (!e.Test()) rpc->SetVar("commit", "");
  rpc->Invoke("client-CloseFile");
  if (e.Test()) cmd->Send(&e);
  cmd->Audit(kAuditResolve, it.theirs.Str(REdfile), (int)it.theirs.Int(RErev));
  return true;
}

// The interactive mode on a row without a three-way merge: theirs is
// streamed to the client as a two-way merge, confirmed through
// dm-ResolvedFile (theirs or yours) or declined through dm-ResolvedFailed.
// False (with the reason sent) when the revision cannot be read; the
// client's merge is then never closed, so it cannot answer.
bool SendTwoWay(DmCommand* cmd, ResolveState* st, size_t index) {
  Item& it = st->items[index];
  Error e;
  std::unique_ptr<Lbr> lbr = OpenTheirs(cmd, st, it);
  if (!lbr) return false;
  Rpc* rpc = cmd->GetRpc();
  StrBuf type, theirType, theirName(it.fromFile), bits;
  // Client type codes: how kx reads yours and writes theirs.
  FileTypeClientCode(it.yourType, st->lineEnd, false, &type);
  FileTypeClientCode((FileType)it.theirs.Int(REtype), st->lineEnd, false, &theirType);
  theirName << RevText(it.endFromRev);
  bits << (int)MergeBitTheirs;
  StrBuf handle = ItemHandle(index);
  it.twoWay = true;
  rpc->SetVar("clientRoot", st->clientRoot);
  rpc->SetVar("path", it.localPath);
  rpc->SetVar("type", type);
  rpc->SetVar("theirType", theirType);
  rpc->SetVar("handle", handle);
  rpc->SetVar("theirName", theirName);
  rpc->SetVar("yourName", it.clientFile);
  rpc->SetVar("mergeHow", kModeNames[st->mode]);
  rpc->InvokeDuplexRev("client-OpenMerge2");
  StrBuf digest = StreamTheirs(rpc, lbr.get(), handle, "client-WriteMerge", &bits, &e);
  if (e.Test()) {
    cmd->Send(&e);
    return false;
  }
  it.sentDigest = digest;
  rpc->SetVar("handle", handle);
  rpc->SetVar("mergeConfirm", "dm-ResolvedFile");
  rpc->SetVar("mergeDecline", "dm-ResolvedFailed");
  rpc->Invoke("client-CloseMerge");
  cmd->Audit(kAuditResolve, it.theirs.Str(REdfile), (int)it.theirs.Int(RErev));
  return true;
}

// The wire form of a revision row for a merge: its archive file as a path
// under the server root.
bool MergeRecord(const DmArchives& archives, const DbRecord& rev, StrBuf* out, Error* e) {
  DbRecord r(rev);
  StrBuf lbrFile;
  if (!archives.ArchivePath(rev.Str(REafile), &lbrFile, e)) return false;
  r.SetStr(REafile, lbrFile);
  out->Clear();
  DmEncodeRevRecord(StrRef("db.rev"), r, out);
  return true;
}

// The merging modes: the client uploads yours and asks for the merge.
bool SendMerge(DmCommand* cmd, ResolveState* st, size_t index) {
  Item& it = st->items[index];
  Error e;
  if (!MergeRecord(st->archives, it.theirs, &it.theirsRec, &e) ||
      !MergeRecord(st->archives, it.base, &it.baseRec, &e)) {
    cmd->Send(&e);
    return false;
  }
  Rpc* rpc = cmd->GetRpc();
  // Yours is read, and the result written, as the workspace holds text.
  StrBuf type;
  FileTypeClientCode(it.yourType, st->lineEnd, false, &type);
  StrBuf theirName(it.fromFile), baseName(it.baseFile);
  theirName << RevText(it.endFromRev);
  baseName << RevText(it.baseRev);
  rpc->SetVar("clientRoot", st->clientRoot);
  rpc->SetVar("path", it.localPath);
  rpc->SetVar("type", type);
  rpc->SetVar("handle", ItemHandle(index));
  rpc->SetVar("depotRec", it.theirsRec);
  rpc->SetVar("baseDepotRec", it.baseRec);
  rpc->SetVar("baseName", baseName);
  rpc->SetVar("theirName", theirName);
  rpc->SetVar("yourName", it.clientFile);
  if (st->showAll) rpc->SetVar("showAll", "");
  if (st->diffFlags.Length()) rpc->SetVar("diffFlags", st->diffFlags);
  rpc->SetVar("mergeHow", kModeNames[st->mode]);
  rpc->SetVar("open", "lbr-OpenMerge");
  rpc->SetVar("write", "lbr-WriteFile");
  rpc->SetVar("confirm", "lbr-MergeFile3");
  rpc->SetVar("decline", "dm-ResolvedFailed");
  rpc->SetVar("mergeConfirm", "dm-ResolvedFile");
  rpc->SetVar("mergeDecline", "dm-ResolvedFailed");
  rpc->Invoke("client-SendFile");
  return true;
}

// Sends rows from st->next until kWindow rows are out (or a row waits
// for an earlier one of its target), and ends the resolve when no row is
// left and none is out.  Called again while it is sending (an answer
// taken meanwhile), it leaves the sending to the call already running.
void Continue(DmCommand* cmd, ResolveState* st, Error* e) {
  if (e->Test()) st->failed = true;
  if (st->sending) return;
  st->sending = true;
  while (!st->failed && st->next < st->items.size() && st->out.size() < st->Window()) {
    size_t i = st->next;
    Item& it = st->items[i];
    if (TargetOut(*st, it.clientFile)) break;
    st->next++;
    ReportMerging(cmd, *st, it, false);
    if (st->mode == kYours) {
      Record(cmd, st, i, DM_HOW_IGNORED, nullptr, e);
      if (e->Test()) st->failed = true;
      continue;
    }
    // Out before it is sent: the client may answer while the server is
    // still sending.
    st->out.push_back(i);
    bool sent = false;
    if (st->mode == kTheirs) sent = it.hasTheirs && SendTheirs(cmd, st, i);
    else if (Mergeable(*st, it)) sent = SendMerge(cmd, st, i);
    else if (TwoWay(*st, it)) sent = SendTwoWay(cmd, st, i);
    if (sent) {
      // The user may take any time to answer: what came back so far is
      // written first.
      if (st->mode == kAsk) st->Flush(e);
      if (e->Test()) st->failed = true;
      continue;
    }
    Answered(st, i);
    ReportSkipped(cmd, it);
  }
  st->sending = false;
  if (!st->failed && (st->next < st->items.size() || !st->out.empty())) {
    cmd->AwaitCallBack();
    return;
  }
  // Every row is done (or the command failed): what came back is written
  // and the state goes.
  if (e->Test() || st->failed) {
    Error fe;
    st->Flush(&fe);
  } else {
    st->Flush(e);
  }
  delete st;
}

// Reads the revision `rev` of `file` into *out; false when it has none.
bool ReadRev(DbTable* revT, const StrPtr& file, int rev, DbRecord* out, Error* e) {
  if (file.IsEmpty() || rev <= 0) return false;
  out->Reset(&revT->Desc());
  out->SetStr(REdfile, file);
  out->SetInt(RErev, rev);
  return revT->Get(out, e) == 1 && !DmActionIsDeleted((int)out->Int(REaction));
}

}  // namespace

void DmCmdResolve(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  auto st = std::make_unique<ResolveState>();
  if (const StrPtr* a = f.Get('a')) {
    static const char kLetters[] = "mfsty";
    static const int kModes[] = {kAuto, kForce, kSafe, kTheirs, kYours};
    if (a->Length() == 0) {
      st->mode = kAuto;
    } else {
      const char* p = a->Length() == 1 ? strchr(kLetters, (*a)[0]) : nullptr;
      if (!p) {
        e->Set(MsgResolve::BadMode) << *a;
        return;
      }
      st->mode = kModes[p - kLetters];
    }
  }
  const StrPtr* func = cmd->GetRpc()->GetVar("func");
  bool force = f.Has('f') || (func && *func == "user-reresolve");
  bool preview = f.Has('n');
  st->showBase = f.Has('o');
  st->textMerge = f.Has('t');
  st->showAll = f.Has('v');
  if (const StrPtr* d = f.Get('d')) st->diffFlags = *d;
  if (cmd->ClientProtocol() < kMergeFlagsLevel) {
    if (st->showAll) {
      e->Set(MsgResolve::NoVFlag);
      return;
    }
    if (st->mode == kSafe) {
      e->Set(MsgResolve::NoAsFlag);
      return;
    }
  }

  DmCaller& caller = cmd->Caller();
  DmWorkMap wm;
  wm.Load(env, caller, "read", e);
  if (e->Test()) return;
  st->clientRoot = wm.Client().root;
  st->lineEnd = wm.Client().LineEnd();
  st->archives.Load(env, e);
  if (e->Test()) return;

  {
    DbLockSet ls(env);
    DbTable* resolveT = ls.Request("db.resolve", DB_READ, e);
    DbTable* revT = ls.Request("db.rev", DB_READ, e);
    DbTable* workT = ls.Request("db.working", DB_READ, e);
    if (e->Test() || !ls.Acquire(e)) return;
    std::vector<DbRecord> mine;
    DmClientOpened(workT, wm.Client().name, &mine, e);
    if (e->Test()) return;
    // The argument maps; an argument that selects no row is reported.
    std::vector<DmArgMap> maps;
    std::vector<StrBuf> texts;
    if (!DmNarrowArgs(cmd, wm, &maps, e, true, &texts)) return;
    std::vector<bool> used(maps.size(), false);
    for (DbRecord& w : mine) {
      const StrPtr& cfile = w.Str(WOcfile);
      if (!wm.Permitted(w.Str(WOdfile))) continue;
      bool in = maps.empty();
      std::vector<size_t> hits;
      for (size_t k = 0; k < maps.size(); k++)
        if (maps[k].limit.Check(1, cfile)) {
          in = true;
          hits.push_back(k);
        }
      if (!in) continue;
      bool any = false;
      DmScanPrefix(resolveT, cfile,
                   [&](DbRecord& r) {
                     if (r.Str(RStfile).Compare(cfile) != 0) return false;
                     int how = (int)r.Int(RShow);
                     bool content = how == DM_HOW_MERGE_FROM || how == DM_HOW_COPY_FROM || how == DM_HOW_IGNORED ||
                                    how == DM_HOW_EDIT_FROM;
                     if (!content || (r.Int(RSres) != 0 && !force)) return true;
                     // Each resolve to do is a result row under MaxResults,
                     // counted before anything is resolved.
                     cmd->Caller().Check(DKA_RETURNED, (long long)st->items.size() + 1, e);
                     if (e->Test()) return false;
                     Item it;
                     it.clientFile = cfile;
                     it.depotFile = w.Str(WOdfile);
                     it.localPath = wm.LocalPath(cfile);
                     it.fromFile = r.Str(RSffile);
                     it.startFromRev = (int)r.Int(RSsfrev);
                     it.endFromRev = (int)r.Int(RSefrev);
                     it.baseFile = r.Str(RSbfile);
                     it.baseRev = (int)r.Int(RSbrev);
                     it.yourType = (FileType)w.Int(WOtype);
                     it.hasTheirs = ReadRev(revT, it.fromFile, it.endFromRev, &it.theirs, e);
                     it.hasBase = ReadRev(revT, it.baseFile, it.baseRev, &it.base, e);
                     st->items.push_back(std::move(it));
                     any = true;
                     return true;
                   },
                   e);
      if (e->Test()) return;
      if (any)
        for (size_t k : hits) used[k] = true;
    }
    for (size_t k = 0; k < maps.size(); k++)
      if (!used[k]) {
        Error m;
        m.Set(MsgResolve::NoResolve) << texts[k];
        cmd->Send(&m);
      }
    if (maps.empty() && st->items.empty()) {
      Error m;
      m.Set(MsgResolve::NoResolve);
      cmd->Send(&m);
    }
  }
  if (st->items.empty()) return;
  if (preview) {
    for (const Item& it : st->items) ReportMerging(cmd, *st, it, true);
    return;
  }
  HandleTable* handles = cmd->Handles();
  if (!handles) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  if (ResolveState* old = StateOf(cmd)) {
    // Not from under a resolve that is sending (a command run while it
    // waits for room to send).
    if (old->sending) {
      e->Set(MsgOpen::BadCallBack);
      return;
    }
    delete old;
  }
  handles->Install(StrRef(kResolveHandle), st.get(), e);
  if (e->Test()) return;
  Continue(cmd, st.release(), e);
}

void DmCmdResolvedFile(DmCommand* cmd, Error* e) {
  ResolveState* st = StateOf(cmd);
  Rpc* rpc = cmd->GetRpc();
  long long i = OutRow(st, rpc->GetVar("handle"));
  Item* it = i >= 0 ? &st->items[(size_t)i] : nullptr;
  const StrPtr* answer = rpc->GetVar("mergeHow");
  int how = it && answer ? HowOfAnswer(it->direct ? kTheirs : st->mode, *answer) : -1;
  // A two-way choice has no merge to take.
  if (it && it->twoWay && how != DM_HOW_COPY_FROM && how != DM_HOW_IGNORED) how = -1;
  // -at, two-way: the confirm of a file not yet sent whole is no answer.
  if (how < 0 || ((it->direct || it->twoWay) && it->sentDigest.IsEmpty())) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  StrBuf digest;
  if (how == DM_HOW_COPY_FROM && (it->direct || it->twoWay)) {
    digest = it->sentDigest;
  } else if (how != DM_HOW_IGNORED) {
    const StrPtr* d = rpc->GetVar("digest");
    if (!d) {
      e->Set(MsgOpen::BadCallBack);
      return;
    }
    digest = *d;
  }
  Answered(st, (size_t)i);
  Record(cmd, st, (size_t)i, how, how == DM_HOW_IGNORED ? nullptr : &digest, e);
  Continue(cmd, st, e);
}

void DmCmdResolvedFailed(DmCommand* cmd, Error* e) {
  ResolveState* st = StateOf(cmd);
  long long i = OutRow(st, cmd->GetRpc()->GetVar("handle"));
  if (i < 0) {
    e->Set(MsgOpen::BadCallBack);
    return;
  }
  Answered(st, (size_t)i);
  ReportSkipped(cmd, st->items[(size_t)i]);
  Continue(cmd, st, e);
}

bool DmResolveOwnsMerge(DmCommand* cmd, Error* e) {
  Rpc* rpc = cmd->GetRpc();
  const StrPtr* handle = rpc->GetVar("handle");
  StrRef prefix(kResolveHandle);
  if (!handle || handle->Length() <= prefix.Length() ||
      StrRef(handle->Text(), prefix.Length()) != prefix || (*handle)[prefix.Length()] != '/')
    return false;
  ResolveState* st = StateOf(cmd);
  long long i = OutRow(st, handle);
  Item* it = i >= 0 ? &st->items[(size_t)i] : nullptr;
  const StrPtr* theirs = rpc->GetVar("depotRec");
  const StrPtr* base = rpc->GetVar("baseDepotRec");
  if (!it || it->direct || it->twoWay || !theirs || !base || *theirs != it->theirsRec ||
      *base != it->baseRec)
    e->Set(MsgOpen::BadCallBack);
  return true;
}

void DmResolveMergeFailed(DmCommand* cmd, Error* e) {
  ResolveState* st = StateOf(cmd);
  long long i = OutRow(st, cmd->GetRpc()->GetVar("handle"));
  if (i < 0) return;
  // The merge of this row failed: reported, the row skipped, the others
  // go on.
  cmd->Send(e);
  e->Clear();
  Answered(st, (size_t)i);
  ReportSkipped(cmd, st->items[(size_t)i]);
  Continue(cmd, st, e);
}
