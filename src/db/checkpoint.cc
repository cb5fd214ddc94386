#include "db/checkpoint.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "db/journalfmt.h"
#include "db/msgdb.h"
#include "sys/filesys.h"
#include "sys/serverproc.h"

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

void DbPrintInfo(const Error& msg) {
  StrBuf t;
  msg.Fmt(&t);
  printf("%s\n", t.Text());
  fflush(stdout);
}

void DbWriteCheckpoint(DbEnv* env, const StrPtr& file, const DbCheckpointOptions& opt, Error* e) {
  std::unique_ptr<FileSys> out = OpenOutput(file, opt.gzip, e);
  if (!out) return;
  StrBuf buf;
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

void DbRotate(DbEnv* env, const StrPtr& prefix, bool checkpoint, bool gzip, Error* e,
              SysProgress* progress) {
  int n = DbCounters::Increment(env, StrRef("journal"), e);
  if (e->Test()) return;
  DbJournal* j = env->Journal();
  // The increment is the last line of the journal being saved.
  if (j) j->EndTransaction(e);
  if (e->Test()) return;
  if (checkpoint) {
    StrBuf name;
    DbCheckpointName(prefix, n, gzip, &name);
    Error msg;
    msg.Set(MsgDb::Checkpointing) << name;
    DbPrintInfo(msg);
    DbCheckpointOptions opt;
    opt.gzip = gzip;
    opt.progress = progress;
    DbWriteCheckpoint(env, name, opt, e);
    if (e->Test()) return;
  }
  if (!j) return;
  StrBuf saved;
  DbSavedJournalName(prefix, n, gzip, &saved);
  Error msg;
  msg.Set(MsgDb::SavingJournal) << saved;
  DbPrintInfo(msg);
  std::unique_ptr<FileSys> live(CreateFile(LFT_BINARY));
  live->Set(j->Path());
  std::unique_ptr<FileSys> target(CreateFile(gzip ? LFT_GZIP : LFT_BINARY));
  target->Set(saved);
  if (live->Stat() & FSF_EXISTS) {
    live->Copy(target.get(), FPM_RW, e);
  } else {
    target->SetPerms(FPM_RW);
    target->WriteFile(StrRef(""), e);
  }
  if (e->Test()) return;
  Error tmsg;
  tmsg.Set(MsgDb::Truncating) << j->Path();
  DbPrintInfo(tmsg);
  if (live->Stat() & FSF_EXISTS) live->Truncate(e);
  if (e->Test()) return;
  // The new journal states which journal number it continues.
  DbRecord r(&env->Schema().Table(0).Current());
  r.SetStr(0, "journal");
  r.SetInt(1, DbCounters::Get(env, StrRef("journal"), e));
  StrBuf line;
  DbJournalFmt::AppendRecord(&line, JOP_VERIFY, StrRef("db.counters"), r);
  j->WriteRaw(line, e);
}
