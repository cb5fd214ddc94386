// Shared fixture pieces for the table-layer tests: a temporary root
// removed at the end, file helpers and record builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "db/dbenv.h"

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/kxdbtest.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempRoot() { std::system(("rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Drops the transaction markers (their process id and time differ from
// run to run).
inline std::string WithoutMarkers(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("@ex@ ", 0) != 0 && line.rfind("@mx@ ", 0) != 0) out += line + "\n";
  return out;
}

inline int TableIndex(const char* name) { return DbSchema::Get().Find(StrRef(name)); }
