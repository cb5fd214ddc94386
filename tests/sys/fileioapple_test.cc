// FileIOApple and the AppleSingle/AppleDouble container: a stream written
// is split into the data fork and the "%name" header file, read back as
// one AppleSingle stream; path operations act on both files.
#include "sys/fileioapple.h"

#include <memory>

#include "sys/applefork.h"
#include "common/filesys_read.h"

namespace {

// Appends v as 4 bytes, most significant byte first: 0x00051607 becomes 00 05 16 07.
void Put32(std::string* s, uint32_t v) {
  for (int i = 3; i >= 0; i--) *s += (char)(v >> (8 * i));
}

// One container entry: its numeric id and its raw bytes.
struct Entry {
  uint32_t id;
  std::string data;
};

// An AppleSingle/Double stream with the entries' data in reverse order
// after the table (readers must follow the offsets).
std::string Stream(uint32_t magic, const std::vector<Entry>& entries) {
  // The layout is magic, version, 16 zero filler bytes, a two-byte entry count, then one 12-byte
  // table row per entry (id, offset, length), then the data.
  std::string s;
  Put32(&s, magic);
  Put32(&s, kAppleVersion);
  s += std::string(16, '\0');
  s += (char)(entries.size() >> 8);
  s += (char)entries.size();
  // Data begins after the 26-byte fixed header and the table. With three entries that is 26 + 36 =
  // 62. Walking from the last entry down gives the last entry offset 62, and each earlier entry
  // starts after the later ones' data.
  size_t off = 26 + 12 * entries.size();
  std::vector<size_t> offsets(entries.size());
  for (size_t i = entries.size(); i-- > 0;) {
    offsets[i] = off;
    off += entries[i].data.size();
  }
  for (size_t i = 0; i < entries.size(); i++) {
    Put32(&s, entries[i].id);
    Put32(&s, (uint32_t)offsets[i]);
    Put32(&s, (uint32_t)entries[i].data.size());
  }
  // Data is appended in the same reverse order, so each stored offset points at its own entry's
  // bytes.
  for (size_t i = entries.size(); i-- > 0;) s += entries[i].data;
  return s;
}

// Creates an Apple-file FileSys on path with read-write permissions, ready for WriteFile or Open.
std::unique_ptr<FileSys> Apple(const std::string& path) {
  std::unique_ptr<FileSys> f(CreateFile(LFT_APPLE_FILE));
  f->Set(path.c_str());
  f->SetPerms(FPM_RW);
  return f;
}

// Read-error messages can carry more lines, such as a system reason, so tests compare only the
// text before the first newline.
std::string FirstLine(const Error& e) {
  std::string t = Text(e);
  return t.substr(0, t.find('\n'));
}

TEST(FileIOApple, WriteSplitsAndReadJoins) {
  TestDir dir;
  std::string data;
  // The data fork is about 40 KB, so writing and reading it spans many 4096-byte blocks.
  for (int i = 0; i < 2000; i++) data += "data fork line " + std::to_string(i) + "\n";
  std::string rsrc = "resource fork bytes";
  std::string finder(32, 'F');
  std::string single =
      Stream(kAppleSingleMagic, {{2, rsrc}, {kAppleDataFork, data}, {9, finder}});
  Error e;
  auto f = Apple(dir / "file");
  f->WriteFile(StrRef(single), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "file"), data);
  std::string header = ReadFile(dir / "%file");
  ASSERT_GE(header.size(), 26u);
  EXPECT_EQ(header.substr(0, 4), std::string("\x00\x05\x16\x07", 4));  // AppleDouble

  // Reading gives one AppleSingle stream holding all three entries.
  for (int chunk : {7, 4096, 1 << 20}) {
    // Each chunk size reopens the file, so every pass starts a fresh joined stream from offset 0.
    f->Open(FOM_READ, &e);
    std::string back = ReadAll(f.get(), &e, chunk);
    f->Close(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    // The stream read back starts with the AppleSingle magic, which differs from the stored
    // AppleDouble header only in its last byte.
    EXPECT_EQ(back.substr(0, 4), std::string("\x00\x05\x16\x00", 4));
    AppleForkSplit split;
    split.Split(StrRef(back.data(), (int)back.size()), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(split.Data().View(), data);
    // Splitting the joined stream must give back exactly the data file and the %file bytes as
    // stored.
    EXPECT_EQ(split.Header().View(), header);
  }

  // An AppleDouble stream (no data fork) is accepted too.
  auto g = Apple(dir / "double");
  // An AppleDouble stream has no data-fork entry, yet an empty data file is still created beside
  // the header file.
  g->WriteFile(StrRef(Stream(kAppleDoubleMagic, {{2, rsrc}})), &e);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "double"), "");
  EXPECT_TRUE(Exists(dir / "%double"));
}

