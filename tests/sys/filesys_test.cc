// FileSys / FileIO: creation by type, descriptor files, path-level
// operations, whole-file helpers, temporary names, the interrupt clean-up,
// and failures injected through the system-call seam.
#include "sys/filesys.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <typeinfo>

#include "sys/cleanuplist.h"
#include "sys/fileio.h"
#include "sys/fileioapple.h"
#include "sys/fileiobuffer.h"
#include "sys/fileiogzip.h"
#include "sys/fileiosymlink.h"
#include "sys/fileiounicode.h"
#include "sys/syscalls.h"
#include "common/filesys_read.h"

namespace {

using FilePtr = std::unique_ptr<FileSys>;

// Creates a FileSys of type t bound to path. Permissions keep their default unless a test sets
// them.
FilePtr Make(LocalFileType t, const std::string& path) {
  FilePtr f(CreateFile(t));
  f->Set(path.c_str());
  return f;
}

// Counts directory entries whose names start with "tmp.", the prefix MakeTempBeside uses. Tests
// use it to show that failed operations leave no temporary behind.
int CountTemps(const std::string& dir) {
  FilePtr d = Make(LFT_BINARY, dir);
  std::vector<StrBuf> names;
  Error e;
  d->ListDirectory(&names, &e);
  int n = 0;
  for (auto& s : names) n += std::strncmp(s.Text(), "tmp.", 4) == 0;
  return n;
}

TEST(CreateFile, KindSelectsClassAndLineEnd) {
  struct Case {
    LocalFileType type;
    const std::type_info& cls;
  };
  // Each type value must give this class, and GetType must return the full value passed in,
  // including added flag bits such as LFT_EXEC | LFT_SYNC.
  const Case cases[] = {
      {LFT_TEXT, typeid(FileIOBuffer)},       {LFT_BINARY, typeid(FileIOBinary)},
      {LFT_GZIP, typeid(FileIOGzip)},         {LFT_SYMLINK, typeid(FileIOSymlink)},
      {LFT_RESOURCE, typeid(FileIOResource)}, {LFT_UNICODE, typeid(FileIOUnicode)},
      {LFT_GUNZIP, typeid(FileIOGunzip)},     {LFT_APPEND_TEXT, typeid(FileIOAppend)},
      {LFT_APPLE_TEXT, typeid(FileIOApple)},  {LFT_APPLE_FILE, typeid(FileIOApple)},
      {LFT_BINARY | LFT_EXEC | LFT_SYNC, typeid(FileIOBinary)},
  };
  for (const Case& c : cases) {
    FilePtr f(CreateFile(c.type));
    ASSERT_NE(f, nullptr) << c.type;
    EXPECT_EQ(typeid(*f), c.cls) << c.type;
    EXPECT_EQ(f->GetType(), c.type);
  }
  // Each of these values makes CreateFile return nullptr.
  for (LocalFileType bad : {0, 4, 5, 8, 9, 16, 0x203, 0x200})
    EXPECT_EQ(CreateFile(bad), nullptr) << bad;

  struct LeCase {
    LocalFileType type;
    int mode;
  };
  // With no line-end bits a text file uses LF. The value OR'd with 0x5000 also ends up in LF mode,
  // and the Unicode kind takes its line-end mode from the same bits.
  const LeCase le[] = {{LFT_TEXT, LEM_LF},
                       {LFT_TEXT | LFT_LE_LF, LEM_LF},
                       {LFT_TEXT | LFT_LE_CR, LEM_CR},
                       {LFT_TEXT | LFT_LE_CRLF, LEM_CRLF},
                       {LFT_TEXT | LFT_LE_SHARE, LEM_SHARE},
                       {LFT_TEXT | 0x5000, LEM_LF},
                       {LFT_UNICODE | LFT_LE_CRLF, LEM_CRLF}};
  for (const LeCase& c : le) {
    FilePtr f(CreateFile(c.type));
    EXPECT_EQ(static_cast<FileIOBuffer*>(f.get())->LineEndMode(), c.mode) << c.type;
  }
}

TEST(FileIO, WriteReadAndPermissionsAtClose) {
  TestDir dir;
  // The umask is read once and cleared from each expected mode: with umask 022, FPM_RW's 0666
  // becomes 0644. LFT_EXEC adds execute bits, so FPM_RO gives 0555.
  int um = FileIO::Umask();
  struct Case {
    LocalFileType type;
    FilePerms perms;
    int want;
  };
  const Case cases[] = {
      {LFT_BINARY, FPM_RO, 0444}, {LFT_BINARY, FPM_RW, 0666},
      {LFT_BINARY, FPM_ROO, 0400}, {LFT_BINARY | LFT_EXEC, FPM_RO, 0555},
      {LFT_BINARY | LFT_EXEC, FPM_RW, 0777}, {LFT_TEXT | LFT_SYNC, FPM_RW, 0666},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir / ("f" + std::to_string(i++));
    FilePtr f = Make(c.type, path);
    f->SetPerms(c.perms);
    Error e;
    f->WriteFile(StrRef("hello\nworld\n"), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    // The mode is checked after WriteFile has closed the file, where the permissions are applied.
    EXPECT_EQ(ModeOf(path), c.want & ~um) << c.type << " " << c.perms;
    StrBuf back;
    Make(c.type, path)->ReadWhole(&back, &e);
    EXPECT_EQ(back.View(), "hello\nworld\n");
  }
}

TEST(FileIO, SyncFlagFsyncsBeforeClose) {
  TestDir dir;
  // The counter is static because a lambda stored as a plain function pointer can capture nothing.
  // It is reset so that repeated runs start at zero.
  static int syncs;
  syncs = 0;
  SysCallsOverride o;
  o.calls().fsync = [](int fd) { syncs++; return RealSysCalls().fsync(fd); };
  Error e;
  Make(LFT_BINARY, dir / "a")->WriteFile(StrRef("x"), &e);
  EXPECT_EQ(syncs, 0);
  // Only the LFT_SYNC file calls fsync, and exactly once.
  Make(LFT_BINARY | LFT_SYNC, dir / "b")->WriteFile(StrRef("x"), &e);
  EXPECT_EQ(syncs, 1);
  EXPECT_FALSE(e.Test());
}

TEST(FileIO, OpenFailuresAndExclusive) {
  TestDir dir;
  Error e;
  FilePtr f = Make(LFT_BINARY, dir / "missing");
  f->Open(FOM_READ, &e);
  // Error text has the form "operation: path: system message".
  EXPECT_EQ(Text(e), "open for read: " + (dir / "missing") + ": No such file or directory");

  // A file in a directory that does not exist cannot be created.
  e.Clear();
  Make(LFT_TEXT, dir / "nodir/f")->WriteFile(StrRef("x"), &e);
  EXPECT_EQ(Text(e), "open for write: " + (dir / "nodir/f") + ": No such file or directory");
  // An unreadable file (injected: the tests may run as root).
  WriteFile(dir / "secret", "x");
  e.Clear();
  {
    SysCallsOverride o;
    // The override fails every open with EACCES, so the check holds even when the process could
    // otherwise read the file.
    o.calls().open = [](const char*, int, mode_t) { errno = EACCES; return -1; };
    StrBuf buf;
    Make(LFT_GZIP, dir / "secret")->ReadWhole(&buf, &e);
  }
  EXPECT_EQ(Text(e), "open for read: " + (dir / "secret") + ": Permission denied");

  // An exclusive create over an existing file fails, and the failed open
  // clears delete-on-close so the clean-up leaves the other file alone.
  WriteFile(dir / "there", "keep");
  e.Clear();
  {
    FilePtr g = Make(LFT_BINARY | LFT_EXCLUSIVE, dir / "there");
    g->SetDeleteOnClose();
    // The exclusive open fails on the existing file, and the failure clears delete-on-close.
    // Destroying g at the end of the block therefore leaves "there" and its content alone.
    g->Open(FOM_WRITE, &e);
    EXPECT_EQ(Text(e), "open for write: " + (dir / "there") + ": File exists");
    EXPECT_FALSE(g->IsDeleteOnClose());
  }
  EXPECT_EQ(ReadFile(dir / "there"), "keep");

  // Without the failure, delete-on-close removes the file at destruction.
  e.Clear();
  {
    FilePtr g = Make(LFT_BINARY, dir / "temp");
    g->SetDeleteOnClose();
    // WriteFile opens, writes and closes. The file still exists until g is destroyed at the end of
    // the block.
    g->WriteFile(StrRef("x"), &e);
    EXPECT_TRUE(Exists(dir / "temp"));
  }
  EXPECT_FALSE(Exists(dir / "temp"));
}

TEST(FileIO, DashMeansStandardInputAndOutput) {
  TestDir dir;
  WriteFile(dir / "in", "from stdin");
  // Output the test program has buffered so far must not land in the file.
  std::fflush(stdout);
  // The real standard descriptors are saved so they can be put back once the test's files have
  // been placed on 0 and 1.
  int savedIn = dup(0), savedOut = dup(1);
  int in = open((dir / "in").c_str(), O_RDONLY);
  int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(in, 0);
  dup2(out, 1);
  Error e;
  // The path "-" maps to descriptor 0 for reading and descriptor 1 for writing.
  FilePtr r = Make(LFT_BINARY, "-");
  r->Open(FOM_READ, &e);
  EXPECT_EQ(r->Descriptor(), 0);
  std::string got = ReadAll(r.get(), &e);
  r->Close(&e);
  FilePtr w = Make(LFT_TEXT, "-");
  w->Open(FOM_WRITE, &e);
  EXPECT_EQ(w->Descriptor(), 1);
  w->Write("to stdout", 9, &e);
  w->Close(&e);
  // Close must not close descriptors 0 and 1. This is checked before they are restored, since dup2
  // would reopen them anyway.
  bool stillOpen = fcntl(0, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1;
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn), close(savedOut), close(in), close(out);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(got, "from stdin");
  EXPECT_EQ(ReadFile(dir / "out"), "to stdout");
  EXPECT_TRUE(stillOpen);
}

TEST(FileIO, StatFlags) {
  TestDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "full", "x");
  WriteFile(dir / "ro", "x");
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
  WriteFile(dir / "exe", "x");
  ASSERT_EQ(chmod((dir / "exe").c_str(), 0755), 0);
  MakeDirs(dir / "d");
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("full", (dir / "link").c_str()), 0);
  struct Case {
    const char* name;
    int want;
  };
  // A missing path gives 0. A dangling link gives only FSF_SYMLINK because its target does not
  // exist, while a link to "full" also reports the target's flags. Mode 0444 drops FSF_WRITEABLE.
  const Case cases[] = {
      {"missing", 0},
      {"empty", FSF_EXISTS | FSF_WRITEABLE | FSF_EMPTY},
      {"full", FSF_EXISTS | FSF_WRITEABLE},
      {"ro", FSF_EXISTS},
      {"exe", FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE},
      {"dangling", FSF_SYMLINK},
      {"link", FSF_SYMLINK | FSF_EXISTS | FSF_WRITEABLE},
  };
  for (const Case& c : cases) EXPECT_EQ(Make(LFT_BINARY, dir / c.name)->Stat(), c.want) << c.name;
  int d = Make(LFT_BINARY, dir / "d")->Stat();
  // A directory is also reported as FSF_SPECIAL and is not a symlink. Other bits are masked out.
  EXPECT_EQ(d & (FSF_EXISTS | FSF_DIRECTORY | FSF_SPECIAL | FSF_SYMLINK),
            FSF_EXISTS | FSF_DIRECTORY | FSF_SPECIAL);
}

