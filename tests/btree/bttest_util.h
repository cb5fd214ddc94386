// Helpers shared by the B-tree tests (the scratch directory is TestDir):
// short-hands for opening, locking and reading raw file bytes.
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

inline StrBuf S(const std::string& s) {
  StrBuf b;
  b.Set(s.data(), (int)s.size());
  return b;
}

inline std::string Str(const StrPtr& s) { return std::string(s.Text(), (size_t)s.Length()); }

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::vector<unsigned char> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  int c;
  while ((c = std::fgetc(f)) != EOF) v.push_back((unsigned char)c);
  std::fclose(f);
  return v;
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!v.empty()) std::fwrite(v.data(), 1, v.size(), f);
  std::fclose(f);
}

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
