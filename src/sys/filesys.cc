/*
 * Implements the FileSys base class through its virtual Open, Read, Write and Close: whole-file
 * read and write, replacement through a temporary and Rename, copying, comparison and MD5 digests.
 * It also names temporaries, maps a file type's kind to a subclass in CreateFile, and checks
 * whether a path passes through symlinks in PathStaysBelow. Methods that open files close them on
 * every path, and after a failure they close with a throwaway Error so the first error is the one
 * kept.
 */
#include "sys/filesys.h"

#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <ctime>

#include "support/error.h"
#include "support/md5.h"
#include "support/plainpath.h"
#include "sys/cleanuplist.h"
#include "sys/fileio.h"
#include "sys/fileioapple.h"
#include "sys/fileiobuffer.h"
#include "sys/fileiogzip.h"
#include "sys/fileiosymlink.h"
#include "sys/fileiounicode.h"
#include "sys/syscalls.h"
#include "sys/templist.h"

namespace {

// Each FileSys copies these at construction, so SetDefaultCharSets affects only objects made
// afterwards.
int defaultPathCharSet = 0;
int defaultContentCharSet = 0;

// Reads until len bytes or end of file; -1 on error.
int ReadFull(FileSys* f, char* buf, int len, Error* e) {
  // Loops because Read may return fewer bytes than asked.
  int got = 0;
  while (got < len) {
    int n = f->Read(buf + got, len - got, e);
    if (n < 0 || e->Test()) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

int LineEndModeOf(LocalFileType type) {
  switch (type & LFT_LE_MASK) {
    case LFT_LE_CR: return LEM_CR;
    case LFT_LE_CRLF: return LEM_CRLF;
    case LFT_LE_SHARE: return LEM_SHARE;
    default: return LEM_LF;
  }
}

FileSys::FileSys()
    : pathCharSet_(defaultPathCharSet), contentCharSet_(defaultContentCharSet) {
  CleanupList::Add(this);
}

FileSys::~FileSys() {
  // The derived destructor has removed a delete-on-close temporary.
  if (!listedTemp_.IsEmpty()) SysTempListDrop(listedTemp_);
  CleanupList::Remove(this);
}

void FileSys::SetDefaultCharSets(int pathCharSet, int contentCharSet) {
  defaultPathCharSet = pathCharSet;
  defaultContentCharSet = contentCharSet;
}

void FileSys::Set(const StrPtr& path) { path_.Set(path); }

void FileSys::RemoveOnSignal() {
  int fd = Descriptor();
  // Descriptors 0 and 1 are never closed.
  if (fd > 1) Sys().close(fd);
  if (!path_.IsEmpty()) Sys().unlink(path_.Text());
}

void FileSys::Cleanup() {
  Error e;
  // Close errors are discarded; subclass destructors call Cleanup.
  Close(&e);
  if (deleteOnClose_) {
    Unlink();
    deleteOnClose_ = false;
  }
}

bool FileSys::ReadLine(StrBuf* line, Error* e) {
  line->Clear();
  char c;
  bool any = false;
  // A line stops after kFileBlock bytes with no newline, and the rest comes with the next call.
  // The result is true when any byte was read, so an empty line counts, and false only at
  // immediate end of file or on error.
  while (line->Length() < kFileBlock) {
    int n = Read(&c, 1, e);
    if (n <= 0 || e->Test()) break;
    any = true;
    if (c == '\n') break;
    line->Append(&c, 1);
  }
  return any;
}

void FileSys::ReadFile(StrBuf* buf, Error* e) {
  for (;;) {
    int old = buf->Length();
    char* p = buf->Extend(kFileBlock);
    int n = Read(p, kFileBlock, e);
    // On a read error the loop stops, keeping the bytes gathered so far, and e holds the error.
    if (n < 0 || e->Test()) n = 0;
    buf->SetLength(old + n);
    if (n == 0) break;
  }
}

void FileSys::ReadWhole(StrBuf* buf, Error* e) {
  buf->Clear();
  Open(FOM_READ, e);
  if (e->Test()) return;
  ReadFile(buf, e);
  Close(e);
}

void FileSys::WriteFile(const StrPtr& data, Error* e) {
  Open(FOM_WRITE, e);
  if (e->Test()) return;
  Write(data.Text(), data.Length(), e);
  if (e->Test()) {
    Error ignore;
    Close(&ignore);
    return;
  }
  Close(e);
}

void FileSys::WriteReplacing(const StrPtr& data, Error* e) {
  // The temporary keeps this file's type without the exclusive flag, and delete-on-close is set
  // before naming so that a failed write leaves nothing behind.
  FileSys* tmp = CreateFile(type_ & ~LFT_EXCLUSIVE);
  tmp->SetDeleteOnClose();
  tmp->MakeTempBeside(this);
  tmp->SetPerms(perms_);
  tmp->SetCloseModTime(modTime_);
  tmp->WriteFile(data, e);
  if (!e->Test()) tmp->Rename(this, e);
  delete tmp;  // unlinks the temporary unless the rename happened
}

void FileSys::Copy(FileSys* target, FilePerms perms, Error* e) {
  Open(FOM_READ, e);
  if (e->Test()) return;
  target->SetPerms(perms);
  target->Open(FOM_WRITE, e);
  if (e->Test()) {
    Error ignore;
    Close(&ignore);
    return;
  }
  // The kernel copy is tried only when neither side translates bytes and both have descriptors.
  if (PlainBytes() && target->PlainBytes() && Descriptor() >= 0 && target->Descriptor() >= 0) {
    // Both offsets advance with the copy, so when the kernel refuses
    // (another file system, a pipe, an error) the loop below carries on
    // from there and reports any failure with its own operation word.
    while (Sys().copyRange(Descriptor(), target->Descriptor(), 1 << 30) > 0) {
    }
  }
  char buf[kFileBlock];
  for (;;) {
    int n = Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    target->Write(buf, n, e);
    if (e->Test()) break;
  }
  Error ignore;
  if (e->Test()) {
    target->Close(&ignore);
    Close(&ignore);
    return;
  }
  target->Close(e);
  // The target closes first; the source's Close error is reported only when the target closed
  // cleanly.
  Close(e->Test() ? &ignore : e);
}

bool FileSys::ContentsDiffer(FileSys* other, Error* e) {
  Open(FOM_READ, e);
  if (e->Test()) return true;
  other->Open(FOM_READ, e);
  if (e->Test()) {
    Error ignore;
    Close(&ignore);
    return true;
  }
  char a[kFileBlock], b[kFileBlock];
  bool differ = false;
  for (;;) {
    int na = ReadFull(this, a, sizeof a, e);
    // The second file is not read once the first fails, and any error counts as differing.
    int nb = na < 0 ? -1 : ReadFull(other, b, sizeof b, e);
    if (na < 0 || nb < 0) {
      differ = true;
      break;
    }
    if (na != nb || std::memcmp(a, b, na) != 0) {
      differ = true;
      break;
    }
    // Equal counts of 0 mean both files ended together with no difference.
    if (na == 0) break;
  }
  Error ignore;
  other->Close(&ignore);
  Close(&ignore);
  return differ;
}

void FileSys::Digest(StrBuf* out, Error* e) {
  out->Clear();
  Open(FOM_READ, e);
  if (e->Test()) return;
  Md5 md5;
  char buf[kFileBlock];
  for (;;) {
    int n = Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    md5.Update(buf, (size_t)n);
  }
  StrBuf hex = md5.Hex();
  Error ignore;
  // The digest is set only when reading and closing both succeeded; otherwise out stays empty.
  Close(e->Test() ? &ignore : e);
  if (e->Test()) return;
  out->Set(hex);
}

// Temporary names.  The counter advances by a pseudo-random step of 1 to
// 100 so that two processes with recycled ids are unlikely to collide.
void NextTempName(StrBuf* name) {
  static bool seeded = false;
  static unsigned state = 0;
  static long counter = 0;
  if (!seeded) {
    state = (unsigned)time(nullptr) ^ (unsigned)getpid();
    seeded = true;
  }
  // The step (state >> 16) % 100 + 1 lies between 1 and 100. Example: counter 999990 plus a step
  // of 20 gives 1000010, which wraps to 10. Names look like "tmp.<pid>.<counter>".
  state = state * 1103515245u + 12345u;
  counter += (long)((state >> 16) % 100) + 1;
  if (counter > 1000000) counter -= 1000000;
  name->Set("tmp.");
  name->AppendInt(getpid());
  name->Append(".");
  name->AppendInt(counter);
}

void FileSys::MakeTempBeside(const FileSys* file) { MakeTempBeside(file->Path()); }

void FileSys::MakeTempBeside(const StrPtr& path) {
  NameTempBeside(path);
  // The previously listed temporary is dropped first; the new one is recorded only if
  // SysTempListAdd accepts it.
  if (!listedTemp_.IsEmpty()) SysTempListDrop(listedTemp_);
  listedTemp_.Clear();
  if (SysTempListAdd(path_)) listedTemp_.Set(path_);
}

void FileSys::NameTempBeside(const StrPtr& path) {
  // The directory part, with its trailing '/', or nothing.
  int dirLen = path.Length();
  while (dirLen > 0 && path[dirLen - 1] != '/') dirLen--;
  StrBuf dir(StrRef(path.Text(), dirLen));
  StrBuf name, full;
  for (int attempt = 0; attempt < 10; attempt++) {
    NextTempName(&name);
    full.Set(dir);
    full.Append(name);
    Set(full);
    // Up to 10 names are tried; after 10 the last one stays set even if it exists.
    if (!(Stat() & (FSF_EXISTS | FSF_SYMLINK))) break;
  }
}

void FileSys::MakeTempInTempDir() {
  const char* dir = getenv("TEMP");
  if (!dir || !*dir) dir = getenv("TMP");
  if (!dir || !*dir) dir = "/tmp";
  StrBuf base(dir);
  // The dummy last component "x" makes NameTempBeside keep the whole directory; base is never
  // empty because of the "/tmp" fallback.
  if (base[base.Length() - 1] != '/') base.Append("/");
  base.Append("x");
  NameTempBeside(base);
}

FileSys* CreateFile(LocalFileType type) {
  FileSys* f = nullptr;
  switch (type & LFT_KIND_MASK) {
    case LFT_TEXT: f = new FileIOBuffer(LineEndModeOf(type)); break;
    case LFT_BINARY: f = new FileIOBinary; break;
    case LFT_GZIP: f = new FileIOGzip; break;
    case LFT_SYMLINK: f = new FileIOSymlink; break;
    case LFT_RESOURCE: f = new FileIOResource; break;
    case LFT_UNICODE: f = new FileIOUnicode(LineEndModeOf(type)); break;
    case LFT_GUNZIP: f = new FileIOGunzip; break;
    case LFT_APPEND_TEXT: f = new FileIOAppend; break;
    case LFT_APPLE_TEXT:
    case LFT_APPLE_FILE: f = new FileIOApple; break;
    // An unknown kind returns nullptr with no type set.
    default: return nullptr;
  }
  f->SetType(type);
  return f;
}

namespace {

// PathStaysBelow for the components of `path` that end after `from`.
bool StaysBelowFrom(const StrPtr& path, int from) {
  const char* p = path.Text();
  int n = path.Length();
  // Plain components leave no empty path and no leading '/'.
  if ((int)strlen(p) != n || !PlainPathComponents(path)) return false;
  StrBuf prefix;
  for (int end = from + 1; end <= n; end++) {
    // Only prefixes ending at a '/' or at the end, and lying past `from`, are checked: "a/b/c"
    // from 0 checks "a", "a/b" and "a/b/c". A missing prefix passes.
    if (end < n && p[end] != '/') continue;
    prefix.Set(p, end);
    struct stat st;
    if (Sys().lstat(prefix.Text(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

bool PathStaysBelow(const StrPtr& path, const StrPtr* also) {
  if (!StaysBelowFrom(path, 0)) return false;
  if (!also) return true;
  // The directories both paths pass through were looked at above: the
  // longest common run of whole components ending at a '/' in both.
  int shared = 0;
  int n = path.Length() < also->Length() ? path.Length() : also->Length();
  // shared ends at the last '/' of the common prefix. Example: "a/b/x" and "a/b/y" give shared 3,
  // so only "a/b/y" itself is checked again.
  for (int i = 0; i < n && path.Text()[i] == also->Text()[i]; i++)
    if (path.Text()[i] == '/') shared = i;
  return StaysBelowFrom(*also, shared);
}
