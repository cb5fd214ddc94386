/*
 * Lets this server read depots whose db.depot rows have type kDepotRemote and whose Map names a
 * depot path on another server. Load builds one DmRemoteDepot per such row; each translates paths
 * between its local root "//name/" and the remote root taken from the Map. Connection keeps one
 * DmRemoteConnection per depot name, failed ones included, for the life of the DmRemoteDepots.
 * ScanRevs and Change read the remote db.rev, db.change and db.desc through DmRemotePipe, which
 * follows pages from older remotes and counts rows against scan limits. Archive returns a
 * DmRemoteLbr that downloads one revision into a temporary file and reads it back.
 */
#include "dm/remote/dmremote.h"

#include <cstring>

#include "db/dbenv.h"
#include "dm/dmcommand.h"
#include "dm/dmrow.h"
#include "dm/remote/dmremoterow.h"
#include "dm/remote/msgremote.h"
#include "lbr/msglbr.h"
#include "support/plainpath.h"
#include "sys/filesys.h"

namespace {

// The db.depot type value of the rows Load keeps.
constexpr int kDepotRemote = 1;
// Open uses this cap when the recorded size is unknown or large, and a smaller cap otherwise.
constexpr long long kMaxFetch = 1LL << 30;  // bytes of one fetched revision
// Remotes at or below this level answer in pages, and their case folding must match this server's.
constexpr int kOldLevel = 7;                // answers in pages up to this level

// The catalogue's table of that name; null with "Table ... not known!" in e
// when the catalogue has none.
const DbTableSchema* Table(const char* name, Error* e) {
  const DbSchema& s = DbSchema::Get();
  int i = s.Find(StrRef(name), e);
  return i < 0 ? nullptr : &s.Table(i);
}

// Compares bytes exactly, with no case folding.
bool StartsWith(const StrPtr& s, const StrPtr& prefix) {
  return s.Length() >= prefix.Length() &&
         std::memcmp(s.Text(), prefix.Text(), (size_t)prefix.Length()) == 0;
}

// A plain relative depot path: components neither empty nor "." or "..",
// no wildcard, revision character or control character.
bool PlainRest(const StrPtr& rest) {
  const char* p = rest.Text();
  int n = rest.Length();
  // Rejects an empty path and anything over 1024 bytes. The loop then rejects control characters,
  // wildcards, revision markers, backslashes, "%%" and "...", and PlainPathComponents checks each
  // component.
  if (n == 0 || n > 1024) return false;
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (c < 0x20 || c == 0x7f || c == '*' || c == '@' || c == '#' || c == '\\') return false;
    if (c == '%' && i + 1 < n && p[i + 1] == '%') return false;
    if (c == '.' && i + 2 < n && p[i + 1] == '.' && p[i + 2] == '.') return false;
  }
  return PlainPathComponents(rest);
}

// Adds a message naming the depot after whatever e already holds, so failures end with the depot
// they concern.
void DbFailed(const StrPtr& depot, Error* e) { e->Set(MsgRemote::DbFailed) << depot; }

}  // namespace

// DmRemoteDepot

bool DmRemoteDepot::ToRemote(const StrPtr& local, StrBuf* remote) const {
  // Swaps one root for the other: with local root "//r/" and remote root "//x/", "//r/a/b" becomes
  // "//x/a/b". A depot that is not usable never translates.
  if (!usable || !StartsWith(local, localRoot)) return false;
  remote->Set(remoteRoot);
  remote->Append(local.Text() + localRoot.Length(), local.Length() - localRoot.Length());
  return true;
}

// Also requires the part after the root to be a plain relative path, so a remote answer cannot
// yield wildcards, "." or ".." components on this side.
bool DmRemoteDepot::ToLocal(const StrPtr& remote, StrBuf* local) const {
  if (!usable || !StartsWith(remote, remoteRoot)) return false;
  StrRef rest(remote.Text() + remoteRoot.Length(), remote.Length() - remoteRoot.Length());
  if (!PlainRest(rest)) return false;
  local->Set(localRoot);
  local->Append(rest);
  return true;
}

DmRemoteSelf DmRemoteSelfOf(DmCommand* cmd) {
  DmRemoteSelf s;
  s.serverAddress = cmd->ServerAddress();
  s.listenAddress = cmd->ListenAddress();
  s.unicode = cmd->UnicodeServer();
  return s;
}

// DmRemoteDepots

DmRemoteDepots::DmRemoteDepots() = default;
DmRemoteDepots::~DmRemoteDepots() = default;

