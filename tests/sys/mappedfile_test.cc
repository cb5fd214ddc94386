// MappedFile: a small file is read into memory and a large one mapped, with
// the same bytes either way, kept after the file is closed; an empty file
// reads as empty; a read that fails is an error naming the file.
#include "sys/mappedfile.h"

#include <errno.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "common/testfile.h"
#include "support/error.h"
#include "sys/syscalls.h"

namespace {

std::string Content(const std::string& path, Error* e) {
  std::unique_ptr<FileSys> f(CreateFile(LFT_BINARY));
  f->Set(StrRef(path.c_str()));
  f->Open(FOM_READ, e);
  if (e->Test()) return "";
  MappedFile m;
  m.Map(f.get(), e);
  Error ce;
  f->Close(&ce);  // the content outlives the descriptor
  return std::string(m.Content().Text(), (size_t)m.Content().Length());
}

TEST(MappedFileTest, SmallReadAndLargeMappedGiveTheBytes) {
  TestDir dir;
  for (long long size : {0LL, 1LL, 4096LL, MappedFile::kReadBytes, MappedFile::kReadBytes + 1,
                         3 * MappedFile::kReadBytes + 17}) {
    std::string bytes;
    for (long long i = 0; i < size; i++) bytes.push_back((char)(i * 7 + i / 251));
    std::string path = dir.path() + "/f" + std::to_string(size);
    WriteFile(path, bytes);
    Error e;
    EXPECT_EQ(Content(path, &e), bytes) << size;
    EXPECT_FALSE(e.Test()) << size;
  }
}

TEST(MappedFileTest, FailingReadIsAnError) {
  TestDir dir;
  std::string path = dir.path() + "/f";
  WriteFile(path, std::string(1000, 'x'));
  SysCallsOverride o;
  o.calls().pread = [](int, void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  Error e;
  EXPECT_EQ(Content(path, &e), "");
  ASSERT_TRUE(e.Test());
  StrBuf text = e.Text();
  EXPECT_NE(std::string(text.Text()).find("read"), std::string::npos) << text.Text();
  EXPECT_NE(std::string(text.Text()).find(path), std::string::npos) << text.Text();
}

}  // namespace
