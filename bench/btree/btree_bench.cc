// Benchmark of the B-tree file against SQLite: N inserts in random order of
// keys shaped like revision rows (a depot path, a NUL, and a descending
// revision number) with about 60 bytes of data each, N point gets in
// another random order, and one full scan.  Both engines write one file
// with 8192-byte pages inside one transaction (one write lock here, one
// BEGIN/COMMIT there) and run in the same process, one after the other.
//
// Usage: btree_bench WORKDIR [N]
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btree/btcursor.h"
#include "btree/btree.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Row {
  std::string key, data;
};

// Keys: //depot/<area>/<dir>/file<n>.c then NUL then 4 bytes big-endian
// of (2^31 - 1 - rev), so later revisions sort first bytewise.
std::vector<Row> MakeRows(int n) {
  std::vector<Row> rows;
  rows.reserve((size_t)n);
  std::mt19937 rng(42);
  static const char* areas[] = {"main", "rel1", "rel2", "dev", "sandbox"};
  for (int i = 0; rows.size() < (size_t)n; i++) {
    char path[128];
    std::snprintf(path, sizeof path, "//depot/%s/src/module%03d/file%05d.c", areas[i % 5],
                  (i / 5) % 311, i / 7);
    int revs = 1 + (int)(rng() % 6);
    for (int r = 1; r <= revs && rows.size() < (size_t)n; r++) {
      Row row;
      row.key = path;
      row.key.push_back('\0');
      uint32_t d = 0x7fffffffu - (uint32_t)r;
      for (int b = 3; b >= 0; b--) row.key.push_back((char)(d >> (8 * b) & 0xff));
      row.data.assign(60, '\0');
      for (auto& c : row.data) c = (char)(rng() & 0xff);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

long FileSize(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "btree_bench: %s failed\n", what);
    std::exit(1);
  }
}

StrBuf Bytes(const std::string& s) {
  StrBuf b;
  b.Set(s.data(), (int)s.size());
  return b;
}

}  // namespace

