// Helpers for tests of code that reads and writes through the file layer:
// the text of an Error, and a file (or an archive: anything with the file
// layer's Read and Write) read to its end or written in pieces of chosen
// sizes, to cross the layer's block boundaries.  The whole-file helpers of
// testfile.h use the C++ library instead.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testdir.h"
#include "common/testfile.h"
#include "common/error_text.h"
#include "support/error.h"
#include "sys/filesys.h"

// Reads an open file to the end with reads of `chunk` bytes; stops at the
// first error.
template <class Reader>
std::string ReadAll(Reader* f, Error* e, int chunk = 4096) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    int n = f->Read(buf.data(), chunk, e);
    if (n <= 0 || e->Test()) break;
    out.append(buf.data(), n);
  }
  return out;
}

// Writes `data` to an open file in pieces whose sizes are taken from
// `pieces` in turn, round and round; stops at the first error.
template <class Writer>
void WriteInPieces(Writer* f, const std::string& data, const std::vector<int>& pieces, Error* e) {
  size_t off = 0;
  for (size_t i = 0; off < data.size() && !e->Test(); i++) {
    int n = (int)std::min<size_t>((size_t)pieces[i % pieces.size()], data.size() - off);
    f->Write(data.data() + off, n, e);
    off += (size_t)n;
  }
}

// Opens f for reading, reads it whole in reads of `chunk` bytes and closes
// it (a failure to close counts only when nothing failed before).
inline std::string ReadThrough(FileSys* f, Error* e, int chunk = 4096) {
  f->Open(FOM_READ, e);
  if (e->Test()) return "";
  std::string out = ReadAll(f, e, chunk);
  Error closeErr;
  f->Close(e->Test() ? &closeErr : e);
  return out;
}

// Opens f for writing, writes `data` in pieces as WriteInPieces does and
// closes it.
inline void WriteThrough(FileSys* f, const std::string& data, const std::vector<int>& pieces,
                         Error* e) {
  f->Open(FOM_WRITE, e);
  if (e->Test()) return;
  WriteInPieces(f, data, pieces, e);
  f->Close(e);
}
