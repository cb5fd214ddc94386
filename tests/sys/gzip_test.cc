// gzip files: FileIOGzip (gzip on disk) and FileIOGunzip (gzip to the
// caller), checked against the gzip program in both directions, with every
// optional header field, and with damaged input.
#include "sys/fileiogzip.h"

#include <memory>
#include <random>

#include <zlib.h>

#include "sys/gzipstream.h"
#include "common/filesys_read.h"
#include "common/run_program.h"

namespace {

// Builds exactly n bytes from seed, so a given size and seed always give the same data; each loop
// pass picks one kind of piece by the low bit of the next random number.
std::string Sample(size_t n, unsigned seed) {
  // Half text-like (compressible), half random bytes.
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (rng() % 2) {
      s += "line " + std::to_string(rng() % 1000) + " of some text\n";
    } else {
      for (int i = 0; i < 50; i++) s += (char)(rng() & 0xff);
    }
  }
  // The last piece usually overshoots, so it is cut back to n; for n = 0 the loop never runs and
  // the result is empty.
  s.resize(n);
  return s;
}

// Makes an unopened file object of type t for path with read-write permissions, owned by the
// caller through the unique_ptr.
std::unique_ptr<FileSys> Open(LocalFileType t, const std::string& path) {
  std::unique_ptr<FileSys> f(CreateFile(t));
  f->Set(path.c_str());
  f->SetPerms(FPM_RW);
  return f;
}

// Compresses data into path with the single chunk size chunk; the object from Open lives only
// until the end of the statement.
void WriteGz(const std::string& path, const std::string& data, int chunk, Error* e) {
  WriteThrough(Open(LFT_GZIP, path).get(), data, {chunk}, e);
}

// Decompresses path through a gzip file object, reading chunk bytes at a time.
std::string ReadGz(const std::string& path, int chunk, Error* e) {
  return ReadThrough(Open(LFT_GZIP, path).get(), e, chunk);
}

TEST(Gzip, EmptyInputIsHeaderEndBlockAndZeroTrailer) {
  TestDir dir;
  Error e;
  WriteGz(dir / "e.gz", "", 1, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  // Twenty bytes in all: the flag, time and extra-flag bytes of the header are zero, and since
  // both the CRC of no data and its length are zero the trailer is eight zero bytes.
  const unsigned char want[] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0x03,  // header
                                0x03, 0x00,                                // final empty block
                                0, 0, 0, 0, 0, 0, 0, 0};                   // CRC, length
  EXPECT_EQ(ReadFile(dir / "e.gz"), std::string((const char*)want, sizeof want));
  // Reading back with 10-byte reads, fewer than the 20 stored bytes, must still give empty content
  // and no error.
  EXPECT_EQ(ReadGz(dir / "e.gz", 10, &e), "");
  EXPECT_FALSE(e.Test()) << Text(e);
}

