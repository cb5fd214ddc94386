// SysSyncBatch: files whose content must be on disk before a later commit
// point, synced together instead of one by one as each is written.
//
// A writer that would fsync a file it just wrote (and renamed into place)
// asks for the current batch; when one is installed (SysSyncBatch::Scope),
// it adds the file's path instead of syncing it.  A writer that replaces a
// file through a temporary may instead, when the scope allows it
// (DefersRenames), hand over the temporary and the final name: the batch
// then renames it only once its content is on disk, so that the name never
// points at content a crash could lose (some file systems write a renamed
// file's data back only later), and the renames cost no write-back of
// their own.  Until it is published the final name keeps the old content.
//
// Flush makes every file durable together with the directory entries that
// name it: the files and temporaries are synced, the temporaries renamed
// in the order they were added, then the directories synced:
//   - up to kFewFiles files: fsync of each file and of each distinct
//     directory on its path (the parent, its parent, ... up to the first
//     component, then "." for relative paths), so a directory created for
//     the file is durable too;
//   - up to kManyFiles: the same, spread over kSyncThreads threads.  The
//     device serves the syncs side by side and merges their cache
//     flushes, so the cost grows with the files written, and not with
//     what other writers left unwritten on the same file system;
//   - more: one syncfs of the file system holding the first file before
//     the renames and one after (all files of one batch live under one
//     server root), which write back every file and directory there.
// Publish only renames (for a server told not to sync).  A failure is an
// Error naming the call and path; the batch is then left as it was (less
// the renames done) so the caller can give up: nothing it commits
// afterwards may claim those files are durable.  Discard, and the
// destructor, remove the temporaries not yet renamed.  While temporaries
// wait, the batch holds them on the process's list of temporaries
// (sys/templist.h), so that the server removes them if this process is
// killed first.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"

class SysSyncBatch {
 public:
  static constexpr size_t kFewFiles = 8;
  static constexpr size_t kManyFiles = 2000;
  static constexpr int kSyncThreads = 16;

  SysSyncBatch() = default;
  ~SysSyncBatch() { Discard(); }
  SysSyncBatch(const SysSyncBatch&) = delete;
  SysSyncBatch& operator=(const SysSyncBatch&) = delete;

  // The batch in force, or null.
  static SysSyncBatch* Current();

  // True when a batch is in force and its scope lets writers hand over
  // renames (AddRename).
  static bool DefersRenames();

  // Installs a batch as the current one for its lifetime; `renames` lets
  // writers hand it their renames.
  class Scope {
   public:
    explicit Scope(SysSyncBatch* b, bool renames = false);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SysSyncBatch* saved_;
    bool savedRenames_;
  };

  void Add(const StrPtr& path) {
    paths_.emplace_back(path.Text(), path.Length());
    synced_ = false;
  }
  // The temporary `temp` (written, closed) becomes `final` at the flush.
  // Two temporaries for one final name would lose the first one's content
  // (each was made from the old file): the flush then fails instead
  // ("rename: %final%: File exists").
  void AddRename(const StrPtr& temp, const StrPtr& final);
  size_t Size() const { return paths_.size() + renames_.size(); }
  // Syncs every file added since the last successful Flush, and renames
  // the temporaries.
  bool Flush(Error* e);
  // The first part of Flush alone: the content of every file and
  // temporary added so far is made durable, and the Flush that follows
  // only renames and syncs the directories (unless more files come).  So
  // a caller can do the slow part before it takes the locks under which
  // the names must change.
  bool SyncContents(Error* e);
  // Renames the temporaries without syncing anything.
  bool Publish(Error* e);
  // Removes the temporaries not yet renamed and forgets every file.
  void Discard();

 private:
  struct Rename {
    std::string temp, final;
    bool listed;  // held on the list of temporaries
  };
  std::vector<std::string> paths_;
  std::vector<Rename> renames_;
  std::set<std::string> finals_;  // of renames_
  std::string twice_;             // a final name given twice
  bool synced_ = false;           // SyncContents done for everything added
};