TEST(FileIO, ModificationTimes) {
  TestDir dir;
  Error e;
  FilePtr f = Make(LFT_BINARY, dir / "t");
  // A file that does not exist reports modification time 0.
  EXPECT_EQ(f->ModificationTime(), 0);
  // The close time is applied when WriteFile closes. SetModTime changes the time of an existing
  // file at once.
  f->SetCloseModTime(1000000000);
  f->WriteFile(StrRef("x"), &e);
  EXPECT_EQ(f->ModificationTime(), 1000000000);
  f->SetModTime(1200000000, &e);
  EXPECT_EQ(f->ModificationTime(), 1200000000);
  EXPECT_FALSE(e.Test());
  Make(LFT_BINARY, dir / "none")->SetModTime(5, &e);
  EXPECT_EQ(Text(e), "utime: " + (dir / "none") + ": No such file or directory");
}

TEST(FileIO, TruncateFallsBackToOpenForWrite) {
  TestDir dir;
  WriteFile(dir / "t", "content");
  SysCallsOverride o;
  // With truncate forced to fail, Truncate empties the file by opening it for write instead.
  o.calls().truncate = [](const char*, off_t) { errno = EPERM; return -1; };
  Error e;
  FilePtr f = Make(LFT_BINARY, dir / "t");
  f->Truncate(&e);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "t"), "");
  // When the fallback cannot open either, the truncate error is reported.
  Make(LFT_BINARY, dir / "no/such")->Truncate(&e);
  EXPECT_EQ(Text(e), "truncate: " + (dir / "no/such") + ": Operation not permitted");
}