void DmRemoteDepots::Load(DbEnv* env, const DmRemoteSelf& self, Error* e) {
  // Replaces any earlier list and keeps self_ for the Connection calls that follow. Only db.depot
  // is read-locked, and for the duration of the scan alone.
  self_ = self;
  depots_.clear();
  DbLockSet ls(env);
  DbTable* depot = ls.Request("db.depot", DB_READ, e);
  if (e->Test() || !ls.Acquire(e)) return;
  DmScan(depot, nullptr,
         [&](DmRow& row) {
           if (row.Int(DPtype) != kDepotRemote) return true;
           DmRemoteDepot d;
           d.name.Set(row.Str(DPname));
           d.address.Set(row.Str(DPextra));
           d.localRoot << "//" << d.name << "/";
           const StrPtr& map = row.Str(DPmap);
           // The Map names a depot path of the other server: "//x/.../...".
           if (map.Length() > 6 && map[0] == '/' && map[1] == '/' &&
               std::strcmp(map.Text() + map.Length() - 4, "/...") == 0) {
             d.remoteRoot.Set(map.Text(), map.Length() - 3);
             StrRef inner(d.remoteRoot.Text() + 2, d.remoteRoot.Length() - 3);
             d.usable = PlainRest(inner);
           }
           depots_.push_back(std::move(d));
           return true;
         },
         e);
}

// Every local root ends in "/", so "//ab/f" does not match the depot with root "//a/".
const DmRemoteDepot* DmRemoteDepots::DepotOf(const StrPtr& depotPath) const {
  for (const DmRemoteDepot& d : depots_)
    if (StartsWith(depotPath, d.localRoot)) return &d;
  return nullptr;
}

// Connections are kept by depot name. One that failed to open is kept as well, so later calls in
// the same command fail at once with BadAnswer instead of reconnecting.
DmRemoteConnection* DmRemoteDepots::Connection(const DmRemoteDepot& d, Error* e) {
  std::string key(d.name.Text(), (size_t)d.name.Length());
  auto it = conns_.find(key);
  if (it != conns_.end()) {
    if (it->second->Usable()) return it->second.get();
    // A connection that failed once is not tried again in this command.
    e->Set(MsgRemote::BadAnswer) << "rmt-";
    return nullptr;
  }
  auto conn = std::make_unique<DmRemoteConnection>(d.address);
  Error ce;
  if (!conn->Open(self_, &ce)) {
    // The messages that name the depot get its name.
    if (ce.CheckId(MsgRemote::SelfAddress) || ce.CheckId(MsgRemote::NoAddress)) {
      Error named;
      named.Set(ce.CheckId(MsgRemote::SelfAddress) ? MsgRemote::SelfAddress : MsgRemote::NoAddress)
          << d.name << d.address;
      ce = named;
    }
    e->Merge(ce);
    conns_.emplace(key, std::move(conn));
    return nullptr;
  }
  DmRemoteConnection* c = conn.get();
  conns_.emplace(key, std::move(conn));
  return c;
}

// A localPrefix inside the depot is translated directly. One that is a prefix of the local root,
// such as "//r" or "//", scans the whole remote depot, and an unrelated prefix returns with no
// error. Each row's depot path is rewritten to its local form before visit, and visit returning
// false stops the scan.
void DmRemoteDepots::ScanRevs(const DmRemoteDepot& d, const StrPtr& localPrefix,
                              const std::function<bool(DbRecord&)>& visit, Error* e) {
  StrBuf remotePrefix;
  if (!d.ToRemote(localPrefix, &remotePrefix)) {
    if (!StartsWith(d.localRoot, localPrefix)) return;  // not in this depot
    remotePrefix.Set(d.remoteRoot);
  }
  if (!d.usable) {
    e->Set(MsgLbr::CantMap) << localPrefix;
    DbFailed(d.name, e);
    return;
  }
  DmRemoteConnection* conn = Connection(d, e);
  if (!conn) {
    DbFailed(d.name, e);
    return;
  }
  // The local catalogue's schema is used to encode the start key and to hold the rows the remote
  // returns.
  const DbTableSchema* revs = Table("db.rev", e);
  if (!revs) return;
  const DbTableSchema& t = *revs;
  DbRecord start(&t.Current());
  start.ClearToLowest(t.key);
  start.SetStr(REdfile, remotePrefix);
  DmRemotePipe pipe(conn, d.name, t, start, true);
  DbRecord r(&t.Current());
  StrBuf local;
  while (pipe.Get(&r, e)) {
    if (!StartsWith(r.Str(REdfile), remotePrefix)) continue;
    // A remote row whose path does not map back to a plain local path ends the scan with
    // BadAnswer.
    if (!d.ToLocal(r.Str(REdfile), &local)) {
      e->Set(MsgRemote::BadAnswer) << "dmr-DbPipe";
      DbFailed(d.name, e);
      return;
    }
    r.SetStr(REdfile, local);
    if (!visit(r)) return;
  }
}

