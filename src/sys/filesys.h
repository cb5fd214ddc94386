// FileSys: every file the server touches on its own disk goes through this
// small class family, chosen by a LocalFileType.  A FileSys hides how the
// bytes are stored (plain, line-end translated, gzip, symbolic link,
// two-fork), how the file is opened, closed and given its permissions, and
// how temporary names are chosen and cleaned up.
//
// Ownership: CreateFile returns a new object the caller owns; from creation
// to destruction it is on the process-wide CleanupList (cleanuplist.h), so
// an interrupt removes the temporary files still marked delete-on-close.
// The destructor runs Cleanup(): Close, then Unlink when delete-on-close is
// set.
//
// Life cycle of one object:
//   created --Set(path)--> named --Open(mode)--> open --Close--> named
// Path-level operations (Stat, Rename, Chmod, ...) need no Open.  Closing an
// object that is not open does nothing.
//
// Failures: every failed system call adds "%operation%: %arg%: %errmsg%"
// to the caller's Error with the operation word of the call ("open for
// read", "open for write", "write", "read", "fsync", "close", "truncate",
// "unlink", "rename" (argument: the target path), "chmod", "utime",
// "opendir", "mkdir", "lock", "unlock", "readlink", "symlink").  The object
// stays usable; the caller decides.  Stat and ModificationTime never fail:
// a missing file reads as 0.
#pragma once

#include <vector>

#include "support/strbuf.h"

class CharSetCvt;
class Error;

// LocalFileType: kind (bits 0x21f), modifiers and the line-end field.
using LocalFileType = int;
enum : int {
  LFT_TEXT = 1,          // FileIOBuffer: line endings translated
  LFT_BINARY = 2,        // FileIOBinary: bytes unchanged
  LFT_GZIP = 3,          // FileIOGzip: gzip on disk, plain bytes to callers
  LFT_SYMLINK = 6,       // FileIOSymlink: content is the link target
  LFT_RESOURCE = 7,      // FileIOResource: bytes unchanged
  LFT_UNICODE = 12,      // FileIOUnicode: translated, then as LFT_TEXT
  LFT_GUNZIP = 13,       // FileIOGunzip: plain on disk, gzip to callers
  LFT_APPEND_TEXT = 17,  // FileIOAppend: appends under a whole-file lock
  LFT_APPLE_TEXT = 0x201,  // FileIOApple: data fork + "%name" header file
  LFT_APPLE_FILE = 0x202,

  LFT_KIND_MASK = 0x21f,
  LFT_EXCLUSIVE = 0x20,  // open for write fails if the file exists
  LFT_SYNC = 0x40,       // fsync before close
  LFT_EXEC = 0x100,      // executable permission bits
  LFT_APPLE = 0x200,

  LFT_LE_MASK = 0xf000,
  LFT_LE_LOCAL = 0x0000,
  LFT_LE_LF = 0x1000,
  LFT_LE_CR = 0x2000,
  LFT_LE_CRLF = 0x3000,
  LFT_LE_SHARE = 0x4000,
};

// Line-end modes of the buffered classes.
enum LineEndMode { LEM_LF = 0, LEM_CR = 1, LEM_CRLF = 2, LEM_SHARE = 3 };
// The buffer mode for a type's line-end field (unknown values give LF).
int LineEndModeOf(LocalFileType type);

enum FileOpenMode { FOM_READ = 0, FOM_WRITE = 1 };

enum FilePerms { FPM_RO = 0, FPM_RW = 1, FPM_ROO = 2 };

enum StatFlags {
  FSF_EXISTS = 1,
  FSF_WRITEABLE = 2,   // writable by owner
  FSF_DIRECTORY = 4,
  FSF_SYMLINK = 8,
  FSF_SPECIAL = 16,    // not a regular file
  FSF_EXECUTABLE = 32, // executable by owner
  FSF_EMPTY = 64,      // size 0
};

// Size of every block used to copy, digest, compare and buffer.
constexpr int kFileBlock = 4096;

class FileSys {
 public:
  FileSys();
  virtual ~FileSys();
  FileSys(const FileSys&) = delete;
  FileSys& operator=(const FileSys&) = delete;

  // -- Virtual operations.
  virtual void Set(const StrPtr& path);
  void Set(const char* path) { Set(StrRef(path)); }
  // True for every local file kind.
  virtual bool IsLocal() const { return true; }
  // Receives the content translator; only FileIOUnicode keeps it.
  virtual void SetContentTranslator(CharSetCvt*) {}
  virtual void Open(FileOpenMode mode, Error* e) = 0;
  virtual void Write(const char* buf, int len, Error* e) = 0;
  // Returns the count; 0 at end of file, -1 on error (buffered classes).
  virtual int Read(char* buf, int len, Error* e) = 0;
  virtual void Close(Error* e) = 0;
  virtual int Stat() = 0;
  virtual long long ModificationTime() = 0;
  virtual void Truncate(Error* e) = 0;
  // Reports a failure only when e is given.
  virtual void Unlink(Error* e = nullptr) = 0;
  virtual void Rename(FileSys* target, Error* e) = 0;
  virtual void Chmod(FilePerms perms, Error* e) = 0;
  // Applies the stored modification time, if one is set.
  virtual void ApplyModTime(Error* e) = 0;
  virtual int Descriptor() const { return -1; }
  virtual long long Size() { return 0; }
  virtual void SeekTo(long long, Error*) {}
  virtual void ListDirectory(std::vector<StrBuf>* names, Error* e) = 0;
  virtual void CreateParentDirs(Error* e) = 0;
  virtual void RemoveEmptyParents() = 0;
  virtual void SetModTime(long long t, Error* e) = 0;
  // True when Read and Write pass bytes unchanged to and from the
  // descriptor, so a copy between two such files can be left to the kernel.
  virtual bool PlainBytes() const { return false; }

