// Helpers for tests of code that reads through the file layer: the text of
// an Error, and a FileSys read to its end in reads of a chosen size (the
// whole-file helpers of testfile.h read with the C++ library instead).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testdir.h"
#include "common/testfile.h"
#include "support/error.h"
#include "sys/filesys.h"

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