TEST(FileIO, UnlinkRenameAndListDirectory) {
  TestDir dir;
  WriteFile(dir / "a", "1");
  Error e;
  // Unlink without an Error ignores failure, and an empty path does nothing. Only the Error form
  // reports a missing file.
  Make(LFT_BINARY, dir / "gone")->Unlink();  // no Error: silent
  Make(LFT_BINARY, "")->Unlink(&e);          // empty path: nothing
  EXPECT_FALSE(e.IsSet());
  Make(LFT_BINARY, dir / "gone")->Unlink(&e);
  EXPECT_EQ(Text(e), "unlink: " + (dir / "gone") + ": No such file or directory");

  e.Clear();
  FilePtr a = Make(LFT_BINARY, dir / "a");
  FilePtr bad = Make(LFT_BINARY, dir / "no/b");
  a->SetDeleteOnClose();
  // A failed rename keeps delete-on-close. A successful one clears it, so destroying a does not
  // remove the file now named b.
  a->Rename(bad.get(), &e);  // the message names the target
  EXPECT_EQ(Text(e), "rename: " + (dir / "no/b") + ": No such file or directory");
  EXPECT_TRUE(a->IsDeleteOnClose());
  e.Clear();
  FilePtr b = Make(LFT_BINARY, dir / "b");
  a->Rename(b.get(), &e);
  EXPECT_FALSE(e.Test());
  EXPECT_FALSE(a->IsDeleteOnClose());
  EXPECT_EQ(ReadFile(dir / "b"), "1");

  WriteFile(dir / "c", "");
  std::vector<StrBuf> names;
  // ListDirectory returns plain names without "." or "..". Their order is not fixed, so they are
  // compared as a set.
  Make(LFT_BINARY, dir.path())->ListDirectory(&names, &e);
  std::set<std::string> got;
  for (auto& n : names) got.insert(n.Text());
  EXPECT_EQ(got, (std::set<std::string>{"b", "c"}));
  Make(LFT_BINARY, dir / "nodir")->ListDirectory(&names, &e);
  EXPECT_EQ(Text(e), "opendir: " + (dir / "nodir") + ": No such file or directory");
}

