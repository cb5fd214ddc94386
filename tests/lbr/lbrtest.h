// Helpers for the archive tests: a fresh mkdtemp directory removed at the
// end, whole-file helpers through the C library (so a fault in the code
// under test cannot hide itself), and whole-archive read and write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lbr/lbr.h"
#include "support/error.h"

class TestDir {
 public:
  TestDir() {
    char tmpl[] = "/tmp/kxlbr.XXXXXX";
    char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    path_ = d ? d : "";
  }
  ~TestDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void PutFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string GetFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline std::string Text(const Error& e) { return e.Text().Text(); }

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
