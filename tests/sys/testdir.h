// Test helpers for the local file layer: a fresh mkdtemp directory removed
// at the end of the test, and small whole-file helpers that use the C
// library directly (so a fault in the code under test cannot hide itself).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/error.h"
#include "sys/filesys.h"

class TestDir {
 public:
  TestDir() {
    char tmpl[] = "/tmp/kxsys.XXXXXX";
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

// Reads an open FileSys to the end with reads of `chunk` bytes.
inline std::string ReadAll(FileSys* f, Error* e, int chunk = 4096) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    int n = f->Read(buf.data(), chunk, e);
    if (n <= 0 || e->Test()) break;
    out.append(buf.data(), n);
  }
  return out;
}