TEST(FileIO, ParentDirectories) {
  TestDir dir;
  Error e;
  FilePtr f = Make(LFT_BINARY, dir / "a/b/c/file");
  // Every missing level from a to c is created. Calling it again when they exist is no error.
  f->CreateParentDirs(&e);
  EXPECT_FALSE(e.Test()) << Text(e);
  EXPECT_TRUE(Make(LFT_BINARY, dir / "a/b/c")->Stat() & FSF_DIRECTORY);
  f->CreateParentDirs(&e);  // already there
  EXPECT_FALSE(e.Test());

  // A parent that is a regular file cannot become a directory.
  WriteFile(dir / "plain", "x");
  Make(LFT_BINARY, dir / "plain/sub/file")->CreateParentDirs(&e);
  // The message names the first level that cannot be made, "plain/sub", whose parent is a regular
  // file.
  EXPECT_EQ(Text(e), "mkdir: " + (dir / "plain/sub") + ": Not a directory");

  // Removal stops at the first directory that is not empty.
  WriteFile(dir / "a/keep", "x");
  // Empty c and b are removed upward. a holds "keep", so removal stops there.
  f->RemoveEmptyParents();
  EXPECT_FALSE(Exists(dir / "a/b"));
  EXPECT_TRUE(Exists(dir / "a"));
}