TEST(FileIOApple, PathOperationsActOnBothFiles) {
  TestDir dir;
  Error e;
  auto f = Apple(dir / "a");
  f->WriteFile(StrRef(Stream(kAppleSingleMagic, {{kAppleDataFork, "d"}, {2, "r"}})), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_TRUE(f->Stat() & FSF_EXISTS);
  f->SetModTime(1000000000, &e);
  EXPECT_EQ(f->ModificationTime(), 1000000000);
  // Chmod reaches the header file too. Masking with 0222 checks that every write bit on %a is
  // cleared.
  f->Chmod(FPM_RO, &e);
  struct stat st;
  stat((dir / "%a").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0);

  auto b = Apple(dir / "b");
  // Rename moves the data file and the %file together, and the source names of both must
  // disappear.
  f->Rename(b.get(), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_FALSE(Exists(dir / "a"));
  EXPECT_FALSE(Exists(dir / "%a"));
  EXPECT_EQ(ReadFile(dir / "b"), "d");
  EXPECT_TRUE(Exists(dir / "%b"));

  b->Unlink(&e);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_FALSE(Exists(dir / "b"));
  EXPECT_FALSE(Exists(dir / "%b"));
  // HeaderPathOf inserts '%' before the last path component and keeps any directory part.
  EXPECT_EQ(FileIOApple::HeaderPathOf(StrRef("x/y/name")).View(), "x/y/%name");
  EXPECT_EQ(FileIOApple::HeaderPathOf(StrRef("name")).View(), "%name");
}

TEST(FileIOApple, BadStreamsAndUnreadableForks) {
  TestDir dir;
  std::string good = Stream(kAppleSingleMagic, {{kAppleDataFork, "data"}, {2, "rsrc"}});
  std::string pastEnd = good;
  // The table starts at byte 26. In the first row, bytes 26+0..3 are the id, 26+4..7 the offset
  // and 26+8..11 the length. This sets the length's low byte to 100, past the stream's end. Below,
  // offset 10 lands inside the 26-byte header, and clearing byte 26+3 zeroes the id's low byte.
  pastEnd[26 + 11] = 100;  // first entry's length runs past the end
  std::string inTable = good;
  inTable[26 + 7] = 10;  // first entry's data inside the header
  std::string idZero = good;
  idZero[26 + 3] = 0;
  struct Case {
    const char* name;
    std::string stream;
    const char* want;
  };
  // "table cut" keeps 30 bytes, the 26-byte header plus only 4 bytes of the first table row.
  const Case cases[] = {
      {"short", std::string("\x00\x05\x16", 3), "Bad AppleSingle/Double header."},
      {"magic", "XXXX" + good.substr(4), "Bad AppleSingle/Double header."},
      {"table cut", good.substr(0, 30), "Premature end of AppleSingle/Double data."},
      {"entry past end", pastEnd, "Premature end of AppleSingle/Double data."},
      {"entry in table", inTable, "AppleSingle/Double corrupted."},
      {"entry id 0", idZero, "Missing AppleSingle/Double handler."},
  };
  for (const Case& c : cases) {
    Error e;
    Apple(dir / c.name)->WriteFile(StrRef(c.stream.data(), (int)c.stream.size()), &e);
    EXPECT_EQ(Text(e), c.want) << c.name;
    // A stream rejected during WriteFile must leave no data file behind.
    EXPECT_FALSE(Exists(dir / c.name)) << c.name;
  }

  Error e;
  auto f = Apple(dir / "nodata");
  // Nothing was written for "nodata", so opening fails on the missing data file before the header
  // is tried.
  f->Open(FOM_READ, &e);
  EXPECT_EQ(FirstLine(e), "Unable to read AppleDouble Data.");

  // A header "file" that is a directory can be neither read nor written.
  MakeDirs(dir / "%hdr");
  WriteFile(dir / "hdr", "x");
  e.Clear();
  Apple(dir / "hdr")->Open(FOM_READ, &e);
  EXPECT_EQ(FirstLine(e), "Unable to read AppleDouble Header.");
  e.Clear();
  Apple(dir / "hdr")->WriteFile(StrRef(good), &e);
  EXPECT_EQ(FirstLine(e), "Unable to write AppleDouble Header.");
  // The failed header write must leave the existing data file's content as it was.
  EXPECT_EQ(ReadFile(dir / "hdr"), "x");
}

}  // namespace
