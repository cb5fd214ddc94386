#include "db/checkpoint.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "db/dbfield.h"
#include "db/journalfmt.h"
#include "db/msgdb.h"
#include "sys/blockfile.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"
#include "sys/stdoutput.h"

namespace {

constexpr int kWriteChunk = 256 * 1024;

std::unique_ptr<FileSys> OpenOutput(const StrPtr& file, bool gzip, Error* e) {
  std::unique_ptr<FileSys> f(CreateFile(gzip ? LFT_GZIP : LFT_BINARY));
  f->Set(file);
  f->SetPerms(FPM_RW);
  f->Open(FOM_WRITE, e);
  if (e->Test()) return nullptr;
  return f;
}

}  // namespace

bool DbPrintInfo(const Error& msg, Error* e) { return SysPrintInfo(msg, e); }

void DbWriteCheckpoint(DbEnv* env, const StrPtr& file, const DbCheckpointOptions& opt, Error* e) {
  std::unique_ptr<FileSys> out = OpenOutput(file, opt.gzip, e);
  if (!out) return;
  StrBuf buf;
  // The dump markers let a restore tell the whole dump from one cut short.
  DbJournalFmt::AppendMarker(&buf, JOP_END, kDbDumpBeginPid, (long long)time(nullptr));
  const DbSchema& s = env->Schema();
  for (int i = 0; i < s.Count() && !e->Test(); i++) {
    const DbTableSchema& ts = s.Table(i);
    if (ts.noJournal) continue;
    if (opt.level ? !ts.ExistsAt(opt.level) : ts.Obsolete()) continue;
    DbLockSet ls(env);
    ls.Request(i, DB_READ);
    if (!ls.Acquire(e)) break;
    DbTable* t = env->Table(i);
    const DbRecordDesc& v = ts.VersionForLevel(opt.level);
    DbCursor c(t, opt.sequential);
    DbRecord r(&t->Desc());
    DbRecord old;
    while (c.Next(&r, e)) {
      if (&v == &ts.Current()) {
        DbJournalFmt::AppendRecord(&buf, JOP_PUT, StrRef(ts.name.c_str()), r);
      } else {
        DbCodec::ToVersion(r, v, &old);
        DbJournalFmt::AppendRecord(&buf, JOP_PUT, StrRef(ts.name.c_str()), old);
      }
      if (opt.progress) opt.progress->Add(ts.name.c_str());
      if (buf.Length() > kWriteChunk) {
        out->Write(buf.Text(), buf.Length(), e);
        buf.Clear();
        if (e->Test()) break;
      }
    }
    if (!e->Test()) DbJournalFmt::AppendMarker(&buf, JOP_END, SysGetPid(), (long long)time(nullptr));
    ls.Release(e);
  }
  if (!e->Test())
    DbJournalFmt::AppendMarker(&buf, JOP_END, kDbDumpEndPid, (long long)time(nullptr));
  if (!e->Test() && buf.Length()) out->Write(buf.Text(), buf.Length(), e);
  out->Close(e);
}

static void Named(const StrPtr& prefix, const char* withPrefix, const char* bare, int n,
                  bool gzip, StrBuf* out) {
  out->Clear();
  if (prefix.Length()) {
    out->Append(prefix);
    out->Append(withPrefix);
  } else {
    out->Append(bare);
  }
  out->AppendInt(n);
  if (gzip) out->Append(".gz");
}

void DbCheckpointName(const StrPtr& prefix, int n, bool gzip, StrBuf* out) {
  Named(prefix, ".ckp.", "checkpoint.", n, gzip, out);
}

void DbSavedJournalName(const StrPtr& prefix, int n, bool gzip, StrBuf* out) {
  Named(prefix, ".jnl.", "journal.", n - 1, gzip, out);
}

namespace {

// Makes a finished file durable under its final name: synced, then given
// the name, and the directory synced.  The name must be free: a checkpoint
// or saved journal of that number already there means the numbering went
// back (as a power loss can make it), and that file may be the only copy
// of what it holds, so it is never replaced.  *named tells whether the
// name is this file's now: when a later step fails (the directory sync)
// the caller removes it, so that no file that looks complete stays under
// a number that will be given again.
bool Publish(const StrBuf& tmp, const StrBuf& name, int sync, bool* named, Error* e) {
  *named = false;
  if (sync != BT_SYNC_OFF) {
    BlockFile f;
    if (!f.Open(tmp, false, e) || !f.Sync(e)) return false;
  }
  bool exists = false;
  if (!BlockFile::RenameNew(tmp, name, &exists, e)) {
    if (exists) e->Set(MsgDb::WontReplace) << name;
    return false;
  }
  *named = true;
  return sync == BT_SYNC_OFF || BlockFile::SyncDirOf(name, e);
}

void Remove(const StrBuf& path) {
  if (!path.Length()) return;
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(path);
  f->Unlink();
}

void TempBeside(const StrBuf& name, StrBuf* tmp) {
  static int counter = 0;
  tmp->Clear();
  const char* slash = strrchr(name.Text(), '/');
  if (slash) tmp->Append(name.Text(), (int)(slash - name.Text()) + 1);
  tmp->Append("tmp.");
  tmp->AppendInt(SysGetPid());
  tmp->Append(".");
  tmp->AppendInt(++counter);
}

}  // namespace