TEST(FileIO, SizeAndSeek) {
  TestDir dir;
  WriteFile(dir / "s", "0123456789");
  Error e;
  FilePtr f = Make(LFT_BINARY, dir / "s");
  // Size is 0 while the file is closed. While open it returns the full length and keeps the read
  // position, so the next read gives "23".
  EXPECT_EQ(f->Size(), 0);  // not open
  f->Open(FOM_READ, &e);
  char buf[4];
  f->Read(buf, 2, &e);
  EXPECT_EQ(f->Size(), 10);
  EXPECT_EQ(f->Read(buf, 2, &e), 2);  // position kept by Size
  EXPECT_EQ(std::string(buf, 2), "23");
  f->SeekTo(7, &e);
  // From offset 7 only three bytes remain, so a 4-byte read returns 3.
  EXPECT_EQ(f->Read(buf, 4, &e), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
}

TEST(FileIO, WriteFailuresAreReported) {
  TestDir dir;
  // A short write is continued; then the disk fills.
  static int calls;
  calls = 0;
  SysCallsOverride o;
  // The first write call stores only 3 bytes and the second, which Write makes for the remaining
  // 3, succeeds in full, so "abcdef" is not an error. Every later call fails with ENOSPC, so "ghi"
  // never reaches the file.
  o.calls().write = [](int fd, const void* b, size_t n) -> ssize_t {
    if (++calls == 1) return RealSysCalls().write(fd, b, n < 3 ? n : 3);
    if (calls == 2) return RealSysCalls().write(fd, b, n);
    errno = ENOSPC;
    return -1;
  };
  Error e;
  FilePtr f = Make(LFT_BINARY, dir / "w");
  f->Open(FOM_WRITE, &e);
  f->Write("abcdef", 6, &e);
  EXPECT_FALSE(e.Test());
  f->Write("ghi", 3, &e);
  EXPECT_EQ(Text(e), "write: " + (dir / "w") + ": No space left on device");
  Error ignore;
  f->Close(&ignore);
  EXPECT_EQ(ReadFile(dir / "w"), "abcdef");
}

TEST(FileIO, WriteReplacingLeavesOldFileOnFailure) {
  TestDir dir;
  std::string path = dir / "target";
  Error e;
  FilePtr f = Make(LFT_TEXT, path);
  f->SetPerms(FPM_RW);
  // WriteReplacing fills a temporary and moves it over the target. This first call creates the
  // content every fault below must keep.
  f->WriteReplacing(StrRef("old\n"), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(path), "old\n");

  struct Fault {
    const char* name;
    void (*apply)(SysCalls&);
  };
  const Fault faults[] = {
      {"disk full", [](SysCalls& s) {
         s.write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; };
       }},
      {"short write then error", [](SysCalls& s) {
         s.write = [](int fd, const void* b, size_t n) -> ssize_t {
           static bool first = true;
           // The flag flips on each call: the first call writes half the bytes, the second fails
           // with EIO, and so on alternately.
           if ((first = !first)) { errno = EIO; return -1; }
           return RealSysCalls().write(fd, b, n / 2);
         };
       }},
      {"close fails", [](SysCalls& s) {
         // The descriptor really is closed before the failure is reported, so the test itself
         // leaks no descriptor.
         s.close = [](int fd) { RealSysCalls().close(fd); errno = EIO; return -1; };
       }},
      {"rename fails", [](SysCalls& s) {
         s.rename = [](const char*, const char*) { errno = EXDEV; return -1; };
       }},
  };
  for (const Fault& fault : faults) {
    Error fe;
    {
      // The override ends with the block, so the final WriteReplacing runs on real system calls.
      SysCallsOverride o;
      fault.apply(o.calls());
      f->WriteReplacing(StrRef(std::string(10000, 'n')), &fe);
    }
    EXPECT_TRUE(fe.Test()) << fault.name;
    EXPECT_EQ(ReadFile(path), "old\n") << fault.name;
    EXPECT_EQ(CountTemps(dir.path()), 0) << fault.name;
  }
  f->WriteReplacing(StrRef("new\n"), &e);
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_EQ(CountTemps(dir.path()), 0);
}

