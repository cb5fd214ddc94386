// RcsFile: an RCS archive file on disk -- the old file in memory (mapped
// or, when small, read; sys/mappedfile.h) and parsed in place (its texts
// are referenced, not copied), and
// the new file written beside it and moved over it.
//
// Open modes (bits): RCS_READ reads and parses the existing file; RCS_WRITE
// creates the parent directories and a new file (text, LF line ends, fsync
// at close, delete-on-close) under a temporary name beside the archive, so
// that it is on disk before a rename puts it in the place of a file whose
// revisions were acknowledged; while a sync batch that takes renames is in
// force (sys/syncbatch.h) the new file is not synced at close but handed
// to the batch under its temporary name, for the batch to sync and only
// then rename (readers see the old content until then); under a batch that
// does not, it is synced at close and renamed, and the batch is given the
// name (for its directory sync);
// RCS_RWPERMS gives the new file read-write permissions.  With RCS_READ and
// RCS_WRITE together a missing old file is not an error: the archive starts
// empty (a first check-in creates the file).
//
// States: closed --Open--> open (archive parsed and/or new file open)
// --Commit--> committed.  The old file is never modified in place; until
// Commit renames the new file over it, readers see the old content, and a
// failure at any step leaves it byte-identical.
#pragma once

#include <memory>

#include "lbr/rcsarchive.h"
#include "sys/filesys.h"
#include "sys/mappedfile.h"

enum RcsOpenMode { RCS_READ = 1, RCS_WRITE = 2, RCS_RWPERMS = 4 };

class RcsFile {
 public:
  RcsFile();
  ~RcsFile();

  // path is the archive file itself (lbrFile ",v").
  void Open(const StrPtr& path, int mode, Error* e);
  RcsArchive* Archive() { return &archive_; }
  const StrBuf& Path() const { return path_; }

  // Writes the archive to the new file and moves it over the old one; with
  // remove set, unlinks the old file instead.
  void Commit(bool remove, Error* e);

  // The largest archive written (default 0x60000000 bytes).
  static void SetSizeLimit(long long bytes);
  static long long SizeLimit();

 private:
  StrBuf path_;
  int mode_ = 0;
  std::unique_ptr<FileSys> oldFile_;
  MappedFile old_;  // the old file's bytes, referenced by the archive
  RcsArchive archive_;
  std::unique_ptr<FileSys> newFile_;
};
