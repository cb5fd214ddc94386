/*
 * Wraps one table's B-tree file. It opens the file lazily with the table's cache-class settings,
 * takes and releases the file lock while timing waits and hold durations, and implements get, put
 * and delete by encoding records with DbCodec, journalling writes that succeed. DbCursor walks the
 * tree in key order from a position, or sequentially, and decodes each entry into a record. Every
 * operation first checks the lock mode recorded by LockFile and counts itself in stats_, which
 * StatsText reports when a value passes a threshold.
 */
#include "db/dbtable.h"

#include <cstdio>

#include "db/dbenv.h"
#include "db/journalfmt.h"
#include "db/msgdb.h"
#include "support/debug.h"
#include "support/secrets.h"
#include "sys/fileio.h"

namespace {
// An encoded record up to this size stays allocated for the next one.
constexpr int kKeepEncodedBytes = 1 << 20;
}  // namespace

DbTable::DbTable(DbEnv* env, const DbTableSchema* schema)
    : env_(env), schema_(schema), order_(schema) {}

// Releases a held lock before closing; errors go into a local Error and are dropped.
DbTable::~DbTable() {
  if (tree_ && tree_->IsOpen()) {
    Error e;
    if (lockMode_) tree_->Unlock(&e);
    tree_->Close(&e);
  }
}

// Does nothing once a tree is open or the table is known to be absent. An obsolete table, or a
// missing file opened read-only, is marked absent instead of opened, so later calls treat it as
// empty.
bool DbTable::OpenFile(bool readOnly, Error* e) {
  if (tree_ || absent_) return true;
  if (schema_->Obsolete()) {
    absent_ = true;  // a table of an older release: always empty
    return true;
  }
  StrBuf path;
  env_->TablePath(*schema_, &path);
  if (readOnly && !(FileIO::StatPath(path.Text()) & FSF_EXISTS)) {
    absent_ = true;
    return true;
  }
  const DbCacheClass& cc = DbCacheClassOf(schema_->cacheClass);
  BTOptions opt;
  opt.pageSize = cc.pageSize;
  opt.cacheBudget = cc.budget;
  opt.reservePercent = cc.reserve;
  opt.order = &order_;
  opt.sync = env_->SyncLevel();
  opt.judge = env_->Judge();
  auto t = std::make_unique<BTree>();
  Error oe;
  // The tree is kept only on success; on failure the open errors are merged into e, followed by
  // this table's open error.
  if (!t->Open(path, readOnly ? BT_READ : BT_READWRITE, opt, &oe)) {
    e->Merge(oe);
    e->Set(MsgDb::OpenError) << Name();
    return false;
  }
  tree_ = std::move(t);
  return true;
}

// Without an open tree, as for an absent table, the mode is still recorded but no file lock is
// taken, so later lock checks pass. The wait is the time spent in Lock, and only the longest wait
// per mode is kept.
bool DbTable::LockFile(DbLockMode mode, Error* e) {
  long long t0 = DbNowMs();
  if (tree_) {
    Error le;
    if (!tree_->Lock(mode == DB_WRITE, &le)) {
      e->Merge(le);
      e->Set(MsgDb::LockError) << Name();
      return false;
    }
  }
  long long waited = DbNowMs() - t0;
  lockMode_ = mode;
  lockedAt_ = DbNowMs();
  if (mode == DB_WRITE) {
    stats_.writeLocks++;
    if (waited > stats_.writeWaitMs) stats_.writeWaitMs = waited;
  } else {
    stats_.readLocks++;
    if (waited > stats_.readWaitMs) stats_.readWaitMs = waited;
  }
  return true;
}

// Does nothing when no lock is held, and records the longest hold per mode, 2 being write and 1
// read.
void DbTable::UnlockFile(Error* e) {
  if (!lockMode_) return;
  long long held = DbNowMs() - lockedAt_;
  if (lockMode_ == 2 && held > stats_.writeHeldMs) stats_.writeHeldMs = held;
  if (lockMode_ == 1 && held > stats_.readHeldMs) stats_.readHeldMs = held;
  if (tree_) tree_->Unlock(e);
  lockMode_ = DB_NONE;
}