// chmod of a file owned by someone else fails; the content is copied into
// a temporary of our own with the permissions wanted and moved over it.
TEST(FileIO, ChmodFailureIsRepairedByCopy) {
  TestDir dir;
  std::string path = dir / "theirs";
  WriteFile(path, "their\ncontent\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // Static for the same lambda reason as above. chmod fails only on the target's path, so setting
  // modes on the repair's temporary still works.
  static std::string victim;
  victim = path;
  SysCallsOverride o;
  o.calls().chmod = [](const char* p, mode_t m) {
    if (victim == p) { errno = EPERM; return -1; }
    return RealSysCalls().chmod(p, m);
  };
  struct stat before;
  stat(path.c_str(), &before);
  Error e;
  // A text file with CR LF line ends: the repair copies bytes, not lines.
  FilePtr f = Make(LFT_TEXT | LFT_LE_CRLF | LFT_EXEC, path);
  f->Chmod(FPM_RO, &e);
  EXPECT_FALSE(e.IsSet()) << Text(e);
  struct stat after;
  stat(path.c_str(), &after);
  // A different inode shows the file was replaced, not changed in place.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took its place
  EXPECT_EQ(after.st_mode & 0777, 0555 & ~FileIO::Umask());
  EXPECT_EQ(ReadFile(path), "their\ncontent\r\n");
  EXPECT_EQ(CountTemps(dir.path()), 0);

  // If the repair cannot finish, the chmod error stays and no temporary
  // is left behind.
  o.calls().rename = [](const char*, const char*) { errno = EACCES; return -1; };
  f->Chmod(FPM_RW, &e);
  EXPECT_EQ(Text(e), "chmod: " + path + ": Operation not permitted");
  EXPECT_EQ(CountTemps(dir.path()), 0);
  EXPECT_EQ(ReadFile(path), "their\ncontent\r\n");
}

TEST(FileSys, WholeFileHelpers) {
  TestDir dir;
  std::string longLine(5000, 'L');
  WriteFile(dir / "lines", "one\n\nthree\n" + longLine + "\nlast");
  Error e;
  FilePtr f = Make(LFT_TEXT, dir / "lines");
  f->Open(FOM_READ, &e);
  std::vector<std::string> lines;
  StrBuf line;
  while (f->ReadLine(&line, &e)) lines.emplace_back(line.Text(), line.Length());
  f->Close(&e);
  // A line longer than 4096 bytes comes back in two pieces.
  std::vector<std::string> want = {"one", "", "three", longLine.substr(0, 4096),
                                   longLine.substr(4096), "last"};
  EXPECT_EQ(lines, want);

  // Copy, compare, digest.
  std::string big;
  for (int i = 0; i < 3000; i++) big += "line " + std::to_string(i) + "\n";
  WriteFile(dir / "src", big);
  FilePtr src = Make(LFT_BINARY, dir / "src");
  FilePtr dst = Make(LFT_BINARY, dir / "dst");
  // Copy gives the destination the requested permissions, checked below against 0666 minus the
  // umask.
  src->Copy(dst.get(), FPM_RW, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  EXPECT_EQ(ReadFile(dir / "dst"), big);
  EXPECT_EQ(ModeOf(dir / "dst"), 0666 & ~FileIO::Umask());
  EXPECT_FALSE(src->ContentsDiffer(dst.get(), &e));
  WriteFile(dir / "shorter", big.substr(0, big.size() - 1));
  WriteFile(dir / "changed", big.substr(0, 5000) + "X" + big.substr(5001));
  // A file one byte shorter and one with a single byte changed at offset 5000 must both count as
  // different.
  EXPECT_TRUE(src->ContentsDiffer(Make(LFT_BINARY, dir / "shorter").get(), &e));
  EXPECT_TRUE(src->ContentsDiffer(Make(LFT_BINARY, dir / "changed").get(), &e));
  EXPECT_FALSE(e.Test());

  WriteFile(dir / "abc", "abc");
  StrBuf md;
  Make(LFT_BINARY, dir / "abc")->Digest(&md, &e);
  // The digest is written as 32 upper-case hex digits.
  EXPECT_EQ(md.View(), "900150983CD24FB0D6963F7D28E17F72");
  WriteFile(dir / "empty", "");
  Make(LFT_BINARY, dir / "empty")->Digest(&md, &e);
  EXPECT_EQ(md.View(), "D41D8CD98F00B204E9800998ECF8427E");
  Make(LFT_BINARY, dir / "missing")->Digest(&md, &e);
  // On failure the digest buffer is emptied, even though it still held the previous result.
  EXPECT_TRUE(e.Test());
  EXPECT_TRUE(md.IsEmpty());
}

// Between plain files the kernel copies; when it refuses part-way the
// block loop finishes the job, and real failures keep their own words.
TEST(FileSys, CopyBetweenPlainFiles) {
  TestDir dir;
  std::string big;
  for (int i = 0; i < 30000; i++) big += "row " + std::to_string(i) + "\r\n";
  WriteFile(dir / "src", big + "bare\n");
  static int calls;
  struct Case {
    const char* name;
    LocalFileType from, to;
    ssize_t (*copyRange)(int, int, size_t);
    bool kernelUsed;
    std::string want;
  };
  // The first call copies 5000 bytes and every later call fails with EXDEV. The block loop must
  // copy the rest, and the result must still be complete.
  auto partThenRefuse = [](int in, int out, size_t) -> ssize_t {
    if (++calls == 1) return RealSysCalls().copyRange(in, out, 5000);
    errno = EXDEV;
    return -1;
  };
  auto counting = [](int in, int out, size_t n) -> ssize_t {
    calls++;
    return RealSysCalls().copyRange(in, out, n);
  };
  // Kernel copying happens only when no translation is needed. A CR LF text source is translated
  // line by line, so its output drops the CRs, and a gzip target never uses the kernel.
  const Case cases[] = {
      {"binary", LFT_BINARY, LFT_BINARY, counting, true, big + "bare\n"},
      {"refused part-way", LFT_BINARY, LFT_BINARY, partThenRefuse, true, big + "bare\n"},
      {"text LF", LFT_TEXT, LFT_BINARY | LFT_EXEC, counting, true, big + "bare\n"},
      {"text CRLF to binary", LFT_TEXT | LFT_LE_CRLF, LFT_BINARY, counting, false, ""},
      {"to gzip", LFT_BINARY, LFT_GZIP, counting, false, ""},
  };
  for (const Case& c : cases) {
    calls = 0;
    SysCallsOverride o;
    o.calls().copyRange = c.copyRange;
    Error e;
    std::string out = dir / (std::string("out.") + c.name);
    Make(c.from, dir / "src")->Copy(Make(c.to, out).get(), FPM_RW, &e);
    ASSERT_FALSE(e.Test()) << c.name << ": " << Text(e);
    // kernelUsed records whether copyRange was called at least once.
    EXPECT_EQ(calls > 0, c.kernelUsed) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(ReadFile(out), c.want) << c.name;
    }
  }
  std::string lf;
  for (int i = 0; i < 30000; i++) lf += "row " + std::to_string(i) + "\n";
  EXPECT_EQ(ReadFile(dir / "out.text CRLF to binary"), lf + "bare\n");

  // The kernel refuses, then the disk fills: the loop reports the write.
  SysCallsOverride o;
  // With the kernel copy failing and every write failing too, the error comes from the write and
  // names the destination file.
  o.calls().copyRange = [](int, int, size_t) -> ssize_t { errno = ENOSPC; return -1; };
  o.calls().write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; };
  Error e;
  Make(LFT_BINARY, dir / "src")->Copy(Make(LFT_BINARY, dir / "full").get(), FPM_RW, &e);
  EXPECT_EQ(Text(e), "write: " + (dir / "full") + ": No space left on device");
}

