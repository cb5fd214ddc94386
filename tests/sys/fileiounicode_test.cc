// FileIOUnicode: content translated between a file's character set and
// UTF-8, then line ends as for text, with characters cut by block ends.
#include "sys/fileiounicode.h"

#include <memory>

#include "support/charcvt.h"
#include "support/charset.h"
#include "common/filesys_read.h"

namespace {

struct Translated {
  std::unique_ptr<CharSetCvt> cvt;
  std::unique_ptr<FileSys> file;
};

Translated Make(int charSet, LocalFileType le, const std::string& path) {
  Error e;
  Translated t;
  t.cvt.reset(CharSetCvt::Create(charSet, CS_UTF8, &e));
  EXPECT_FALSE(e.Test()) << Text(e);
  t.file.reset(CreateFile(LFT_UNICODE | le));
  t.file->Set(path.c_str());
  t.file->SetPerms(FPM_RW);
  t.file->SetContentTranslator(t.cvt.get());
  return t;
}

TEST(FileIOUnicode, Latin1WithCrLfRoundTrip) {
  TestDir dir;
  std::string disk, text;
  for (int i = 0; i < 2000; i++) {  // grows by a byte per line: crosses blocks
    disk += "caf\xe9 " + std::to_string(i) + "\r\n";
    text += "caf\xc3\xa9 " + std::to_string(i) + "\n";
  }
  WriteFile(dir / "latin1", disk);
  Translated t = Make(CS_ISO8859_1, LFT_LE_CRLF, dir / "latin1");
  for (int chunk : {1, 1000, 4096, 100000}) {
    Error e;
    EXPECT_EQ(ReadThrough(t.file.get(), &e, chunk), text) << chunk;
    EXPECT_FALSE(e.Test()) << Text(e);
  }
  // A seek drops what was read ahead.
  Error se;
  t.file->Open(FOM_READ, &se);
  char head[100];
  t.file->Read(head, sizeof head, &se);
  t.file->SeekTo(0, &se);
  EXPECT_EQ(ReadAll(t.file.get(), &se, 5000), text);
  t.file->Close(&se);
  EXPECT_FALSE(se.Test()) << Text(se);

  Translated w = Make(CS_ISO8859_1, LFT_LE_CRLF, dir / "out");
  for (int chunk : {1, 777, 100000}) {
    Error e;
    WriteThrough(w.file.get(), text, {chunk}, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(ReadFile(dir / "out"), disk) << chunk;
  }
}

// A double-byte character whose bytes lie on both sides of a 4096-byte
// block, reading and writing.
TEST(FileIOUnicode, CharacterCutByBlockEnd) {
  TestDir dir;
  const std::string sjis = "\x95\x5c", utf8 = "\xe8\xa1\xa8";  // one character
  std::string disk = std::string(4095, 'a') + sjis + "b\n";
  std::string text = std::string(4095, 'a') + utf8 + "b\n";
  WriteFile(dir / "sjis", disk);
  Translated t = Make(CS_SHIFTJIS, LFT_LE_LF, dir / "sjis");
  Error e;
  EXPECT_EQ(ReadThrough(t.file.get(), &e, 4096), text);
  EXPECT_FALSE(e.Test()) << Text(e);

  for (int pad : {4094, 4095}) {  // the UTF-8 character cut after 1 or 2 bytes
    std::string in = std::string(pad, 'x') + utf8 + "\n";
    Translated w = Make(CS_SHIFTJIS, LFT_LE_LF, dir / "w");
    WriteThrough(w.file.get(), in, {100000}, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(ReadFile(dir / "w"), std::string(pad, 'x') + sjis + "\n");
  }
}

TEST(FileIOUnicode, TranslationFailures) {
  TestDir dir;
  // A character with no mapping in the file's set.
  Translated w = Make(CS_ISO8859_1, LFT_LE_LF, dir / "w");
  Error e;
  WriteThrough(w.file.get(), "line1\nline2\n\xe2\x82\xac\n", {100}, &e);
  EXPECT_EQ(Text(e), "Translation of file content failed near line 3");

  // The file ends inside a character: nothing more can be converted.
  WriteFile(dir / "cut", "ab\x95");
  Translated r = Make(CS_SHIFTJIS, LFT_LE_LF, dir / "cut");
  e.Clear();
  r.file->Open(FOM_READ, &e);
  std::string got = ReadAll(r.file.get(), &e, 100);
  EXPECT_EQ(Text(e), "Partial character in translation");

  // Text ending inside a character cannot be written whole either.
  Translated p = Make(CS_SHIFTJIS, LFT_LE_LF, dir / "p");
  e.Clear();
  WriteThrough(p.file.get(), "ok\xe8\xa1", {100}, &e);
  EXPECT_EQ(Text(e), "Partial character in translation");
}

TEST(FileIOUnicode, WithoutTranslatorActsAsText) {
  TestDir dir;
  std::unique_ptr<FileSys> f(CreateFile(LFT_UNICODE | LFT_LE_CRLF));
  f->Set((dir / "t").c_str());
  f->SetPerms(FPM_RW);
  Error e;
  f->WriteFile(StrRef("a\nb\xe9\n"), &e);
  EXPECT_EQ(ReadFile(dir / "t"), "a\r\nb\xe9\r\n");
  EXPECT_EQ(ReadThrough(f.get(), &e, 10), "a\nb\xe9\n");
  EXPECT_FALSE(e.Test()) << Text(e);
}

}  // namespace