// Runs only at db debug level 3 or above, and masks a copy, so the caller's record is never
// changed.
void DbTable::DebugRecord(const char* what, const DbRecord& r) const {
  if (DebugLevel(DebugArea::db) < 3) return;
  // Stored passwords and tickets (their verifiers) are not traced.
  DbRecord shown(r.Desc());
  shown.CopyFrom(r);
  for (int i = 0; i < r.Count(); i++) {
    const DbField& f = r.Desc()->fields[(size_t)i];
    // Only non-empty string fields whose name SecretVarName accepts are masked.
    if (DbTypeIsString(f.type) && SecretVarName(StrRef(f.name.c_str())) && !r.StrAt(i).IsEmpty())
      shown.SetStrAt(i, kSecretMask);
  }
  StrBuf line;
  DbJournalFmt::AppendRecord(&line, JOP_PUT, StrRef(Name()), shown);
  DebugTrace("%s %s: %s", what, Name(), line.Text() + 5);  // without the opcode
}

// Needs at least a read lock. r's key fields are encoded and looked up; on a hit the other fields
// are decoded into r and 1 is returned, and 0 is returned when the key is not found or on error,
// with e set.
int DbTable::Get(DbRecord* r, Error* e) {
  stats_.gets++;
  if (lockMode_ < 1) {
    e->Set(MsgDb::GetNoLock) << Name();
    return 0;
  }
  DebugRecord("dbget", *r);
  if (!tree_) return 0;
  DbCodec::EncodeKey(*schema_, *r, &key_);
  Error ge;
  // With case folding, it seeks to the first entry at or after the key and accepts that entry only
  // when CompareKeys rates it equal; the stored key then replaces r's key fields.
  if (StrPtr::CaseFolding()) {
    // The caller sees the stored spelling of the key.
    BTCursor c(tree_.get());
    StrBuf k;
    if (!c.Seek(key_, &ge) || !c.Next(&k, &data_, &ge) ||
        DbCodec::CompareKeys(*schema_, k.Text(), k.Length(), key_.Text(), key_.Length())) {
      if (ge.Test()) { e->Merge(ge); e->Set(MsgDb::GetError) << Name(); }
      return 0;
    }
    if (!DbCodec::DecodeKey(*schema_, k, r)) { e->Set(MsgDb::BadRecord) << Name(); return 0; }
  } else {
    int rc = tree_->Get(key_, &data_, &ge);
    if (rc == BT_NOTFOUND) return 0;
    if (rc != BT_OK) {
      e->Merge(ge);
      e->Set(MsgDb::GetError) << Name();
      return 0;
    }
  }
  int v = 0;
  DbCodec::DecodeResult decoded = DbCodec::DecodeData(*schema_, data_, r, &v);
  // A large record's stored form is not kept once it is decoded.
  if (data_.Length() > kKeepEncodedBytes) {
    StrBuf gone;
    gone.Swap(data_);
  }
  switch (decoded) {
    case DbCodec::DECODE_OK: return 1;
    case DbCodec::DECODE_UNKNOWN_VERSION:
      // Both messages are set, the general old-format one and then the table's, with the version
      // found.
      e->Set(MsgDb::OldFormat);
      e->Set(MsgDb::GetFormat) << Name() << v;
      return 0;
    default:
      e->Set(MsgDb::BadRecord) << Name();
      return 0;
  }
}

// Encodes into the members key_ and data_, which are reused from call to call.
DbPutResult DbTable::Put(const DbRecord& r, Error* e) {
  DbCodec::EncodeKey(*schema_, r, &key_);
  DbCodec::EncodeData(*schema_, r, &data_);
  return PutEncoded(key_, data_, &r, e);
}

// Needs the write lock. BT_REPLACED means the key already existed, so the journal gets a replace
// instead of a put and the caller gets DB_PUT_REPLACED; with a null r the write is not journalled.
DbPutResult DbTable::PutEncoded(const StrPtr& key, const StrPtr& data, const DbRecord* r,
                                Error* e) {
  stats_.puts++;
  if (lockMode_ != DB_WRITE) {
    e->Set(MsgDb::PutNoLock) << Name();
    return DB_PUT_FAILED;
  }
  if (r) DebugRecord("dbput", *r);
  if (!tree_) {
    e->Set(MsgDb::WriteError) << Name();
    return DB_PUT_FAILED;
  }
  Error pe;
  int rc = tree_->Put(key, data, &pe);
  if (rc == BT_KEYTOOBIG) {
    e->Set(MsgDb::KeyTooBig);
    return DB_PUT_FAILED;
  }
  if (rc == BT_NOLOCK) {
    e->Set(MsgDb::PutNoLock) << Name();
    return DB_PUT_FAILED;
  }
  if (rc != BT_OK && rc != BT_REPLACED) {
    e->Merge(pe);
    e->Set(MsgDb::WriteError) << Name();
    return DB_PUT_FAILED;
  }
  // A large record's encoding goes before its journal line is made: the
  // two at once would cost the record's size twice over.
  if (data.Text() == data_.Text() && data_.Length() > kKeepEncodedBytes) {
    StrBuf gone;
    gone.Swap(data_);
  }
  DbJournal* j = env_->Journal();
  if (j && r) j->Record(*schema_, rc == BT_OK ? JOP_PUT : JOP_REPLACE, *r, e);
  return rc == BT_OK ? DB_PUT_NEW : DB_PUT_REPLACED;
}