// Many small transactions on an existing table (each replacing a few rows
// and committing), with or without the rollback file, at one sync level.
double SmallTransactions(const std::string& path, const std::vector<Row>& rows, bool rollback,
                         int sync, int transactions) {
  BTree t;
  Error e;
  BTOptions opt;
  opt.rollback = rollback;
  opt.sync = sync;
  Check(t.Open(Bytes(path), BT_READWRITE, opt, &e), "open");
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, rows.size() - 1);
  std::string data(60, 'u');
  auto t0 = Clock::now();
  for (int x = 0; x < transactions; x++) {
    Check(t.Lock(true, &e), "lock");
    data[0] = (char)('a' + x % 26);
    for (int i = 0; i < 10; i++)
      Check(t.Put(Bytes(rows[pick(rng)].key), Bytes(data), &e) == BT_REPLACED, "replace");
    Check(t.Unlock(&e), "unlock");
  }
  double s = Since(t0);
  t.Close(&e);
  return s;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: btree_bench WORKDIR [N]\n");
    return 2;
  }
  std::string dir = argv[1];
  int n = argc > 2 ? std::atoi(argv[2]) : 1000000;
  std::vector<Row> rows = MakeRows(n);
  std::vector<int> insertOrder(rows.size()), getOrder(rows.size());
  for (size_t i = 0; i < rows.size(); i++) insertOrder[i] = getOrder[i] = (int)i;
  std::mt19937 rng(7);
  std::shuffle(insertOrder.begin(), insertOrder.end(), rng);
  std::shuffle(getOrder.begin(), getOrder.end(), rng);

  // ---- B-tree ----
  std::string btPath = dir + "/db.rev";
  std::remove(btPath.c_str());
  double btInsert, btGet, btScan;
  BTCacheStats afterInsert, afterAll;
  {
    BTree t;
    Error e;
    BTOptions opt;  // 8192-byte pages, the revision table's 512 KB cache
    opt.sync = BT_SYNC_OFF;  // as SQLite's synchronous=OFF below; crash safe
    Check(t.Open(Bytes(btPath), BT_READWRITE, opt, &e), "open");
    auto t0 = Clock::now();
    Check(t.Lock(true, &e), "lock");
    for (int i : insertOrder)
      Check(t.Put(Bytes(rows[(size_t)i].key), Bytes(rows[(size_t)i].data), &e) == BT_OK, "put");
    Check(t.Unlock(&e), "unlock");
    btInsert = Since(t0);
    afterInsert = t.CacheStats();

    Check(t.Lock(false, &e), "lock");
    t0 = Clock::now();
    StrBuf data;
    for (int i : getOrder) {
      Check(t.Get(Bytes(rows[(size_t)i].key), &data, &e) == BT_OK, "get");
      Check(data.Length() == 60, "get length");
    }
    btGet = Since(t0);
    t0 = Clock::now();
    BTCursor c(&t);
    c.SeekStart(&e);
    StrBuf k;
    long count = 0;
    while (c.Next(&k, &data, &e)) count++;
    btScan = Since(t0);
    Check(count == (long)rows.size() && !e.Test(), "scan");
    t.Unlock(&e);
    afterAll = t.CacheStats();
    t.Close(&e);
  }

  // ---- The cost of crash safety: small transactions on the table above,
  // with and without the rollback file, unsynced and fully synced. ----
  // Each is run twice, alternating, and the faster run counts: the first
  // run after the inserts above shares the disk with their write-back.
  auto best = [&](bool rollback, int sync, int n, double other) {
    double t = SmallTransactions(btPath, rows, rollback, sync, n);
    return other < t ? other : t;
  };
  double safeOff = best(true, BT_SYNC_OFF, 5000, 1e30);
  double bareOff = best(false, BT_SYNC_OFF, 5000, 1e30);
  safeOff = best(true, BT_SYNC_OFF, 5000, safeOff);
  bareOff = best(false, BT_SYNC_OFF, 5000, bareOff);
  double safeFull = best(true, BT_SYNC_FULL, 300, 1e30);
  double bareFull = best(false, BT_SYNC_FULL, 300, 1e30);
  safeFull = best(true, BT_SYNC_FULL, 300, safeFull);
  bareFull = best(false, BT_SYNC_FULL, 300, bareFull);

  // ---- SQLite ----
  std::string sqPath = dir + "/rev.sqlite";
  std::remove(sqPath.c_str());
  double sqInsert, sqGet, sqScan, sqSmall = 0;
  {
    sqlite3* db = nullptr;
    Check(sqlite3_open(sqPath.c_str(), &db) == SQLITE_OK, "sqlite open");
    sqlite3_exec(db, "PRAGMA page_size=8192; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    Check(sqlite3_exec(db, "CREATE TABLE rev(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "create");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rev VALUES(?1, ?2)", -1, &ins, nullptr);
    auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i : insertOrder) {
      const Row& r = rows[(size_t)i];
      sqlite3_bind_blob(ins, 1, r.key.data(), (int)r.key.size(), SQLITE_STATIC);
      sqlite3_bind_blob(ins, 2, r.data.data(), (int)r.data.size(), SQLITE_STATIC);
      Check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(ins);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqInsert = Since(t0);
    sqlite3_finalize(ins);

    sqlite3_stmt* get = nullptr;
    sqlite3_prepare_v2(db, "SELECT v FROM rev WHERE k = ?1", -1, &get, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    t0 = Clock::now();
    for (int i : getOrder) {
      const Row& r = rows[(size_t)i];
      sqlite3_bind_blob(get, 1, r.key.data(), (int)r.key.size(), SQLITE_STATIC);
      Check(sqlite3_step(get) == SQLITE_ROW, "sqlite get");
      Check(sqlite3_column_bytes(get, 0) == 60, "sqlite get length");
      sqlite3_reset(get);
    }
    sqGet = Since(t0);
    sqlite3_finalize(get);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT k, v FROM rev ORDER BY k", -1, &scan, nullptr);
    t0 = Clock::now();
    long count = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      (void)sqlite3_column_blob(scan, 0);
      (void)sqlite3_column_blob(scan, 1);
      count++;
    }
    sqScan = Since(t0);
    Check(count == (long)rows.size(), "sqlite scan");
    sqlite3_finalize(scan);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Small transactions, as for the B-tree above (rollback journal, the
    // same sync setting).
    sqlite3_stmt* up = nullptr;
    sqlite3_prepare_v2(db, "UPDATE rev SET v = ?2 WHERE k = ?1", -1, &up, nullptr);
    std::mt19937 urng(11);
    std::uniform_int_distribution<size_t> pick(0, rows.size() - 1);
    std::string udata(60, 'u');
    auto u0 = Clock::now();
    for (int x = 0; x < 5000; x++) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      udata[0] = (char)('a' + x % 26);
      for (int i = 0; i < 10; i++) {
        const Row& r = rows[pick(urng)];
        sqlite3_bind_blob(up, 1, r.key.data(), (int)r.key.size(), SQLITE_STATIC);
        sqlite3_bind_blob(up, 2, udata.data(), (int)udata.size(), SQLITE_STATIC);
        Check(sqlite3_step(up) == SQLITE_DONE, "sqlite update");
        sqlite3_reset(up);
      }
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    }
    sqSmall = Since(u0);
    sqlite3_finalize(up);
    sqlite3_close(db);
  }

  std::printf("BENCH btree.rows %zu rows\n", rows.size());
  std::printf("BENCH btree.insert %.3f s\n", btInsert);
  std::printf("BENCH btree.get %.3f s\n", btGet);
  std::printf("BENCH btree.scan %.3f s\n", btScan);
  std::printf("BENCH sqlite.insert %.3f s\n", sqInsert);
  std::printf("BENCH sqlite.get %.3f s\n", sqGet);
  std::printf("BENCH sqlite.scan %.3f s\n", sqScan);
  std::printf("BENCH btree.insert.ratio %.2f x\n", btInsert / sqInsert);
  std::printf("BENCH btree.get.ratio %.2f x\n", btGet / sqGet);
  std::printf("BENCH btree.scan.ratio %.2f x\n", btScan / sqScan);
  std::printf("BENCH btree.smalltx.safe %.3f s\n", safeOff);
  std::printf("BENCH btree.smalltx.bare %.3f s\n", bareOff);
  std::printf("BENCH sqlite.smalltx %.3f s\n", sqSmall);
  std::printf("BENCH btree.smalltx.ratio %.2f x\n", safeOff / sqSmall);
  std::printf("BENCH btree.crashsafe.overhead %.2f x\n", safeOff / bareOff);
  std::printf("BENCH btree.crashsafe.overhead.fullsync %.2f x\n", safeFull / bareFull);
  std::printf("BENCH btree.file.size %ld bytes\n", FileSize(btPath));
  std::printf("BENCH sqlite.file.size %ld bytes\n", FileSize(sqPath));
  std::printf("BENCH btree.insert.pages.read %ld pages\n", afterInsert.pagesIn);
  std::printf("BENCH btree.insert.pages.written %ld pages\n", afterInsert.pagesOut);
  std::printf("BENCH btree.getscan.pages.read %ld pages\n", afterAll.pagesIn - afterInsert.pagesIn);
  return 0;
}
