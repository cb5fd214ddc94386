#include "lbr/lbrdb.h"

#include <cstdio>

#include "btree/btree.h"
#include "lbr/msglbr.h"
#include "support/debug.h"

static StrBuf& TablePathStore() {
  static StrBuf path("tiny.db");
  return path;
}

void LbrDb::SetTablePath(const StrPtr& path) { TablePathStore().Set(path); }
const StrBuf& LbrDb::TablePath() { return TablePathStore(); }

LbrDb::LbrDb(const StrPtr& lbrFile, const StrPtr& lbrRev) : Lbr(lbrFile, lbrRev) {
  key_.Set(lbrFile);
  key_.Append("/");
  key_.Append(lbrRev);
}

namespace {

// One locked operation on the table: open, lock, run, unlock, close.
template <typename Fn>
void WithTable(bool write, Error* e, Fn fn) {
  BTree tree;
  BTOptions opt;
  if (!tree.Open(LbrDb::TablePath(), write ? BT_READWRITE : BT_READ, opt, e)) return;
  if (tree.Lock(write, e)) {
    fn(tree);
    Error unlockErr;
    tree.Unlock(&unlockErr);
    if (!e->Test()) e->Merge(unlockErr);
  }
  Error closeErr;
  tree.Close(&closeErr);
  if (!e->Test()) e->Merge(closeErr);
}

}  // namespace

void LbrDb::Open(bool forWrite, Error* e) {
  content_.Clear();
  readPos_ = 0;
  if (forWrite) return;
  if (DebugLevel(DebugArea::lbr) > 0) fprintf(stderr, "LbrDbOpen: %s %s\n", lbrFile_.Text(), lbrRev_.Text());
  WithTable(false, e, [&](BTree& t) {
    int r = t.Get(key_, &content_, e);
    if (r == BT_NOTFOUND) e->Set(MsgLbr::DbNoRevision) << lbrRev_ << lbrFile_;
  });
}

void LbrDb::Write(const char* buf, int len, Error*) { content_.Append(buf, len); }

int LbrDb::Read(char* buf, int maxLen, Error*) {
  int n = content_.Length() - readPos_;
  if (n > maxLen) n = maxLen;
  if (n <= 0) return 0;
  memcpy(buf, content_.Text() + readPos_, (size_t)n);
  readPos_ += n;
  return n;
}

void LbrDb::Commit(Error* e) {
  WithTable(true, e, [&](BTree& t) {
    if (t.Put(key_, content_, e) == BT_KEYTOOBIG) e->Set(MsgLbr::DbKeyTooBig) << key_;
  });
}

void LbrDb::Delete(Error* e) {
  WithTable(true, e, [&](BTree& t) { t.Delete(key_, e); });
}
