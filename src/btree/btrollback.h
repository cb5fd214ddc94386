// BTRollback: the rollback file kept beside one table file (the table's
// path followed by ".rollback"), which makes every write period of a table
// all-or-nothing across a crash of the writer.
//
// Contract:
//  - Before a page that exists in the table file is overwritten for the
//    first time in a write period, its original image is appended here;
//    before the table file is touched at all, this file holds its header
//    (below) and is synced when the sync level asks for power-loss safety.
//    Pages beyond the table's original size need no image: rolling back
//    truncates the table to that size.
//  - The write period ends (commits) when the file is emptied (truncated to
//    zero bytes).  The file itself stays, so later write periods need no
//    directory change.
//  - A file that is not empty while nobody holds the table's lock is hot: its
//    writer died (fcntl locks die with their process).  Whoever locks the
//    table next decides, through a BTCommitJudge, whether that writer's
//    transaction committed elsewhere (its journal end marker was written); if
//    not, every valid image goes back into the table, the table is cut to its
//    original size and synced, and the rollback file emptied.
//  - A header or record that is cut short or fails its check ends the file:
//    the table page it would protect was never written, since records are
//    complete (and synced) before their table pages are overwritten.
//
// File layout, native byte order (the file never leaves the machine that
// wrote it):
//
//   offset size meaning
//   0      4    magic 0x4B585242
//   4      4    version 1
//   8      4    page size of the table
//   12     4    process id of the writer
//   16     8    size of the table file in bytes when the period began
//   24     8    journal offset when the period began (all ones: no journal)
//   32     8    transaction id (random, different for every period)
//   40     4    CRC-32 of bytes 0 to 39
//   44     20   zero
//   64     ...  records: u32 page number, u32 CRC-32 (seeded with the
//               transaction id) of the page number and image, then one
//               page-size image of the page as it was on disk
#pragma once

#include <cstdint>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"
#include "sys/blockfile.h"

// What power loss may cost, chosen by the administrator (KXSYNC).
enum BTSyncLevel {
  BT_SYNC_OFF = 0,      // nothing synced: safe against killed processes only
  BT_SYNC_JOURNAL = 1,  // the journal synced at each commit: no acknowledged
                        // change lost, tables may need a restore after a
                        // power loss
  BT_SYNC_FULL = 2,     // rollback, tables and journal synced: tables stay
                        // valid and nothing acknowledged is lost
};

struct BTRollbackInfo {
  uint32_t pageSize = 0;
  uint32_t pid = 0;
  uint64_t origSize = 0;
  uint64_t journalOffset = ~0ull;
  uint64_t txid = 0;
};

// Decides whether the writer of a hot rollback file committed its
// transaction before it died (then its table pages are kept).
class BTCommitJudge {
 public:
  virtual ~BTCommitJudge() = default;
  // Called when a write period begins: the transaction id and the journal
  // offset to record in the rollback header.
  virtual void Stamp(BTRollbackInfo* info) = 0;
  virtual bool Committed(const BTRollbackInfo& info) = 0;
};

class BTRollback {
 public:
  static constexpr int kHeaderSize = 64;
  static constexpr uint32_t kMagic = 0x4B585242u;

  explicit BTRollback(const StrPtr& tablePath);
  const StrBuf& Path() const { return path_; }

  // Starts a write period: writes the header (the file is created when
  // absent; with `syncDir` its directory is synced after a creation).
  bool Begin(const BTRollbackInfo& info, bool syncDir, Error* e);
  bool Active() const { return active_; }
  const BTRollbackInfo& Info() const { return info_; }
  // Appends one original page image.
  bool Append(uint32_t pgno, const char* image, Error* e);
  bool Sync(Error* e);
  // Ends the write period: the file is emptied (and synced when asked).
  bool Clear(bool sync, Error* e);
  // Forgets the period without touching the file (its images are needed
  // for a rollback that could not be completed).
  void Abandon() { active_ = false; }

  // True when the file exists and holds at least a header's worth of bytes.
  static bool MaybeHot(const StrPtr& path);
  // Reads a hot file: its header and valid records (page numbers with their
  // images, page size bytes each).  False without error when the header is
  // not valid (nothing to roll back).
  static bool Load(const StrPtr& path, BTRollbackInfo* info, std::vector<uint32_t>* pages,
                   std::vector<char>* images, Error* e);
  // The header of a hot file; false when there is none or it is not valid.
  static bool ReadInfo(const StrPtr& path, BTRollbackInfo* info);
  // Empties a file found hot once it has been dealt with.
  static bool Discard(const StrPtr& path, bool sync, Error* e);

 private:
  StrBuf path_;
  BlockFile file_;
  BTRollbackInfo info_;
  bool active_ = false;
  off_t end_ = 0;
  std::vector<char> rec_;
};