// A failure at any step leaves the previous checkpoint and journal as they
// were: the new checkpoint and saved journal are written under temporary
// names and published only when complete (and never over an existing
// file), the live journal is only cut once both exist and every table's
// commits are durable without it, and the journal counter goes back to its
// old value.
void DbRotate(DbEnv* env, const StrPtr& prefix, bool checkpoint, bool gzip, Error* e,
              SysProgress* progress) {
  // Without a journal there is nothing to save: the numbering stays.
  if (!checkpoint && !env->Journal()) {
    e->Set(MsgDb::NoJournalToSave);
    return;
  }
  int before = DbCounters::Get(env, StrRef("journal"), e);
  if (e->Test()) return;
  int n = DbCounters::Increment(env, StrRef("journal"), e);
  // The increment is the last line of the journal being saved.
  if (!e->Test()) env->Commit(e);
  if (e->Test()) {
    // Committed or not, the numbering stays where it was.
    Error ge;
    if (DbCounters::Get(env, StrRef("journal"), &ge) != before)
      DbCounters::Set(env, StrRef("journal"), before, &ge);
    return;
  }
  DbJournal* j = env->Journal();
  StrBuf ckpName, savedName, tmp;
  auto undo = [&]() {
    Remove(tmp);
    Remove(ckpName);
    Remove(savedName);
    if (env->SyncLevel() != BT_SYNC_OFF && (ckpName.Length() || savedName.Length())) {
      Error se;  // the removals are tried; a directory that fails to sync stays as it is
      BlockFile::SyncDirOf(ckpName.Length() ? ckpName : savedName, &se);
    }
    Error ue;
    DbCounters::Set(env, StrRef("journal"), n - 1, &ue);
  };
  if (checkpoint) {
    DbCheckpointName(prefix, n, gzip, &ckpName);
    Error msg;
    msg.Set(MsgDb::Checkpointing) << ckpName;
    if (!DbPrintInfo(msg, e)) {
      ckpName.Clear();
      undo();
      return;
    }
    DbCheckpointOptions opt;
    opt.gzip = gzip;
    opt.progress = progress;
    TempBeside(ckpName, &tmp);
    DbWriteCheckpoint(env, tmp, opt, e);
    bool named = false;
    if (!e->Test() && Publish(tmp, ckpName, env->SyncLevel(), &named, e)) tmp.Clear();
    if (e->Test()) {
      if (!named) ckpName.Clear();  // a file under this name stays
      undo();
      return;
    }
  }
  if (!j || j->IsStdout()) return;
  DbSavedJournalName(prefix, n, gzip, &savedName);
  Error msg;
  msg.Set(MsgDb::SavingJournal) << savedName;
  if (!DbPrintInfo(msg, e)) {
    savedName.Clear();
    undo();
    return;
  }
  std::unique_ptr<FileSys> live(CreateFile(LFT_BINARY));
  live->Set(j->Path());
  TempBeside(savedName, &tmp);
  std::unique_ptr<FileSys> target(CreateFile(gzip ? LFT_GZIP : LFT_BINARY));
  target->Set(tmp);
  if (live->Stat() & FSF_EXISTS) {
    live->Copy(target.get(), FPM_RW, e);
  } else {
    target->SetPerms(FPM_RW);
    target->WriteFile(StrRef(""), e);
  }
  bool named = false;
  if (!e->Test() && Publish(tmp, savedName, env->SyncLevel(), &named, e)) tmp.Clear();
  if (e->Test()) {
    if (!named) savedName.Clear();  // a file under this name stays
    undo();
    return;
  }
  // A commit is judged after a crash by its "@ex@" line in the live
  // journal for as long as the table's rollback file may still be hot on
  // disk: commits clear the rollback headers without syncing them.  Once
  // the journal is cut that line is gone, so the cleared headers must be
  // on disk first.
  if (env->SyncLevel() != BT_SYNC_OFF && !env->SyncRollbacks(e)) {
    undo();
    return;
  }
  Error tmsg;
  tmsg.Set(MsgDb::Truncating) << j->Path();
  if (DbPrintInfo(tmsg, e) && (live->Stat() & FSF_EXISTS)) live->Truncate(e);
  if (e->Test()) {
    undo();
    return;
  }
  // The new journal states which journal number it continues.
  DbRecord r(&env->Schema().Table(0).Current());
  r.SetStr(COname, "journal");
  r.SetInt(COvalue, n);
  StrBuf line;
  DbJournalFmt::AppendRecord(&line, JOP_VERIFY, StrRef("db.counters"), r);
  j->WriteRaw(line, e);
}