// Reads rows from key n until one has change number n. When none does, it returns false and may
// leave e clear. With desc given, the text starts as the change's own CHdesc and is replaced by
// the db.desc row for n when the remote has one.
bool DmRemoteDepots::Change(const DmRemoteDepot& d, long long n, DbRecord* change, StrBuf* desc,
                            Error* e) {
  DmRemoteConnection* conn = Connection(d, e);
  if (!conn) {
    DbFailed(d.name, e);
    return false;
  }
  const DbTableSchema* changes = Table("db.change", e);
  if (!changes) return false;
  const DbTableSchema& ct = *changes;
  DbRecord start(&ct.Current());
  start.ClearToLowest(ct.key);
  start.SetInt(CHchange, n);
  DmRemotePipe pipe(conn, d.name, ct, start, false);
  change->Reset(&ct.Current());
  bool found = false;
  while (!found && pipe.Get(change, e))
    if (change->Int(CHchange) == n) found = true;
  if (e->Test() || !found) return false;
  if (!desc) return true;
  desc->Set(change->Str(CHdesc));
  const DbTableSchema* descs = Table("db.desc", e);
  if (!descs) return false;
  const DbTableSchema& dt = *descs;
  DbRecord dstart(&dt.Current());
  dstart.ClearToLowest(dt.key);
  dstart.SetInt(DEkey, n);
  DmRemotePipe dpipe(conn, d.name, dt, dstart, false);
  DbRecord dr(&dt.Current());
  while (dpipe.Get(&dr, e))
    if (dr.Int(DEkey) == n) {
      desc->Set(dr.Str(DEdesc));
      break;
    }
  return !e->Test();
}

// Connection errors are gathered in ce so they can be merged before ArchiveFailed, which names the
// depot. Only the low four bits of REatype are passed on as the archive type.
std::unique_ptr<Lbr> DmRemoteDepots::Archive(const DbRecord& rev, Error* e) {
  const StrPtr& path = rev.Str(REdfile);
  const DmRemoteDepot* d = DepotOf(path);
  StrBuf remoteFile;
  if (!d || !d->ToRemote(path, &remoteFile)) {
    e->Set(MsgLbr::CantMap) << path;
    return nullptr;
  }
  Error ce;
  DmRemoteConnection* conn = Connection(*d, &ce);
  if (!conn) {
    e->Merge(ce);
    e->Set(MsgRemote::ArchiveFailed) << d->name;
    return nullptr;
  }
  return std::make_unique<DmRemoteLbr>(conn, d->name, path, rev.Str(REafile), rev.Str(REarev),
                                       (int)(rev.Int(REatype) & 0xf), remoteFile,
                                       (int)rev.Int(RErev), rev.Int(REsize));
}

// DmRemotePipe

DmRemotePipe::DmRemotePipe(DmRemoteConnection* conn, const StrPtr& depot, const DbTableSchema& t,
                           const DbRecord& start, bool prefix)
    : DbPipe(&t.Current()), conn_(conn), depot_(depot), table_(t), prefix_(prefix) {
  // The pipe keeps its own copy of the start record, so the caller's record need not outlive it.
  start_.Reset(&t.Current());
  start_.CopyFrom(start);
}

// Drops any rows already fetched, so the next Get fetches again from r.
void DmRemotePipe::Position(const DbRecord& r, Error*) {
  start_.CopyFrom(r);
  rows_.clear();
  next_ = 0;
  fetched_ = false;
  more_ = false;
  ended_ = false;
}

// Fetches one batch of rows starting at the key encoded from start_. An older remote whose case
// folding differs from this server's counts as failing with CaseMismatch. Any failure merges the
// remote's error, names the depot and ends the pipe.
bool DmRemotePipe::Fetch(Error* e) {
  StrBuf key;
  DmRemoteEncodeKey(table_, start_, &key);
  rows_.clear();
  next_ = 0;
  Error re;
  bool ok = conn_->FetchRows(table_, key, prefix_, &rows_, &re);
  if (ok && conn_->Level() <= kOldLevel && conn_->NoCase() != StrPtr::CaseFolding()) {
    re.Set(MsgRemote::CaseMismatch);
    ok = false;
  }
  if (!ok) {
    e->Merge(re);
    DbFailed(depot_, e);
    ended_ = true;
    rows_.clear();
    return false;
  }
  return true;
}

