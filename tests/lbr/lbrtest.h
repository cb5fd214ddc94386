// Helpers for the archive tests: the local file tests' temporary directory
// and whole-file helpers, plus whole-archive read and write.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "common/filesys_read.h"
#include "lbr/lbr.h"

// Writes one revision through an archive: Open, Write in small pieces (to
// cross block boundaries), Close, Commit.
inline void Store(Lbr* lbr, const std::string& content, Error* e, size_t piece = 1000) {
  lbr->Open(true, e);
  if (e->Test()) return;
  for (size_t i = 0; i < content.size(); i += piece)
    lbr->Write(content.data() + i, (int)std::min(piece, content.size() - i), e);
  lbr->Close(e);
  if (!e->Test()) lbr->Commit(e);
}

// Reads a revision whole through an archive, `chunk` bytes per Read.
inline std::string Load(Lbr* lbr, Error* e, int chunk = 4096) {
  std::string out;
  lbr->Open(false, e);
  if (e->Test()) return out;
  std::string buf((size_t)chunk, '\0');
  int n;
  while ((n = lbr->Read(buf.data(), chunk, e)) > 0) out.append(buf.data(), (size_t)n);
  lbr->Close(e);
  return out;
}

// Runs a shell command, returning its standard output; *status gets the
// exit status.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}
