#include "db/checkpoint.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/dbfield.h"
#include "db/journalfmt.h"
#include "db/msgdb.h"
#include "sys/blockfile.h"
#include "sys/filesys.h"
#include "sys/logsink.h"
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

namespace {

// A rotation under way, as its record file holds it.
struct Rotation {
  int n = 0;             // the journal counter the rotation set
  long long length = 0;  // the live journal's bytes that are saved journal n - 1
  bool gzip = false;     // that journal is written compressed
  StrBuf saved;          // its name
};

void RecordPath(const DbJournal* j, StrBuf* out) {
  *out = j->Path();
  out->Append(".rotating");
}

void VerifyLine(DbEnv* env, int n, StrBuf* line) {
  DbRecord r(&env->Schema().Table(0).Current());
  r.SetStr(COname, "journal");
  r.SetInt(COvalue, n);
  line->Clear();
  DbJournalFmt::AppendRecord(line, JOP_VERIFY, StrRef("db.counters"), r);
}

// Gives a fresh file (never one that exists) its whole content and name.
bool WriteNamed(const StrBuf& name, const StrPtr& text, int sync, Error* e) {
  StrBuf tmp;
  TempBeside(name, &tmp);
  BlockFile f;
  bool ok = f.Open(tmp, true, e) && f.Truncate(0, e) &&
            f.WriteAt(text.Text(), (size_t)text.Length(), 0, e) &&
            (sync == BT_SYNC_OFF || f.Sync(e));
  f.Close();
  bool exists = false;
  if (ok && !BlockFile::RenameNew(tmp, name, &exists, e)) {
    if (exists) e->Set(MsgDb::WontReplace) << name;
    ok = false;
  }
  if (!ok) {
    Remove(tmp);
    return false;
  }
  return sync == BT_SYNC_OFF || BlockFile::SyncDirOf(name, e);
}

bool WriteRecord(const StrBuf& record, const Rotation& r, int sync, Error* e) {
  StrBuf text;
  text.AppendInt(r.n);
  text.Append(" ");
  text.AppendInt(r.length);
  text.Append(r.gzip ? " 1\n" : " 0\n");
  text.Append(r.saved);
  text.Append("\n");
  return WriteNamed(record, text, sync, e);
}

// 1: read into *r; 0: there is none; -1: unreadable (set in e).
int ReadRecord(const StrBuf& record, Rotation* r, Error* e) {
  off_t size = BlockFile::SizeOf(record);
  if (size < 0) return 0;
  std::string text((size_t)std::min<off_t>(size, 8192), '\0');
  BlockFile f;
  if (!f.Open(record, false, e) || f.ReadAt(text.data(), text.size(), 0, e) != (long)text.size())
    return -1;
  int n = 0, gzip = 0, used = 0;
  long long length = 0;
  size_t nl = text.find('\n');
  size_t end = nl == std::string::npos ? nl : text.find('\n', nl + 1);
  if (end == std::string::npos ||
      sscanf(text.c_str(), "%d %lld %d%n", &n, &length, &gzip, &used) != 3 || used != (int)nl ||
      n <= 0 || length <= 0 || end == nl + 1) {
    e->Set(MsgDb::RotationRecordBad) << record;
    return -1;
  }
  r->n = n;
  r->length = length;
  r->gzip = gzip != 0;
  r->saved.Set(text.c_str() + nl + 1, (int)(end - nl - 1));
  return 1;
}

// Copies bytes [from, to) of one file to the end of an open output.
bool CopyRange(const StrPtr& path, off_t from, off_t to, FileSys* out, BlockFile* outBlock,
               off_t outAt, Error* e) {
  BlockFile in;
  if (!in.Open(path, false, e)) return false;
  std::vector<char> block(kWriteChunk);
  for (off_t at = from; at < to;) {
    size_t len = (size_t)std::min<off_t>((off_t)block.size(), to - at);
    if (in.ReadAt(block.data(), len, at, e) != (long)len) return false;
    if (out) {
      out->Write(block.data(), (int)len, e);
      if (e->Test()) return false;
    } else if (!outBlock->WriteAt(block.data(), len, outAt + (at - from), e)) {
      return false;
    }
    at += (off_t)len;
  }
  return true;
}

// Carries a rotation from its record to its end (the steps and why each
// crash point is safe are told above DbRotate); announce: 0 nothing, 1 the
// cut, 2 the saving and the cut.  *cutting becomes true
// once the live journal may have lost bytes: from then on only finishing
// is right, never undoing.
bool Finish(DbEnv* env, DbJournal* j, const StrBuf& record, const Rotation& r, int announce,
            bool* cutting, Error* e) {
  *cutting = false;
  int sync = env->SyncLevel();
  StrBuf tail(record);
  tail.Append(".tail");
  StrBuf vv;
  VerifyLine(env, r.n, &vv);
  if (!j->RepairTail(e)) return false;
  if (BlockFile::SizeOf(tail) < 0) {
    off_t size = BlockFile::SizeOf(j->Path());
    if (size < 0) size = 0;
    std::string head((size_t)std::min<off_t>(size, vv.Length()), '\0');
    if (size > 0) {
      BlockFile f;
      if (!f.Open(j->Path(), false, e) ||
          f.ReadAt(head.data(), head.size(), 0, e) != (long)head.size())
        return false;
    }
    // An uncut journal begins with the journal it continues (n - 1) or
    // with records: never with the line stating n.
    bool cut = size == 0 || head == std::string(vv.Text(), (size_t)vv.Length());
    if (!cut) {
      if (size < (off_t)r.length) {
        e->Set(MsgDb::RotationShort) << j->Path() << record;
        return false;
      }
      if (BlockFile::SizeOf(r.saved) < 0) {
        if (announce > 1) {
          Error msg;
          msg.Set(MsgDb::SavingJournal) << r.saved;
          if (!DbPrintInfo(msg, e)) return false;
        }
        StrBuf tmp;
        TempBeside(r.saved, &tmp);
        std::unique_ptr<FileSys> out = OpenOutput(tmp, r.gzip, e);
        if (!out) return false;
        CopyRange(j->Path(), 0, (off_t)r.length, out.get(), nullptr, 0, e);
        out->Close(e);
        bool named = false;
        if (e->Test() || !Publish(tmp, r.saved, sync, &named, e)) {
          Remove(tmp);
          if (named) Remove(r.saved);
          return false;
        }
      }
      // A commit is judged after a crash by its "@ex@" line in the live
      // journal for as long as the table's rollback file may still be hot
      // on disk: commits clear the rollback headers without syncing them.
      // Once the journal is cut that line is gone, so the cleared headers
      // must be on disk first.
      if (sync != BT_SYNC_OFF && !env->SyncRollbacks(e)) return false;
      if (announce) {
        Error msg;
        msg.Set(MsgDb::Truncating) << j->Path();
        if (!DbPrintInfo(msg, e)) return false;
      }
      if (size == (off_t)r.length) {
        *cutting = true;
        BlockFile f;
        if (!f.Open(j->Path(), true, e) || !f.Truncate(0, e) || (sync != BT_SYNC_OFF && !f.Sync(e)))
          return false;
      } else {
        // Transactions were added after the saved part (a server went on
        // while the rotation was stopped): the journal must become the
        // line stating n followed by them, which is first written whole
        // beside it.
        StrBuf tmp;
        TempBeside(tail, &tmp);
        BlockFile t;
        bool ok = t.Open(tmp, true, e) && t.Truncate(0, e) &&
                  t.WriteAt(vv.Text(), (size_t)vv.Length(), 0, e) &&
                  CopyRange(j->Path(), (off_t)r.length, size, nullptr, &t, vv.Length(), e) &&
                  (sync == BT_SYNC_OFF || t.Sync(e));
        t.Close();
        bool exists = false;
        if (ok && !BlockFile::RenameNew(tmp, tail, &exists, e)) ok = false;
        if (!ok) {
          Remove(tmp);
          return false;
        }
        if (sync != BT_SYNC_OFF && !BlockFile::SyncDirOf(tail, e)) return false;
      }
    }
  }
  *cutting = true;
  off_t tailSize = BlockFile::SizeOf(tail);
  if (tailSize >= 0) {
    BlockFile live;
    if (!live.Open(j->Path(), true, e) || !live.Truncate(0, e) ||
        !CopyRange(tail, 0, tailSize, nullptr, &live, 0, e) ||
        (sync != BT_SYNC_OFF && !live.Sync(e)))
      return false;
    Remove(tail);
  } else if (BlockFile::SizeOf(j->Path()) <= 0) {
    // The new journal states which journal number it continues.
    if (!j->WriteRaw(vv, e)) return false;
  }
  Remove(record);
  return sync == BT_SYNC_OFF || BlockFile::SyncDirOf(record, e);
}

// Finishes a rotation that a crash or a kill stopped, if its record is
// there.  The caller holds every table for writing.
bool FinishLeft(DbEnv* env, DbJournal* j, Error* e) {
  StrBuf record;
  RecordPath(j, &record);
  Rotation r;
  int got = ReadRecord(record, &r, e);
  if (got <= 0) return got == 0;
  bool cutting = false;
  if (!Finish(env, j, record, r, 0, &cutting, e)) return false;
  Error msg;
  msg.Set(MsgDb::RotationFinished) << r.saved << record;
  LogSink::Global()->Log(msg);
  return true;
}

}  // namespace

