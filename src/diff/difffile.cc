#include "diff/difffile.h"

#include <cerrno>

namespace {

class StdioReader : public DiffFileReader {
 public:
  void ReadAll(const StrPtr& path, StrBuf* data, Error* e) override {
    data->Clear();
    std::FILE* fp = std::fopen(path.Text(), "rb");
    if (!fp) {
      e->Sys("open for read", path);
      return;
    }
    char block[4096];
    for (;;) {
      size_t n = std::fread(block, 1, sizeof block, fp);
      if (n) data->Append(block, (int)n);
      if (n < sizeof block) break;
    }
    if (std::ferror(fp)) e->Sys("read", path);
    std::fclose(fp);
  }
};

}  // namespace

DiffFileReader* DefaultDiffFileReader() {
  static StdioReader reader;
  return &reader;
}

DiffFileOutput::~DiffFileOutput() {
  Error ignored;
  Close(&ignored);
}

void DiffFileOutput::Open(const StrPtr& path, Error* e) {
  Error ignored;
  Close(&ignored);
  failed_ = false;
  if (path == "-") {
    fp_ = stdout;
    owned_ = false;
    return;
  }
  fp_ = std::fopen(path.Text(), "wb");
  owned_ = fp_ != nullptr;
  if (!fp_) e->Sys("write", path);
}

void DiffFileOutput::Write(const char* p, int n, Error*) {
  if (!fp_ || n <= 0) return;
  // Write errors are remembered and reported once, at Close.
  if (std::fwrite(p, 1, (size_t)n, fp_) != (size_t)n) failed_ = true;
}

void DiffFileOutput::Close(Error* e) {
  if (!fp_) return;
  int err = 0;
  if (std::fflush(fp_) != 0 || std::ferror(fp_)) failed_ = true, err = errno;
  if (owned_ && std::fclose(fp_) != 0) failed_ = true, err = err ? err : errno;
  fp_ = nullptr;
  if (failed_) e->Sys("write", StrRef("diff"), err ? err : EIO);
  failed_ = false;
}
