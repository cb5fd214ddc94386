// Helpers for the archive tests: the local file tests' temporary directory
// and whole-file helpers, plus whole-archive read and write.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/filesys_read.h"
#include "common/run_program.h"
#include "lbr/lbr.h"

// Writes one revision through an archive: Open, Write in small pieces (to
// cross block boundaries), Close, Commit.
inline void Store(Lbr* lbr, const std::string& content, Error* e, size_t piece = 1000) {
  lbr->Open(true, e);
  if (e->Test()) return;
  WriteInPieces(lbr, content, {(int)piece}, e);
  lbr->Close(e);
  if (!e->Test()) lbr->Commit(e);
}

// Reads a revision whole through an archive, `chunk` bytes per Read.
inline std::string Load(Lbr* lbr, Error* e, int chunk = 4096) {
  lbr->Open(false, e);
  if (e->Test()) return "";
  std::string out = ReadAll(lbr, e, chunk);
  lbr->Close(e);
  return out;
}
