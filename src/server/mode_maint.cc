// kxd -x: offline maintenance.  -xv verifies every table, -xr verifies and
// repairs, -xi switches the database to Unicode mode after checking every
// stored text; -xf selects one of the named data repairs; -xu, -xU and -xx
// run the database upgrades and the consistency check (db/upgrade.h).
#include <cstdio>

#include "db/checkpoint.h"
#include "db/dbenv.h"
#include "db/dbmaint.h"
#include "db/msgdb.h"
#include "db/upgrade.h"
#include "server/modes.h"
#include "sys/logsink.h"
#include "sys/stdoutput.h"

namespace {

int Fail(const Error& e) {
  LogSink::Global()->Log(e);
  return 255;
}

}  // namespace

int RunMaintMode(const ServerSettings& s, int argc, char** argv) {
  Error e;
  char op = s.maintOp[0];
  switch (op) {
    case 'i': case 'u': case 'U': case 'f': case 'v': case 'r': case 'x': break;
    default:
      e.Set(MsgDb::UnknownXOp);
      return Fail(e);
  }
  if ((op == 'f' && argc != 1) || (op == 'U' && argc < 1)) {
    e.Set(MsgDb::UnknownJournalFlag);
    return Fail(e);
  }
  if (op == 'f' && !DbIsDataRepair(StrRef(argv[0]))) {
    e.Set(MsgDb::UnknownJournalFlag);
    return Fail(e);
  }

  DbEnv env;
  env.Open(StrRef("."), s.JournalOrNull(), false, &e);
  if (e.Test()) return Fail(e);

  StrBuf out;
  int badTables = 0;
  switch (op) {
    case 'v':
    case 'r':
      badTables = DbVerifyAll(&env, op == 'r', &out, &e);
      break;
    case 'i':
      DbSwitchToUnicode(&env, &out, &e);
      if (!e.Test()) {
        Error info;
        info.Set(MsgDb::UnicodeSwitched);
        StrBuf t;
        info.Fmt(&t);
        out.Append(t);
        out.Append("\n");
      }
      break;
    case 'f':
      DbRunDataRepair(&env, StrRef(argv[0]), &out, &e);
      break;
    case 'u':
      DbUpgrade(&env, false, &out, &e);
      break;
    case 'U':
      DbUpgradeNamed(&env, argc, argv, &out, &e);
      break;
    case 'x':
      DbConsistencyCheck(&env, argc, argv, "jnl.fix", &out, &e);
      break;
  }
  // What was found is printed even when the operation then failed.
  Error we;
  if (!SysWriteStdout(out, &we)) e.Merge(we);
  env.Close(&e);
  if (e.Test()) return Fail(e);
  // A validation that reports a problem never reads as success: it fails
  // as every mode that ends in an error does (the report stays on the
  // standard output).
  if (op == 'v' && badTables) {
    Error bad;
    bad.Set(MsgDb::VerifyProblems) << badTables;
    return Fail(bad);
  }
  return 0;
}
