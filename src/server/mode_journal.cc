// kxd -j: checkpoint (-jc), journal rotation (-jj), dump (-jd, -jds, with
// -p level) and restore (-jr, with -b and -f).  The database is opened with
// the configured journal (read-only for the dump), every table is locked in
// one lock set, and the operation runs.
#include <cstdio>

#include "db/checkpoint.h"
#include "db/dbenv.h"
#include "db/msgdb.h"
#include "db/restore.h"
#include "server/modes.h"
#include "sys/progress.h"
#include "sys/logsink.h"

namespace {

int Fail(const Error& e) {
  LogSink::Global()->Log(e);
  return 255;
}

// A database without the upgrade counter is announced before it is
// written.
void AnnounceNew(DbEnv* env, const ServerSettings& s, Error* e) {
  if (!DbCounters::IsNewDatabase(env, e) || e->Test()) return;
  Error info;
  info.Set(MsgDb::NewDatabase) << s.root;
  DbPrintInfo(info, e);
}

}  // namespace

int RunJournalMode(const ServerSettings& s, int argc, char** argv) {
  Error e;
  char op = s.journalOp[0];
  if (op != 'c' && op != 'j' && op != 'd' && op != 'r') {
    e.Set(MsgDb::UnknownJournalFlag);
    return Fail(e);
  }
  if (op == 'd' && argc < 1) {
    e.Set(MsgDb::NoDumpFile);
    return Fail(e);
  }
  if (op == 'r' && argc < 1) {
    e.Set(MsgDb::NoRestoreFiles);
    return Fail(e);
  }

  DbEnv env;
  env.Open(StrRef("."), s.JournalOrNull(), op == 'd', &e);
  if (e.Test()) return Fail(e);
  if (op != 'd') {
    AnnounceNew(&env, s, &e);
    if (e.Test()) return Fail(e);
  }

  DbLockSet all(&env);
  all.RequestAll(op == 'd' ? DB_READ : DB_WRITE);
  if (!all.Acquire(&e)) return Fail(e);

  int partial = 0;  // restore: files not wholly replayed
  switch (op) {
    case 'c':
    case 'j': {
      SysProgress progress("Checkpointing");
      DbRotate(&env, argc ? StrRef(argv[0]) : StrRef(""), op == 'c', s.gzip, &e, &progress);
      progress.Done();
      break;
    }
    case 'd': {
      Error info;
      info.Set(MsgDb::Dumping) << argv[0];
      if (StrRef(argv[0]) == "-") {
        // The dump itself goes to standard output; the announcement must
        // not land in the middle of it.
        LogSink::Global()->LogUntagged(info);
      } else if (!DbPrintInfo(info, &e)) {
        break;
      }
      DbCheckpointOptions opt;
      opt.level = s.dumpLevel > 0 ? s.dumpLevel : 0;
      opt.sequential = s.journalOp.Length() > 1 && s.journalOp[1] == 's';
      opt.gzip = s.gzip;
      DbWriteCheckpoint(&env, StrRef(argv[0]), opt, &e);
      break;
    }
    case 'r': {
      DbRestoreOptions opt;
      opt.force = s.force;
      opt.bunch = s.batchSize > 0 ? s.batchSize : 5000;
      SysProgress progress("Recovering");
      opt.progress = &progress;
      partial = DbRestoreFiles(&env, argc, argv, opt, &e);
      progress.Done();
      break;
    }
  }
  all.Release(&e);
  if (op != 'd' && !e.Test()) env.RemoveIdleRollbacks(&e);
  env.Close(&e);
  if (e.Test()) return Fail(e);
  if (partial) {
    // What could be replayed stays; the administrator must judge whether
    // what was not (listed above) was ever committed.
    Error w;
    w.Set(MsgDb::RestoreIncomplete) << partial;
    LogSink::Global()->Log(w);
    return 1;
  }
  return 0;
}