TEST(Gzip, RoundTripAndGzipProgramReadsOurs) {
  TestDir dir;
  // Sizes on both sides of 4096 and one far past it; each size is also its own seed, so the data
  // differ from size to size.
  for (size_t n : {1ul, 4095ul, 4096ul, 4097ul, 300000ul}) {
    std::string data = Sample(n, (unsigned)n);
    WriteFile(dir / "plain", data);
    Error e;
    // Only the one-byte sample is written a byte at a time; the rest go in 777-byte pieces, which
    // do not line up with 4096.
    WriteGz(dir / "ours.gz", data, n > 1000 ? 777 : 1, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    // The gzip program must decode our file with exit status 0 before the bytes are compared.
    ASSERT_EQ(ShellStatus("gzip -dc < " + (dir / "ours.gz") + " > " + (dir / "back")), 0) << n;
    EXPECT_EQ(ReadFile(dir / "back"), data) << n;
    for (int chunk : {1, 4096, 100000}) {
      // One-byte reads are only tried for sizes up to 5000.
      if (chunk == 1 && n > 5000) continue;
      EXPECT_EQ(ReadGz(dir / "ours.gz", chunk, &e), data) << n << " " << chunk;
      EXPECT_FALSE(e.Test()) << Text(e);
    }
  }
}

// Files made by the gzip program, and the same stream with every optional
// header field (extra, name, comment, header CRC) spliced in.
TEST(Gzip, ReadsGzipProgramOutputWithHeaderFlags) {
  TestDir dir;
  std::string data = Sample(50000, 7);
  WriteFile(dir / "named", data);
  ASSERT_EQ(ShellStatus("gzip -kf -9 " + (dir / "named")), 0);  // stores the name (FNAME)
  std::string named = ReadFile(dir / "named.gz");
  // Byte 3 is the flag byte; bit 0x08 shows the name really was stored, so the reader has a field
  // to skip.
  ASSERT_EQ(named[3] & 0x08, 0x08);
  Error e;
  EXPECT_EQ(ReadGz(dir / "named.gz", 4096, &e), data);
  EXPECT_FALSE(e.Test()) << Text(e);

  // With -n the name and time are left out, so the flag byte is zero and the header is exactly 10
  // bytes, which is why the body starts at offset 10.
  ASSERT_EQ(ShellStatus("gzip -nc < " + (dir / "named") + " > " + (dir / "bare.gz")), 0);
  std::string bare = ReadFile(dir / "bare.gz");
  std::string body = bare.substr(10);
  struct Case {
    int flags;
    std::string fields;
  };
  std::string bigExtra(5000, 'E');  // longer than one read block
  // Each case gives the flag byte and the fields that follow the fixed header; an extra field
  // starts with its two-byte length low byte first, so 0x88 0x13 is 5000, the size of bigExtra,
  // and the combined case holds 3 + 5 + 8 + 2 = 18 bytes.
  const Case cases[] = {
      {0x04, std::string("\x03\x00" "abc", 5)},
      {0x04, std::string("\x88\x13", 2) + bigExtra},
      {0x08, std::string("file.txt\0", 9)},
      {0x10, std::string("a comment\0", 10)},
      {0x02, std::string("\x12\x34", 2)},
      {0x1e, std::string("\x01\x00X" "name\0" "comment\0" "\xab\xcd", 18)},
      {0x01, ""},  // FTEXT alone changes nothing
  };
  for (const Case& c : cases) {
    // Keeps the magic and method bytes, puts in the case's flag byte, keeps bytes 4 to 9 of the
    // bare header, then appends the optional fields.
    std::string header = bare.substr(0, 3) + (char)c.flags + bare.substr(4, 6) + c.fields;
    if (c.flags & 0x02) {  // a true header CRC, as the gzip program checks it
      // The CRC covers every header byte before its own two bytes; its low 16 bits are stored low
      // byte first, overwriting the placeholder bytes in the case's fields.
      uLong crc = crc32(0L, (const Bytef*)header.data(), (uInt)header.size() - 2);
      header[header.size() - 2] = (char)(crc & 0xff);
      header[header.size() - 1] = (char)((crc >> 8) & 0xff);
    }
    std::string file = header + body;
    WriteFile(dir / "flags.gz", file);
    // Three-byte reads split each header field across reads; with 4096-byte reads the 5000-byte
    // extra field spans more than one read.
    for (int chunk : {3, 4096}) {
      Error fe;
      EXPECT_EQ(ReadGz(dir / "flags.gz", chunk, &fe), data) << c.flags;
      EXPECT_FALSE(fe.Test()) << c.flags << " " << Text(fe);
    }
    // The gzip program agrees these are valid files.
    EXPECT_EQ(ShellStatus("gzip -t " + (dir / "flags.gz") + " 2>/dev/null"), 0) << c.flags;
  }
}

TEST(Gzip, DamagedInputGivesItsMessage) {
  TestDir dir;
  std::string data = Sample(40000, 3);
  Error e;
  WriteGz(dir / "good.gz", data, 4096, &e);
  std::string good = ReadFile(dir / "good.gz");
  std::string flippedBody = good;
  // Flipping bits in the middle byte damages the compressed data; the two copies below each change
  // one bit of the eight-byte trailer, first in its CRC and then in its length.
  flippedBody[good.size() / 2] ^= 0x55;
  std::string badCrc = good;
  badCrc[good.size() - 6] ^= 1;
  std::string badLen = good;
  badLen[good.size() - 2] ^= 1;
  struct Case {
    const char* name;
    std::string file;
    const char* want;
  };
  // Any failure before the compressed data begins, a cut-off name included, gives the magic-header
  // message; any failure after it, even one found only at the trailer, gives the inflate message.
  const Case cases[] = {
      {"empty", "", "Gzip magic header wrong!"},
      {"not gzip", "plain text, not compressed\n", "Gzip magic header wrong!"},
      {"wrong method", std::string("\x1f\x8b\x07", 3) + good.substr(3), "Gzip magic header wrong!"},
      {"cut in header", good.substr(0, 6), "Gzip magic header wrong!"},
      {"cut in name", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03na", 12), "Gzip magic header wrong!"},
      {"cut in body", good.substr(0, good.size() / 2), "Inflate failed!"},
      {"cut in trailer", good.substr(0, good.size() - 3), "Inflate failed!"},
      {"no trailer", good.substr(0, good.size() - 8), "Inflate failed!"},
      {"corrupt body", flippedBody, "Inflate failed!"},
      {"wrong crc", badCrc, "Inflate failed!"},
      {"wrong length", badLen, "Inflate failed!"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "bad.gz", c.file);
    // Each bad file is read with two read sizes, and the message must be the same for both.
    for (int chunk : {1000, 100000}) {
      Error be;
      ReadGz(dir / "bad.gz", chunk, &be);
      EXPECT_EQ(Text(be), c.want) << c.name << " chunk " << chunk;
    }
  }
  // A file that does not exist fails at open, and the message holds the path and the system's
  // error text.
  Error me;
  ReadGz(dir / "missing.gz", 100, &me);
  EXPECT_EQ(Text(me), "open for read: " + (dir / "missing.gz") + ": No such file or directory");
}

TEST(Gunzip, ReadGivesGzipStreamAndWriteTakesOne) {
  TestDir dir;
  // Size 0 checks that even empty input yields a whole stream.
  for (size_t n : {0ul, 5000ul, 200000ul}) {
    std::string data = Sample(n, 11);
    WriteFile(dir / "plain", data);
    Error e;
    // Reading a plain file as a gzip stream: the gzip program decodes it.
    auto r = Open(LFT_GUNZIP, dir / "plain");
    std::string gz = ReadThrough(r.get(), &e, 1000);
    ASSERT_FALSE(e.Test()) << Text(e);
    // The stream our reader makes starts with a fixed 10-byte header with no flags and a zero
    // time.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
    WriteFile(dir / "stream.gz", gz);
    ASSERT_EQ(ShellStatus("gzip -dc < " + (dir / "stream.gz") + " > " + (dir / "back")), 0);
    EXPECT_EQ(ReadFile(dir / "back"), data) << n;

    // Writing a gzip stream (from the gzip program) stores it plain.
    ASSERT_EQ(ShellStatus("gzip -c < " + (dir / "plain") + " > " + (dir / "prog.gz")), 0);
    std::string prog = ReadFile(dir / "prog.gz");
    auto w = Open(LFT_GUNZIP, dir / "out");
    // 333-byte writes split the header, body and trailer at points unrelated to their edges, and
    // the file must still end up holding the plain data.
    WriteThrough(w.get(), prog, {333}, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(ReadFile(dir / "out"), data) << n;
  }
  // A stream that stops short fails at close.
  std::string data = Sample(20000, 5);
  WriteFile(dir / "plain", data);
  ASSERT_EQ(ShellStatus("gzip -c < " + (dir / "plain") + " > " + (dir / "prog.gz")), 0);
  std::string prog = ReadFile(dir / "prog.gz");
  Error e;
  auto w = Open(LFT_GUNZIP, dir / "cut");
  w->Open(FOM_WRITE, &e);
  // Only half the stream is written, and e is not checked until after Close, where the missing end
  // is reported.
  w->Write(prog.data(), (int)prog.size() / 2, &e);
  w->Close(&e);
  EXPECT_EQ(Text(e), "Inflate failed!");
}

TEST(Gzip, WriteRules) {
  TestDir dir;
  Error e;
  auto f = Open(LFT_GZIP, dir / "w.gz");
  f->Open(FOM_WRITE, &e);
  f->Write("abc", 0, &e);  // ignored
  f->Write("hello", 5, &e);
  f->Write(nullptr, 0, &e);  // ends the stream
  // The size is taken after the null write and before Close, so the check below shows Close adds
  // nothing once the stream has ended.
  size_t ended = ReadFile(dir / "w.gz").size();
  f->Close(&e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "w.gz").size(), ended);
  // The zero-length write of abc added nothing, so only hello comes back.
  EXPECT_EQ(ReadGz(dir / "w.gz", 100, &e), "hello");
}

}  // namespace
