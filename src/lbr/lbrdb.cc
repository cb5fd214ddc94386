/*
 * Keeps kind-2 revisions as rows of one shared B-tree table, keyed by file and revision. A read
 * fetches and decodes the whole row into content_ under a short read lock. A write collects bytes
 * in content_ until Commit encodes and stores them under a write lock. Every table access goes
 * through WithTable, so each successful open is matched by a close and each lock by an unlock.
 */
#include "lbr/lbrdb.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "btree/btree.h"
#include "lbr/msglbr.h"
#include "support/debug.h"

// A function-local static, so the path exists on first use. SetTablePath changes it for every
// LbrDb in the process.
static StrBuf& TablePathStore() {
  static StrBuf path("tiny.db");
  return path;
}

void LbrDb::SetTablePath(const StrPtr& path) { TablePathStore().Set(path); }
const StrBuf& LbrDb::TablePath() { return TablePathStore(); }

// For example, file "a/b.c" with revision "1.3" gives the key "a/b.c/1.3".
LbrDb::LbrDb(const StrPtr& lbrFile, const StrPtr& lbrRev) : Lbr(lbrFile, lbrRev) {
  key_.Set(lbrFile);
  key_.Append("/");
  key_.Append(lbrRev);
}

namespace {

constexpr int kRecordVersion = 0;
constexpr int kValueOffset = 5;  // version byte and length word

// The key bytes: DBkey and its NUL.
StrBuf EncodedKey(const StrPtr& key) {
  StrBuf k;
  k.Set(key);
  k.Append("", 1);
  return k;
}

// For example, content "abc" becomes 8 bytes: version 0, the length 3 as a native-order 32-bit
// word, then abc.
void EncodeRow(const StrPtr& content, StrBuf* data) {
  char head[kValueOffset];
  head[0] = (char)kRecordVersion;
  uint32_t len = (uint32_t)content.Length();
  memcpy(head + 1, &len, 4);
  data->Set(head, kValueOffset);
  data->Append(content);
}

// The DBvalue of a stored row; false when the bytes are not a row.
bool DecodeRow(const StrBuf& data, StrBuf* content) {
  // Too-short data or another version is rejected before the length word is read.
  if (data.Length() < kValueOffset || data.Text()[0] != (char)kRecordVersion) return false;
  uint32_t len;
  memcpy(&len, data.Text() + 1, 4);
  // The stored length must equal exactly the byte count after the header, so a row with missing or
  // extra bytes is reported instead of being served.
  if ((uint64_t)len != (uint64_t)(data.Length() - kValueOffset)) return false;
  content->Set(data.Text() + kValueOffset, (int)len);
  return true;
}

// One locked operation on the table: open, lock, run, unlock, close.
template <typename Fn>
void WithTable(bool write, Error* e, Fn fn) {
  BTree tree;
  BTOptions opt;
  // When the open fails nothing else runs, and there is nothing to close.
  if (!tree.Open(LbrDb::TablePath(), write ? BT_READWRITE : BT_READ, opt, e)) return;
  if (tree.Lock(write, e)) {
    fn(tree);
    // Unlock and close errors are merged only when nothing failed earlier, so the first cause is
    // the one reported.
    Error unlockErr;
    tree.Unlock(&unlockErr);
    if (!e->Test()) e->Merge(unlockErr);
  }
  Error closeErr;
  tree.Close(&closeErr);
  if (!e->Test()) e->Merge(closeErr);
}

}  // namespace

// Write mode only resets the buffer; the table is not touched until Commit.
void LbrDb::Open(bool forWrite, Error* e) {
  content_.Clear();
  readPos_ = 0;
  if (forWrite) return;
  if (DebugLevel(DebugArea::lbr) > 0) DebugTrace("LbrDbOpen: %s %s\n", lbrFile_.Text(), lbrRev_.Text());
  // BT_NOTFOUND becomes the no-revision message. A found row that DecodeRow rejects is reported by
  // its key.
  WithTable(false, e, [&](BTree& t) {
    StrBuf data;
    int r = t.Get(EncodedKey(key_), &data, e);
    if (r == BT_NOTFOUND) e->Set(MsgLbr::DbNoRevision) << lbrRev_ << lbrFile_;
    else if (r == BT_OK && !DecodeRow(data, &content_)) e->Set(MsgLbr::DbBadRow) << key_;
  });
}

void LbrDb::Write(const char* buf, int len, Error*) { content_.Append(buf, len); }

// Serves from the buffer Open filled. Once readPos_ reaches the length it returns 0, which callers
// take as the end.
int LbrDb::Read(char* buf, int maxLen, Error*) {
  int n = content_.Length() - readPos_;
  if (n > maxLen) n = maxLen;
  if (n <= 0) return 0;
  memcpy(buf, content_.Text() + readPos_, (size_t)n);
  readPos_ += n;
  return n;
}

// Stores whatever Write collected, so a commit with nothing written stores a row with L = 0.
void LbrDb::Commit(Error* e) {
  WithTable(true, e, [&](BTree& t) {
    StrBuf data;
    EncodeRow(content_, &data);
    if (t.Put(EncodedKey(key_), data, e) == BT_KEYTOOBIG) e->Set(MsgLbr::DbKeyTooBig) << key_;
  });
}

void LbrDb::Delete(Error* e) {
  WithTable(true, e, [&](BTree& t) { t.Delete(EncodedKey(key_), e); });
}
