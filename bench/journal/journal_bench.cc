// Restore and dump speed of the journal code, measured through the real
// kxd, with SQLite loading the same rows in one transaction as the peer.
//
//   journal_bench KXD WORKDIR [RECORDS]
//
// Prints:
//   BENCH journal.restore.seconds  kxd -jr of the checkpoint into an empty root
//   BENCH journal.sqlite.seconds   SQLite: the same rows, one transaction
//   BENCH journal.restore.ratio    restore time / SQLite time (goal <= 1.0)
//   BENCH journal.restore.cpu.ratio  the same with CPU seconds (user + system)
//   BENCH journal.dump.seconds     kxd -jd of the restored database
//   BENCH journal.dump.rate        dump bytes / dump time in MB/s (goal >= 100)
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/journalfmt.h"

extern char** environ;

namespace {

// CPU seconds (user + system) of this process or of its waited-for children.
double Cpu(int who) {
  rusage ru;
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int RunKxd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Row {
  std::string dfile;
  int rev, type, action, change, date, modtime;
  unsigned char digest[16];
  long long size;
};

// Row i of the data set: 5 revisions per file, in checkpoint (key) order.
Row MakeRow(long i) {
  Row r;
  long file = i / 5;
  char buf[96];
  snprintf(buf, sizeof buf, "//depot/main/dir%04ld/sub%02ld/file%07ld.c", file / 1000, file % 37, file);
  r.dfile = buf;
  r.rev = 5 - (int)(i % 5);
  r.type = 0x1003;
  r.action = r.rev == 1 ? 0 : 1;
  r.change = (int)(i + 1);
  r.date = 1100000000 + (int)i;
  r.modtime = r.date - 60;
  for (int k = 0; k < 16; k++) r.digest[k] = (unsigned char)((i * 31 + k * 7) & 0xff);
  r.size = 1000 + (i % 50000);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: journal_bench KXD WORKDIR [RECORDS]\n");
    return 2;
  }
  std::string kxd = argv[1], work = argv[2];
  long n = argc > 3 ? atol(argv[3]) : 1000000;

  // The checkpoint.
  const DbSchema& s = DbSchema::Get();
  const DbTableSchema& rev = s.Table(s.Find(StrRef("db.rev")));
  std::string ckp = work + "/bench.ckp";
  FILE* f = fopen(ckp.c_str(), "w");
  if (!f) return 1;
  DbRecord rec(&rev.Current());
  StrBuf buf;
  for (long i = 0; i < n; i++) {
    Row r = MakeRow(i);
    rec.SetStr(REdfile, r.dfile.c_str());
    rec.SetInt(RErev, r.rev);
    rec.SetInt(REtype, r.type);
    rec.SetInt(REaction, r.action);
    rec.SetInt(REchange, r.change);
    rec.SetInt(REdate, r.date);
    rec.SetInt(REmodtime, r.modtime);
    rec.SetOctets(REdigest, r.digest);
    rec.SetInt(REsize, r.size);
    rec.SetStr(REafile, r.dfile.c_str());
    rec.SetStr(REarev, "1.1");
    DbJournalFmt::AppendRecord(&buf, JOP_PUT, StrRef("db.rev"), rec);
    if (buf.Length() > (1 << 20)) {
      fwrite(buf.Text(), 1, buf.Length(), f);
      buf.Clear();
    }
  }
  DbJournalFmt::AppendMarker(&buf, JOP_END, 1, 1);
  fwrite(buf.Text(), 1, buf.Length(), f);
  fclose(f);

  // kxd -jr into an empty root, journal off.
  std::string root = work + "/root";
  mkdir(root.c_str(), 0777);
  double t0 = Now();
  double c0 = Cpu(RUSAGE_CHILDREN);
  if (RunKxd({kxd, "-r", root, "-J", "off", "-jr", ckp}) != 0) {
    fprintf(stderr, "restore failed\n");
    return 1;
  }
  double restore = Now() - t0;
  double restoreCpu = Cpu(RUSAGE_CHILDREN) - c0;

  // kxd -jd of the result.
  std::string dump = root + "/bench.dump";
  t0 = Now();
  if (RunKxd({kxd, "-r", root, "-J", "off", "-jd", dump}) != 0) {
    fprintf(stderr, "dump failed\n");
    return 1;
  }
  double dumpTime = Now() - t0;
  struct stat st;
  stat(dump.c_str(), &st);

  // SQLite: the same rows in one transaction, into a table keyed like
  // db.rev.
  std::string dbfile = work + "/bench.sqlite";
  sqlite3* db;
  if (sqlite3_open(dbfile.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db,
               "CREATE TABLE rev (dfile TEXT, rev INTEGER, type INTEGER, action INTEGER, "
               "change INTEGER, date INTEGER, modtime INTEGER, digest BLOB, size INTEGER, "
               "traitlot INTEGER, alazy INTEGER, afile TEXT, arev TEXT, atype INTEGER, "
               "PRIMARY KEY (dfile, rev DESC)) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  t0 = Now();
  c0 = Cpu(RUSAGE_SELF);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO rev VALUES (?,?,?,?,?,?,?,?,?,0,0,?,'1.1',0)", -1, &ins,
                     nullptr);
  for (long i = 0; i < n; i++) {
    Row r = MakeRow(i);
    sqlite3_bind_text(ins, 1, r.dfile.c_str(), (int)r.dfile.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, r.rev);
    sqlite3_bind_int(ins, 3, r.type);
    sqlite3_bind_int(ins, 4, r.action);
    sqlite3_bind_int(ins, 5, r.change);
    sqlite3_bind_int(ins, 6, r.date);
    sqlite3_bind_int(ins, 7, r.modtime);
    sqlite3_bind_blob(ins, 8, r.digest, 16, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 9, r.size);
    sqlite3_bind_text(ins, 10, r.dfile.c_str(), (int)r.dfile.size(), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double sqlite = Now() - t0;
  double sqliteCpu = Cpu(RUSAGE_SELF) - c0;
  sqlite3_close(db);

  printf("BENCH journal.restore.seconds %.3f s\n", restore);
  printf("BENCH journal.sqlite.seconds %.3f s\n", sqlite);
  printf("BENCH journal.restore.ratio %.3f ratio\n", restore / sqlite);
  printf("BENCH journal.restore.cpu.ratio %.3f ratio\n", restoreCpu / sqliteCpu);
  printf("BENCH journal.dump.seconds %.3f s\n", dumpTime);
  printf("BENCH journal.dump.rate %.1f MB/s\n", st.st_size / 1e6 / dumpTime);
  return 0;
}