TEST(FileSys, TemporaryNames) {
  TestDir dir;
  // Temporary names are "tmp.<pid>.<number>" in the target's directory.
  std::regex pattern("tmp\\." + std::to_string(getpid()) + "\\.([0-9]+)");
  FilePtr f(CreateFile(LFT_BINARY));
  long prev = -1;
  for (int i = 0; i < 50; i++) {
    f->MakeTempBeside(StrRef((dir / "target").c_str()));
    std::string p = f->Path().Text();
    ASSERT_EQ(p.substr(0, dir.path().size() + 1), dir.path() + "/");
    std::smatch m;
    std::string name = p.substr(dir.path().size() + 1);
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    long n = std::stol(m[1]);
    // Successive numbers always differ, and when a number rises it rises by at most 100.
    if (prev >= 0 && n > prev) {
      EXPECT_LE(n - prev, 100);
    }
    EXPECT_NE(n, prev);
    prev = n;
  }
  // A name in the current directory for a bare file name.
  f->MakeTempBeside(StrRef("bare"));
  // For a bare file name the temporary also has no directory part.
  EXPECT_EQ(std::string(f->Path().Text()).find('/'), std::string::npos);

  // MakeTempInTempDir places the name in the directory given by TEMP.
  setenv("TEMP", dir.path().c_str(), 1);
  f->MakeTempInTempDir();
  unsetenv("TEMP");
  EXPECT_EQ(std::string(f->Path().Text()).rfind(dir.path() + "/tmp.", 0), 0u);
}

TEST(FileSys, CleanupListTracksObjects) {
  // Creating a FileSys adds one to the CleanupList count and destroying it takes one off.
  int before = CleanupList::Count();
  {
    FilePtr a(CreateFile(LFT_BINARY));
    FilePtr b(CreateFile(LFT_TEXT));
    EXPECT_EQ(CleanupList::Count(), before + 2);
    a.reset();
    EXPECT_EQ(CleanupList::Count(), before + 1);
  }
  EXPECT_EQ(CleanupList::Count(), before);
}

