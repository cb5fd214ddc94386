// FileIOBuffer: line-end translation in every mode, across 4096-byte block
// boundaries, with reads and writes of any size.
#include "sys/fileiobuffer.h"

#include <errno.h>

#include <memory>
#include <random>

#include "sys/syscalls.h"
#include "common/filesys_read.h"

namespace {

const int kModes[] = {LFT_LE_LF, LFT_LE_CR, LFT_LE_CRLF, LFT_LE_SHARE};

// What the disk should hold after writing `text` in a mode.
std::string RefWrite(const std::string& text, int le) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && le == LFT_LE_CR) out += '\r';
    else if (c == '\n' && le == LFT_LE_CRLF) out += "\r\n";
    else out += c;
  }
  return out;
}

// What reading `disk` in a mode should give.
std::string RefRead(const std::string& disk, int le) {
  std::string out;
  for (size_t i = 0; i < disk.size(); i++) {
    char c = disk[i];
    if (c != '\r' || le == LFT_LE_LF) {
      out += c;
    } else if (le == LFT_LE_CR) {
      out += '\n';
    } else if (i + 1 < disk.size() && disk[i + 1] == '\n') {
      out += '\n';
      i++;
    } else {
      out += le == LFT_LE_SHARE ? '\n' : '\r';
    }
  }
  return out;
}

std::string WriteWith(const std::string& path, int le, const std::string& text,
                      const std::vector<int>& chunks) {
  std::unique_ptr<FileSys> f(CreateFile(LFT_TEXT | le));
  f->Set(path.c_str());
  f->SetPerms(FPM_RW);
  Error e;
  WriteThrough(f.get(), text, chunks, &e);
  EXPECT_FALSE(e.Test()) << Text(e);
  return ReadFile(path);
}

std::string ReadWith(const std::string& path, int le, int chunk) {
  std::unique_ptr<FileSys> f(CreateFile(LFT_TEXT | le));
  f->Set(path.c_str());
  Error e;
  std::string got = ReadThrough(f.get(), &e, chunk);
  EXPECT_FALSE(e.Test()) << Text(e);
  return got;
}

TEST(FileIOBuffer, LineEndsByMode) {
  TestDir dir;
  std::string p = dir / "f";
  struct Case {
    int le;
    const char* written;  // disk after writing "a\nb\n"
    const char* read;     // reading the disk bytes "a\r\nb\rc"
  };
  const Case cases[] = {
      {LFT_LE_LF, "a\nb\n", "a\r\nb\rc"},
      {LFT_LE_CR, "a\rb\r", "a\n\nb\nc"},
      {LFT_LE_CRLF, "a\r\nb\r\n", "a\nb\rc"},
      {LFT_LE_SHARE, "a\nb\n", "a\nb\nc"},
      {LFT_LE_LOCAL, "a\nb\n", "a\r\nb\rc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteWith(p, c.le, "a\nb\n", {100}), c.written) << c.le;
    WriteFile(p, "a\r\nb\rc");
    EXPECT_EQ(ReadWith(p, c.le, 100), c.read) << c.le;
  }
  // Share mode keeps a plain LF and handles LF CR.
  WriteFile(p, "x\n\ry\r\r\n");
  EXPECT_EQ(ReadWith(p, LFT_LE_SHARE, 3), "x\n\ny\n\n");
}

// A CR that ends one 4096-byte read block and the byte after it in the
// next block.
TEST(FileIOBuffer, CarriageReturnAtBlockEnd) {
  TestDir dir;
  std::string p = dir / "f";
  std::string head(4095, 'x');
  struct Case {
    std::string disk;
    int le;
    std::string want;
  };
  const Case cases[] = {
      {head + "\r\nz", LFT_LE_CRLF, head + "\nz"},
      {head + "\r\nz", LFT_LE_SHARE, head + "\nz"},
      {head + "\rz", LFT_LE_CRLF, head + "\rz"},
      {head + "\rz", LFT_LE_SHARE, head + "\nz"},
      {head + "\r", LFT_LE_CRLF, head + "\r"},  // CR at end of file
      {head + "\r", LFT_LE_SHARE, head + "\n"},
      {head + "\r\r\n", LFT_LE_CRLF, head + "\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(p, c.disk);
    for (int chunk : {1, 2, 4095, 4096, 4097, 10000})
      EXPECT_EQ(ReadWith(p, c.le, chunk), c.want) << c.le << " chunk " << chunk;
  }
  // Writing: the CR of a CR LF fills the buffer; its LF starts the next.
  for (int chunk : {1, 4095, 4096, 5000})
    EXPECT_EQ(WriteWith(p, LFT_LE_CRLF, head + "\ny\n", {chunk}), head + "\r\ny\r\n") << chunk;
}

// Random text through every mode with random chunk sizes, against a
// straightforward reference.
TEST(FileIOBuffer, MatchesReferenceOnRandomText) {
  TestDir dir;
  std::string p = dir / "f";
  std::mt19937 rng(12345);
  const char alphabet[] = "ab\r\n\n\r";
  for (int round = 0; round < 12; round++) {
    std::string text(rng() % 20000, 'a');
    for (char& c : text) c = alphabet[rng() % 6];
    std::vector<int> chunks = {1 + (int)(rng() % 5000), 1 + (int)(rng() % 7), 4096};
    for (int le : kModes) {
      EXPECT_EQ(WriteWith(p, le, text, chunks), RefWrite(text, le)) << round << " " << le;
      WriteFile(p, text);
      EXPECT_EQ(ReadWith(p, le, 1 + (int)(rng() % 6000)), RefRead(text, le)) << round << " " << le;
    }
  }
}

TEST(FileIOBuffer, FlushAndReadFailures) {
  TestDir dir;
  std::string p = dir / "f";
  Error e;
  std::unique_ptr<FileSys> f(CreateFile(LFT_TEXT));
  f->Set(p.c_str());
  f->Open(FOM_WRITE, &e);
  f->Write("buffered", 8, &e);
  {
    SysCallsOverride o;
    o.calls().write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; };
    f->Close(&e);  // the flush at close fails
  }
  EXPECT_EQ(Text(e), "write: " + p + ": No space left on device");
  EXPECT_EQ(f->Descriptor(), -1);

  e.Clear();
  WriteFile(p, "data");
  f->Open(FOM_READ, &e);
  SysCallsOverride o;
  o.calls().read = [](int, void*, size_t) -> ssize_t { errno = EIO; return -1; };
  char buf[10];
  EXPECT_EQ(f->Read(buf, 10, &e), -1);
  EXPECT_EQ(Text(e), "read: " + p + ": Input/output error");
}

}  // namespace
