// Helpers shared by the B-tree tests (the scratch directory is TestDir):
// short-hands for opening, locking and checking trees (raw file bytes are
// read and written with ReadFile/WriteFile of tests/common).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "btree/btcursor.h"
#include "btree/btree.h"
#include "common/testdir.h"
#include "common/testfile.h"

inline StrBuf S(const std::string& s) {
  StrBuf b;
  b.Set(s.data(), (int)s.size());
  return b;
}

inline std::string Str(const StrPtr& s) { return std::string(s.Text(), (size_t)s.Length()); }

// Opens (read-write unless told otherwise) and expects success.
inline void OpenTree(BTree* t, const std::string& path, BTOpenMode mode = BT_READWRITE,
                     BTOptions opt = BTOptions()) {
  Error e;
  ASSERT_TRUE(t->Open(S(path), mode, opt, &e)) << Str(e.Text());
}

// Verifies the tree and returns the report (expects no problems).
inline std::string VerifyClean(BTree* t) {
  Error e;
  StrBuf rep;
  BTVerifyResult r = t->Verify(false, &rep, &e);
  EXPECT_FALSE(e.Test()) << Str(e.Text());
  EXPECT_TRUE(r.ok()) << Str(rep);
  return Str(rep);
}

inline std::vector<std::pair<std::string, std::string>> ScanAll(BTree* t) {
  std::vector<std::pair<std::string, std::string>> out;
  BTCursor c(t);
  Error e;
  c.SeekStart(&e);
  StrBuf k, d;
  while (c.Next(&k, &d, &e)) out.emplace_back(Str(k), Str(d));
  EXPECT_FALSE(e.Test()) << Str(e.Text());
  return out;
}
