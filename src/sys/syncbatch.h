// SysSyncBatch: files whose content must be on disk before a later commit
// point, synced together instead of one by one as each is written.
//
// A writer that would fsync a file it just wrote (and renamed into place)
// asks for the current batch; when one is installed (SysSyncBatch::Scope),
// it adds the file's path instead of syncing it.  Flush then makes every
// added file durable together with the directory entries that name it:
//   - up to kFewFiles files: fsync of each file and of each distinct
//     directory on its path (the parent, its parent, ... up to the first
//     component, then "." for relative paths), so a directory created for
//     the file is durable too;
//   - up to kManyFiles: the same, spread over kSyncThreads threads.  The
//     device serves the syncs side by side and merges their cache
//     flushes, so the cost grows with the files written, and not with
//     what other writers left unwritten on the same file system;
//   - more: one syncfs of the file system holding the first file (all
//     files of one batch live under one server root), which writes back
//     every file and directory there at once.
// A failure is an Error naming the call and path; the batch is then left
// as it was so the caller can give up (nothing it commits afterwards may
// claim those files are durable).
#pragma once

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
  SysSyncBatch(const SysSyncBatch&) = delete;
  SysSyncBatch& operator=(const SysSyncBatch&) = delete;

  // The batch in force, or null.
  static SysSyncBatch* Current();

  // Installs a batch as the current one for its lifetime.
  class Scope {
   public:
    explicit Scope(SysSyncBatch* b) : saved_(Current()) { Set(b); }
    ~Scope() { Set(saved_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    static void Set(SysSyncBatch* b);
    SysSyncBatch* saved_;
  };

  void Add(const StrPtr& path) { paths_.emplace_back(path.Text(), path.Length()); }
  size_t Size() const { return paths_.size(); }
  // Syncs every file added since the last successful Flush.
  bool Flush(Error* e);

 private:
  std::vector<std::string> paths_;
};
