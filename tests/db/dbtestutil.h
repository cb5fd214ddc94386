// Shared fixture pieces for the table-layer tests (the temporary root is a
// TestDir): record builders and file checks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/testdir.h"
#include "common/testfile.h"
#include "db/dbenv.h"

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