// Needs the write lock, and returns 1 when a record was removed and 0 otherwise.
int DbTable::Delete(const DbRecord& r, Error* e) {
  stats_.deletes++;
  if (lockMode_ != DB_WRITE) {
    e->Set(MsgDb::DelNoLock) << Name();
    return 0;
  }
  DebugRecord("dbdel", r);
  if (!tree_) return 0;
  DbCodec::EncodeKey(*schema_, r, &key_);
  // The journal line carries the whole stored record.
  DbRecord stored(&schema_->Current());
  stored.CopyFrom(r);
  bool haveStored = false;
  // With journalling on, the full stored record is read first, so the journal line carries every
  // field and not only the key given in r; the extra Get is taken back out of the counters.
  if (env_->Journal() && !schema_->noJournal) {
    Error ge;
    // Get re-encodes the same key into key_, so key_ still holds it for the delete below.
    haveStored = Get(&stored, &ge) == 1;
    stats_.gets--;
  }
  Error de;
  int rc = tree_->Delete(key_, &de);
  if (rc == BT_NOTFOUND) return 0;
  if (rc != BT_OK) {
    e->Merge(de);
    e->Set(MsgDb::DeleteError) << Name();
    return 0;
  }
  if (DbJournal* j = env_->Journal()) j->Record(*schema_, JOP_DELETE, haveStored ? stored : r, e);
  return 1;
}

// Repair needs the write lock and validation a read lock; returns the tree's problem count, or 0
// for an absent table.
long DbTable::Verify(bool repair, StrBuf* out, Error* e) {
  out->Append(repair ? "Repairing " : "Validating ");
  out->Append(Name());
  out->Append("\n");
  if (lockMode_ < (repair ? 2 : 1)) {
    e->Set(MsgDb::ScanNoLock) << Name();
    return 0;
  }
  if (!tree_) return 0;
  return tree_->Verify(repair, out, e).problems;
}

void DbTable::TreeStatText(StrBuf* out, Error* e) {
  out->Append(Name());
  out->Append("\n");
  // A table with no open tree is listed as obsolete.
  if (!tree_ || !tree_->IsOpen()) {
    out->Append("\tobsolete\n");
    return;
  }
  tree_->StatText(out, false, e);
}

static void Line(StrBuf* out, const char* text) { out->Append(text); }

// Cache counts are differences from cacheBase_, set by ResetStats, so they cover only the work
// done since then. Each line prints only when one of its values passes threshold, and the table's
// header prints once, before its first line.
void DbTable::StatsText(StrBuf* out, long threshold) const {
  char buf[512];
  const DbTableStats& s = stats_;
  BTCacheStats cs;
  if (tree_ && tree_->IsOpen()) cs = tree_->CacheStats();
  cs.pagesIn -= cacheBase_.pagesIn;
  cs.pagesOut -= cacheBase_.pagesOut;
  cs.reorderedInternal -= cacheBase_.reorderedInternal;
  cs.reorderedLeaf -= cacheBase_.reorderedLeaf;
  bool any = false;
  auto header = [&]() {
    if (!any) {
      snprintf(buf, sizeof buf, "--- %s\n", Name());
      Line(out, buf);
      any = true;
    }
  };
  // Pages still cached from before (the server process's start-up, an
  // earlier command) are no work of this command: the cache line counts
  // only for a table the command used.
  bool used = cs.pagesIn || cs.pagesOut || s.readLocks || s.writeLocks;
  if (cs.pagesIn > threshold || cs.pagesOut > threshold || (used && cs.pagesCached > threshold)) {
    header();
    snprintf(buf, sizeof buf, "---   pages in+out+cached %ld+%ld+%ld\n", cs.pagesIn, cs.pagesOut,
             cs.pagesCached);
    Line(out, buf);
  }
  if ((cs.reorderedInternal || cs.reorderedLeaf) &&
      (cs.reorderedInternal > threshold || cs.reorderedLeaf > threshold)) {
    header();
    snprintf(buf, sizeof buf, "---   pages reordered internal+leaf %ld+%ld\n",
             cs.reorderedInternal, cs.reorderedLeaf);
    Line(out, buf);
  }
  // A single maximum over all counters decides whether the counter line prints.
  long m = s.readLocks;
  for (long v : {s.writeLocks, s.gets, s.positions, s.scans, s.puts, s.deletes}) m = v > m ? v : m;
  if (m > threshold) {
    header();
    snprintf(buf, sizeof buf,
             "---   locks read/write %ld/%ld rows get+pos+scan put+del %ld+%ld+%ld %ld+%ld\n",
             s.readLocks, s.writeLocks, s.gets, s.positions, s.scans, s.puts, s.deletes);
    Line(out, buf);
  }
  long long mt = s.readWaitMs;
  for (long long v : {s.readHeldMs, s.writeWaitMs, s.writeHeldMs}) mt = v > mt ? v : mt;
  if (mt > threshold) {
    header();
    snprintf(buf, sizeof buf, "---   locks wait+held read/write %lldms+%lldms/%lldms+%lldms\n",
             s.readWaitMs, s.readHeldMs, s.writeWaitMs, s.writeHeldMs);
    Line(out, buf);
  }
}