// An interrupt removes the files still marked delete-on-close and ends the
// process with status -1; other files stay.
TEST(FileSys, InterruptRemovesTemporaries) {
  TestDir dir;
  pid_t pid = fork();
  // The child opens a delete-on-close file and an ordinary one, then raises SIGINT. The handler
  // removes only the first and exits with -1, which waitpid reports as 255.
  if (pid == 0) {
    Error e;
    FileSys* temp = CreateFile(LFT_TEXT);
    temp->Set((dir / "temp").c_str());
    temp->SetDeleteOnClose();
    temp->Open(FOM_WRITE, &e);
    temp->Write("partial", 7, &e);
    FileSys* kept = CreateFile(LFT_GZIP);
    kept->Set((dir / "kept").c_str());
    kept->Open(FOM_WRITE, &e);
    raise(SIGINT);
    _exit(0);  // not reached
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(Exists(dir / "temp"));
  EXPECT_TRUE(Exists(dir / "kept"));
}

TEST(FileSys, InterruptHandlerLeavesAnotherHandlerInPlace) {
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction sa = {};
    // The handler installed first exits with 7. InstallHandler must leave it in place, so the
    // child exits with 7, not 255.
    sa.sa_handler = [](int) { _exit(7); };
    sigaction(SIGINT, &sa, nullptr);
    CleanupList::InstallHandler();
    raise(SIGINT);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(FileIOAppend, AppendsUnderLockFromSeveralProcesses) {
  TestDir dir;
  std::string path = dir / "log";
  WriteFile(path, "start\n");
  // Three processes each append 200 lines of 100 bytes after "start\n", for 6 + 60000 bytes in
  // all. Every 100-byte line must be made of one letter, so no line was interleaved with another.
  const int kProcs = 3, kLines = 200;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    if (pid == 0) {
      Error e;
      FilePtr f = Make(LFT_APPEND_TEXT, path);
      f->Open(FOM_WRITE, &e);
      std::string line = std::string(99, 'a' + p) + "\n";
      for (int i = 0; i < kLines; i++) f->Write(line.data(), (int)line.size(), &e);
      f->Close(&e);
      _exit(e.Test() ? 1 : 0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all = ReadFile(path);
  ASSERT_EQ(all.size(), 6u + kProcs * kLines * 100);
  EXPECT_EQ(all.substr(0, 6), "start\n");
  for (size_t off = 6; off < all.size(); off += 100) {
    std::string line = all.substr(off, 100);
    EXPECT_EQ(line, std::string(99, line[0]) + "\n") << off;
  }

  SysCallsOverride o;
  // With locking forced to fail, Write reports the lock error.
  o.calls().lock = [](int, int, struct flock*) { errno = ENOLCK; return -1; };
  Error e;
  FilePtr f = Make(LFT_APPEND_TEXT, path);
  f->Open(FOM_WRITE, &e);
  f->Write("x", 1, &e);
  EXPECT_EQ(Text(e), "lock: " + path + ": No locks available");
}

TEST(FileIOSymlink, ContentIsTheTarget) {
  TestDir dir;
  Error e;
  FilePtr w = Make(LFT_SYMLINK, dir / "link");
  // Only the text before the first newline becomes the link target. ReadWhole gives it back with a
  // newline added.
  w->WriteFile(StrRef("some/target\nignored after newline"), &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  char buf[100];
  ssize_t n = readlink((dir / "link").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "some/target");
  EXPECT_EQ(w->Stat(), FSF_SYMLINK);  // dangling
  StrBuf back;
  Make(LFT_SYMLINK, dir / "link")->ReadWhole(&back, &e);
  EXPECT_EQ(back.View(), "some/target\n");
  EXPECT_GT(w->ModificationTime(), 0);

  WriteFile(dir / "plain", "x");
  Make(LFT_SYMLINK, dir / "plain")->ReadWhole(&back, &e);
  // A regular file read as a symlink fails with EINVAL, and creating a link over it fails with
  // EEXIST.
  EXPECT_EQ(Text(e), "readlink: " + (dir / "plain") + ": Invalid argument");
  e.Clear();
  Make(LFT_SYMLINK, dir / "plain")->WriteFile(StrRef("t"), &e);
  EXPECT_EQ(Text(e), "symlink: " + (dir / "plain") + ": File exists");
}


// Paths from outside are checked against symbolic links on every existing
// component, for both paths when a second is given (the shared directories
// once, the rest each).
TEST(PathStaysBelow, RefusesLinksOnEitherPath) {
  TestDir dir;
  MakeDirs(dir / "a/b");
  MakeDirs(dir / "a/b,d");
  MakeDirs(dir / "elsewhere");
  WriteFile(dir / "a/b/f,v", "x");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "a/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "a/b,d/1.2").c_str()), 0);
  ASSERT_EQ(symlink("f,v", (dir / "a/b/g").c_str()), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Paths are checked relative to the current directory, so the test works inside dir and returns
  // to the saved directory at the end.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Case {
    const char* path;
    const char* also;  // nullptr: one path
    bool want;
  };
  // A missing final component is allowed. A link as a directory component, a link as the final
  // component, a leading "..", or an absolute path is refused on either path.
  const Case cases[] = {
      {"a/b/f", nullptr, true},          {"a/b/f", "a/b/f,v", true},
      {"a/b/new", "a/b/new,v", true},    {"a/link/f", nullptr, false},
      {"a/b/f", "a/link/f,v", false},    {"a/b", "a/b,d/1.2", false},
      {"a/b/g", nullptr, false},         {"a/b/f", "a/b/g", false},
      {"../a/b/f", nullptr, false},      {"a/b/f", "/etc/passwd", false},
  };
  for (const Case& c : cases) {
    StrRef also(c.also ? c.also : "");
    EXPECT_EQ(PathStaysBelow(StrRef(c.path), c.also ? &also : nullptr), c.want)
        << c.path << " " << (c.also ? c.also : "");
  }
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
