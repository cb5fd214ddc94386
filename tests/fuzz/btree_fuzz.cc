// Fuzz target: arbitrary bytes as a table file.  The file is opened as a
// reader and walked every way the server walks tables (statistics,
// verification, key-order and file-order scans, point gets), then opened as
// a writer that puts and deletes a few rows.  Damage must give messages,
// never crashes, hangs or unbounded memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "btree/btcursor.h"
#include "btree/btree.h"

namespace {

std::string ScratchPath() {
  static std::string path = "/tmp/kx_btree_fuzz." + std::to_string(getpid());
  return path;
}

StrBuf Bytes(const std::string& s) {
  StrBuf b;
  b.Set(s.data(), (int)s.size());
  return b;
}

void Walk(BTree* t) {
  Error e;
  StrBuf out;
  t->StatText(&out, true, &e);
  e.Clear();
  t->Verify(false, &out, &e);
  e.Clear();
  t->DumpNode(1, &out, &e);
  e.Clear();
  if (!t->Lock(false, &e)) return;
  BTCursor c(t);
  c.SeekStart(&e);
  StrBuf k, d;
  for (int i = 0; i < 5000 && c.Next(&k, &d, &e); i++) {
  }
  e.Clear();
  BTSeqCursor s(t);
  for (int i = 0; i < 5000 && s.Next(&k, &d, &e); i++) {
  }
  e.Clear();
  t->Get(Bytes("key"), &d, &e);
  t->Unlock(&e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  BTOptions opt;
  opt.pageSize = 512;
  opt.cacheBudget = 16 * 1024;
  {
    BTree t;
    Error e;
    if (t.Open(Bytes(path), BT_READ, opt, &e)) Walk(&t);
  }
  {
    BTree t;
    Error e;
    if (t.Open(Bytes(path), BT_READWRITE, opt, &e) && t.Lock(true, &e)) {
      for (int i = 0; i < 40 && !e.Test(); i++) {
        std::string k = "k" + std::to_string(i * 7919 % 101);
        if (i % 3 == 2) t.Delete(Bytes(k), &e);
        else t.Put(Bytes(k), Bytes(std::string((size_t)(i * 37 % 700), 'v')), &e);
      }
      t.Unlock(&e);
      e.Clear();
      Walk(&t);
    }
  }
  std::remove(path.c_str());
  return 0;
}