// Takes the current cache counts as the baseline that StatsText subtracts.
void DbTable::ResetStats() {
  stats_ = DbTableStats();
  cacheBase_ = BTCacheStats();
  if (tree_ && tree_->IsOpen()) cacheBase_ = tree_->CacheStats();
}

DbCursor::DbCursor(DbTable* t, bool sequential, DbKeepAlive* ka)
    : t_(t), seq_(sequential), ka_(ka) {}

DbCursor::~DbCursor() = default;

// Only records the start, as an encoded key or from the beginning, and drops any old cursor; the
// tree is not touched until Next.
void DbCursor::Position(const DbRecord* r, Error* e) {
  t_->MutableStats()->positions++;
  if (t_->LockMode() == DB_NONE) {
    e->Set(MsgDb::ScanNoLock) << t_->Name();
    return;
  }
  if (r) {
    t_->DebugRecord("dbpos", *r);
    DbCodec::EncodeKey(t_->Schema(), *r, &start_);
    fromStart_ = false;
  } else {
    fromStart_ = true;
  }
  cur_.reset();
  seqCur_.reset();
  state_ = kPositioned;
}

// The first call after construction or Position creates the tree cursor, and a sequential cursor
// ignores the position. Returns 1 with r filled, and 0 at the end or on error.
int DbCursor::Next(DbRecord* r, Error* e) {
  t_->MutableStats()->scans++;
  if (t_->LockMode() == DB_NONE) {
    e->Set(MsgDb::ScanNoLock) << t_->Name();
    return 0;
  }
  if (state_ == kEnded) return 0;
  if (!t_->HasFile()) {
    state_ = kEnded;
    return 0;
  }
  if (state_ == kNotPositioned || state_ == kPositioned) {
    Error ce;
    bool ok;
    if (seq_) {
      seqCur_ = std::make_unique<BTSeqCursor>(t_->Tree());
      ok = true;
    } else {
      cur_ = std::make_unique<BTCursor>(t_->Tree());
      ok = fromStart_ ? cur_->SeekStart(&ce) : cur_->Seek(start_, &ce);
    }
    if (!ok || ce.Test()) {
      e->Merge(ce);
      e->Set(MsgDb::ScanError) << t_->Name();
      state_ = kEnded;
      return 0;
    }
    state_ = kScanning;
  }
  Error ne;
  bool got = seq_ ? seqCur_->Next(&key_, &data_, &ne) : cur_->Next(&key_, &data_, &ne);
  if (!got) {
    state_ = kEnded;
    if (ne.Test()) {
      e->Merge(ne);
      e->Set(MsgDb::ScanError) << t_->Name();
    }
    return 0;
  }
  // r gets the current layout before decoding, because both decoders write by position.
  if (r->Desc() != &t_->Desc()) r->Reset(&t_->Desc());
  // The key goes first, because DecodeData takes the key fields from r.
  if (!DbCodec::DecodeKey(t_->Schema(), key_, r)) {
    e->Set(MsgDb::BadRecord) << t_->Name();
    return 0;
  }
  int v = 0;
  switch (DbCodec::DecodeData(t_->Schema(), data_, r, &v)) {
    case DbCodec::DECODE_OK: break;
    case DbCodec::DECODE_UNKNOWN_VERSION:
      e->Set(MsgDb::OldFormat);
      e->Set(MsgDb::ScanFormat) << t_->Name() << v;
      return 0;
    default:
      e->Set(MsgDb::BadRecord) << t_->Name();
      return 0;
  }
  t_->DebugRecord("dbscan", *r);
  rows_++;
  // The keep-alive check runs after every row and ends the scan when it sets e.
  if (ka_) {
    ka_->Check(DKA_SCANNED, rows_, e);
    if (e->Test()) return 0;
  }
  return 1;
}