bool DbFinishRotation(DbEnv* env, Error* e) {
  DbJournal* j = env->Journal();
  if (!j || j->IsStdout()) return true;
  StrBuf record;
  RecordPath(j, &record);
  if (BlockFile::SizeOf(record) < 0) return true;
  DbLockSet all(env);
  all.RequestAll(DB_WRITE);
  if (!all.Acquire(e)) return false;
  bool ok = FinishLeft(env, j, e);
  Error re;
  all.Release(&re);
  return ok;
}

// A rotation saves the live journal as journal N - 1 (and with -jc writes
// checkpoint N) and cuts the live journal to the line stating N.  The
// live journal cannot be renamed away (a running server keeps appending
// to the file it has open), so the saving and the cutting are two steps;
// a record file beside the journal ("<journal>.rotating": N, the length L
// of the live journal that is journal N - 1, and its name) says that a
// rotation is under way, so that a crash or a kill between them is
// finished by the next start of the server or the next rotation
// (DbFinishRotation, FinishLeft) rather than leaving the live journal
// beginning with all of journal N - 1, which a restore of the whole chain
// would then skip as out of sequence.  Steps, and the state a crash after
// each leaves:
//  1. The counter goes to N and is committed: it is the last line of what
//     becomes journal N - 1.  Crash: no record, the live journal holds the
//     increment; the next rotation saves it all under the next number.
//     The numbers have a gap, but each journal states which number it
//     continues, and a restore checks that they follow on.
//  2. The record is written whole under a temporary name, synced, and
//     takes its name.  Crash: finished later from the live journal alone.
//  3. -jc: checkpoint N is written and published (synced, named without
//     replacing, directory synced).  Crash: the record finishes the
//     rotation; checkpoint N is the tables as of the end of journal N - 1,
//     or absent, and either way the chain holds.
//  4. The first L bytes of the live journal are written to journal N - 1,
//     which is published the same way.  Crash before its name is durable:
//     it is written again from the live journal, whose first L bytes are
//     unchanged while the live journal is not cut.
//  5. Every table's rollback file is synced (see Finish), then the live
//     journal is cut to nothing and synced.  A live journal that grew past
//     L meanwhile (a kill of the rotation while a server kept serving) is
//     not cut but replaced in two steps: first a file "<record>.tail"
//     holds the line stating N and the bytes past L and takes its name,
//     then the live journal is cut and refilled from it.  Crash: a live
//     journal that is empty or begins with the line stating N is cut (no
//     uncut journal begins so); a tail file that exists is copied in
//     again.  Nothing is cut before journal N - 1 is durable.
//  6. The line stating N is appended to an empty live journal (a partial
//     one is moved aside first, as any unfinished append), the tail file
//     and then the record are removed, and the directory synced.  Crash
//     before the record is gone: the journal already begins with the line
//     stating N, and finishing again only removes the record.
// A failure (not a crash) before the cut undoes the rotation: the files it
// published go, then the record, then the counter goes back to N - 1; a
// crash between these leaves either a record that finishes the rotation
// (from the live journal; lines setting the counter back then follow the
// line stating N) or the gap of step 1.  A failure during the cut leaves the record for
// the next start to finish.
void DbRotate(DbEnv* env, const StrPtr& prefix, bool checkpoint, bool gzip, Error* e,
              SysProgress* progress) {
  // Without a journal there is nothing to save: the numbering stays.
  if (!checkpoint && !env->Journal()) {
    e->Set(MsgDb::NoJournalToSave);
    return;
  }
  DbJournal* j = env->Journal();
  bool live = j && !j->IsStdout();
  if (live && !FinishLeft(env, j, e)) return;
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
  StrBuf ckpName, record, tmp;
  Rotation r;
  bool recorded = false;
  auto undo = [&]() {
    Remove(tmp);
    Remove(ckpName);
    Remove(r.saved);
    if (env->SyncLevel() != BT_SYNC_OFF && (ckpName.Length() || r.saved.Length())) {
      Error se;  // the removals are tried; a directory that fails to sync stays as it is
      BlockFile::SyncDirOf(ckpName.Length() ? ckpName : r.saved, &se);
    }
    // The record goes after the files it would publish again.  (Should a
    // power loss bring it back with the files gone, it finishes the
    // rotation from the live journal, whose lines past it then set the
    // counter back: the chain still holds.)
    if (recorded) {
      Remove(record);
      if (env->SyncLevel() != BT_SYNC_OFF) {
        Error se;
        BlockFile::SyncDirOf(record, &se);
      }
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
  }
  if (live) {
    r.n = n;
    r.length = (long long)j->Offset();
    r.gzip = gzip;
    DbSavedJournalName(prefix, n, gzip, &r.saved);
    if (!checkpoint) {
      // Saving starts with the record.
      Error msg;
      msg.Set(MsgDb::SavingJournal) << r.saved;
      if (!DbPrintInfo(msg, e)) {
        r.saved.Clear();
        undo();
        return;
      }
    }
    RecordPath(j, &record);
    if (!WriteRecord(record, r, env->SyncLevel(), e)) {
      // A record that took its name but whose directory did not sync
      // goes again.
      if (BlockFile::SizeOf(record) >= 0) recorded = true;
      r.saved.Clear();
      ckpName.Clear();
      undo();
      return;
    }
    recorded = true;
  }
  if (checkpoint) {
    DbCheckpointOptions opt;
    opt.gzip = gzip;
    opt.progress = progress;
    TempBeside(ckpName, &tmp);
    DbWriteCheckpoint(env, tmp, opt, e);
    bool named = false;
    if (!e->Test() && Publish(tmp, ckpName, env->SyncLevel(), &named, e)) tmp.Clear();
    if (e->Test()) {
      if (!named) ckpName.Clear();  // a file under this name stays
      r.saved.Clear();              // not written yet: one there is not ours
      undo();
      return;
    }
  }
  if (!live) return;
  bool savedBefore = BlockFile::SizeOf(r.saved) >= 0;
  if (savedBefore) {
    // Never ours: the numbering went back.  Nothing is replaced.
    e->Set(MsgDb::WontReplace) << r.saved;
    r.saved.Clear();
    undo();
    return;
  }
  bool cutting = false;
  if (!Finish(env, j, record, r, checkpoint ? 2 : 1, &cutting, e) && !cutting) undo();
}