  // -- Whole-file operations (any kind).
  // Bytes up to (not including) a newline, at most 4096; false only when
  // end of file comes before any byte.  The file must be open for read.
  bool ReadLine(StrBuf* line, Error* e);
  // Appends the rest of the open file to buf in 4096-byte steps.
  void ReadFile(StrBuf* buf, Error* e);
  // Opens, reads the whole file into buf (replacing it) and closes.
  void ReadWhole(StrBuf* buf, Error* e);
  // Opens for write, writes data, closes.
  void WriteFile(const StrPtr& data, Error* e);
  // Writes data to a temporary file of the same type beside this path and
  // renames it over this path, so a failure at any step leaves the old
  // file untouched (and removes the temporary).
  void WriteReplacing(const StrPtr& data, Error* e);
  // Copies this file to target in 4096-byte blocks; target gets perms.
  // Between two files of plain bytes the kernel copies first (no user
  // buffer at all); whatever it leaves is done by the block loop.
  void Copy(FileSys* target, FilePerms perms, Error* e);
  // True as soon as lengths or bytes differ.  Both are opened for read.
  bool ContentsDiffer(FileSys* other, Error* e);
  // MD5 of the content as 32 upper-case hexadecimal digits.
  void Digest(StrBuf* out, Error* e);

  // -- Temporary names "tmp.<pid>.<counter>".  One beside another file
  // is listed for this process (sys/templist.h) from the moment it is
  // named until this object goes, so that the server removes it when the
  // process is killed meanwhile; one in the temporary directory needs no
  // list (the server removes every "tmp.<pid>.*" there).
  void MakeTempBeside(const FileSys* file);
  void MakeTempBeside(const StrPtr& path);
  void MakeTempInTempDir();

  // Close, then Unlink if delete-on-close is set.
  void Cleanup();

  // -- Fields.
  const StrBuf& Path() const { return path_; }
  LocalFileType GetType() const { return type_; }
  void SetType(LocalFileType t) { type_ = t; }
  FileOpenMode GetMode() const { return mode_; }
  void SetPerms(FilePerms p) { perms_ = p; }
  FilePerms GetPerms() const { return perms_; }
  // Modification time applied at close after writing (0: leave alone).
  void SetCloseModTime(long long t) { modTime_ = t; }
  long long GetCloseModTime() const { return modTime_; }
  void SetDeleteOnClose(bool on = true) { deleteOnClose_ = on; }
  void ClearDeleteOnClose() { deleteOnClose_ = false; }
  bool IsDeleteOnClose() const { return deleteOnClose_; }
  int PathCharSet() const { return pathCharSet_; }
  void SetPathCharSet(int cs) { pathCharSet_ = cs; }
  int ContentCharSet() const { return contentCharSet_; }
  void SetContentCharSet(int cs) { contentCharSet_ = cs; }

  // Process default character sets given to new objects.
  static void SetDefaultCharSets(int pathCharSet, int contentCharSet);

  // Closes the descriptor and unlinks the file(s) with async-signal-safe
  // calls only; the interrupt handler's clean-up.
  virtual void RemoveOnSignal();

 protected:
  FileOpenMode mode_ = FOM_READ;
  FilePerms perms_ = FPM_RO;
  long long modTime_ = 0;
  StrBuf path_;
  LocalFileType type_ = LFT_TEXT;
  bool deleteOnClose_ = false;
  int pathCharSet_;
  int contentCharSet_;

 private:
  friend class CleanupList;
  FileSys* cleanupPrev_ = nullptr;
  FileSys* cleanupNext_ = nullptr;
  StrBuf listedTemp_;  // the temporary this object listed, if any
  // Sets a fresh temporary name in path's directory.
  void NameTempBeside(const StrPtr& path);
};

// A new object of the class for type's kind, with the type stored and the
// line-end mode set, on the CleanupList; nullptr for an unknown kind.
FileSys* CreateFile(LocalFileType type);

// The next temporary name "tmp.<pid>.<counter>" (no directory).
void NextTempName(StrBuf* name);

// True when `path` names a place strictly below the current directory
// through real directories only: no NUL byte, plain components
// (PlainPathComponents with its default rules: relative, no empty, "." or
// ".." component), and no existing component that is a symbolic link (the
// last one included).  Used for paths that arrive from outside, so that
// they cannot reach past the root the server runs in.  With `also`, that
// path must stay below too; the directories the two share are looked at
// once.
bool PathStaysBelow(const StrPtr& path, const StrPtr* also = nullptr);