bool DmRemotePipe::Get(DbRecord* r, Error* e) {
  if (ended_ || e->Test()) return false;
  if (!fetched_) {
    fetched_ = true;
    if (!Fetch(e)) return false;
    // Only older remotes page. A page of fewer than two rows cannot go on, because the next page
    // would begin with that same row again.
    more_ = conn_->Level() <= kOldLevel && rows_.size() >= 2;
  }
  if (next_ >= rows_.size()) {
    if (!more_) {
      ended_ = true;
      return false;
    }
    // An older remote answers in pages: go on from the last row's key,
    // skipping that row when it comes again.
    DbRecord last = rows_.back();
    start_.CopyFrom(last);
    if (!Fetch(e)) return false;
    more_ = rows_.size() >= 2;
    // The new page begins with the previous page's last row, so it is skipped. Pages k1..k5 and
    // k5..k9 yield k6 next.
    next_ = 1;
    if (next_ >= rows_.size()) {
      ended_ = true;
      return false;
    }
    // Each page must end past the one before: a remote that answers the
    // same page again (or goes backwards) would keep the pipe going
    // forever.
    if (DbCodec::CompareRecords(table_.key, rows_.back(), last) <= 0) {
      e->Set(MsgRemote::BadAnswer) << "rmt-DbPipe";
      DbFailed(depot_, e);
      ended_ = true;
      rows_.clear();
      return false;
    }
  }
  // Rows from a remote count as rows scanned: MaxScanRows, the client's
  // disconnection and a monitor stop end a long remote read like a local
  // one.
  if (DbEnv* env = DbProcessEnv())
    if (DbKeepAlive* ka = env->KeepAlive()) {
      ka->Check(DKA_SCANNED, count_ + 1, e);
      if (e->Test()) {
        ended_ = true;
        return false;
      }
    }
  // r is reset to the table's current format before the copy, so a record of another layout can be
  // passed in.
  r->Reset(&table_.Current());
  r->CopyFrom(rows_[next_++]);
  count_++;
  return true;
}

// DmRemoteLbr

DmRemoteLbr::DmRemoteLbr(DmRemoteConnection* conn, const StrPtr& depot, const StrPtr& depotPath,
                         const StrPtr& lbrFile, const StrPtr& lbrRev, int lbrType,
                         const StrPtr& remoteFile, int rev, long long size)
    : Lbr(lbrFile, lbrRev),
      conn_(conn),
      depot_(depot),
      path_(depotPath),
      lbrType_(lbrType),
      remoteFile_(remoteFile),
      rev_(rev),
      size_(size) {}

// Removes the downloaded temporary if Close was never called.
DmRemoteLbr::~DmRemoteLbr() {
  if (temp_) temp_->Cleanup();
}

// Writing is always refused. Reading downloads the whole revision into a temporary file, then
// reopens it for reading.
void DmRemoteLbr::Open(bool forWrite, Error* e) {
  if (forWrite) {
    e->Set(MsgLbr::RemoteCheckin) << path_;
    return;
  }
  if (!conn_) {
    e->Set(MsgLbr::CantMap) << path_;
    e->Set(MsgRemote::ArchiveFailed) << depot_;
    return;
  }
  temp_.reset(CreateFile(LFT_BINARY));
  temp_->MakeTempInTempDir();
  temp_->SetDeleteOnClose();
  temp_->Open(FOM_WRITE, e);
  if (!e->Test()) {
    // The download limit is twice the recorded size plus 64 KiB: size 1000 gives 67536. A size of
    // zero, or of half the cap or more, uses the full cap.
    long long limit = size_ > 0 && size_ < kMaxFetch / 2 ? size_ * 2 + 65536 : kMaxFetch;
    conn_->FetchFile(lbrFile_, lbrRev_, lbrType_, remoteFile_, rev_, temp_.get(), limit, e);
  }
  // Closing the written temporary must not remove it yet.
  temp_->ClearDeleteOnClose();
  Error ce;
  temp_->Close(&ce);
  temp_->SetDeleteOnClose();
  // A close error is reported only when the fetch itself succeeded.
  if (!e->Test() && ce.Test()) *e = ce;
  if (!e->Test()) temp_->Open(FOM_READ, e);
  // After any failure no temporary remains, so Read returns 0 and the depot is named in the error.
  if (e->Test()) {
    temp_->Cleanup();
    temp_.reset();
    e->Set(MsgRemote::ArchiveFailed) << depot_;
  }
}

// Reading before a successful Open, or after Close, gives 0. Negative counts are also turned into
// 0.
int DmRemoteLbr::Read(char* buf, int maxLen, Error* e) {
  if (!temp_) return 0;
  int n = temp_->Read(buf, maxLen, e);
  return n > 0 ? n : 0;
}

void DmRemoteLbr::Close(Error*) {
  if (temp_) temp_->Cleanup();
  temp_.reset();
}

// Remote archives are never deleted from here; the request always fails with RemoteDelete.
void DmRemoteLbr::Delete(Error* e) { e->Set(MsgLbr::RemoteDelete) << path_; }
