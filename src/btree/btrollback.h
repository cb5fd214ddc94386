// BTRollback: the rollback file kept beside one table file (the table's
// path followed by ".rollback"), which makes every write period of a table
// all-or-nothing across a crash of the writer.
//
// Contract:
//  - Before a page that exists in the table file is overwritten for the
//    first time in a write period, its original image is in this file
//    behind a valid header, synced when the sync level asks for power-loss
//    safety.  Images are read into a queue in memory (AppendFrom) and go
//    out together in one write (Write) just before the table file is first
//    written, or written again after more pages changed, so a commit costs
//    one write here however many pages it changes.  Pages beyond the table's original
//    size need no image: rolling back truncates the table to that size.
//  - The file is hot while its header is valid (or valid under its check
//    but of a version this program cannot read: then the table is refused,
//    never taken as idle).  The write period ends
//    (commits) when the header is overwritten with zeros; the file stays,
//    and the next period writes its header and records over the old ones
//    (a file grown past kKeepBytes is cut to zero bytes instead, so one
//    large transaction does not hold its space for ever).  A record left
//    from an earlier period fails its check (the hash or the closing tag),
//    since both are drawn from the period's transaction id, 64 bits from
//    the kernel's random source for each period, and so ends the file.
//  - A file that is hot while nobody holds the table's lock was left by a
//    writer that died (fcntl locks die with their process).  Whoever locks
//    the table next decides, through a BTCommitJudge, whether that writer's
//    transaction committed elsewhere (its journal end marker was written);
//    if not, every valid image goes back into the table, the table is cut
//    to its original size and synced, and the header cleared.
//  - A header or record that is cut short or fails its check ends the file:
//    the table page it would protect was never written, since records are
//    complete (and synced) before their table pages are overwritten.  At
//    the full sync level a record is checked over its whole image, since a
//    power loss may keep any part of an unsynced write; at the levels that
//    never sync the table only a killed writer is guarded against, whose
//    last write keeps a prefix of its bytes, so a closing tag of the period
//    proves the record whole (and costs nothing per byte).
//  - An idle file (not hot) may be removed by whoever holds the table's
//    exclusive lock (Remove); a writer that kept it open notices at its next
//    Write and creates it anew.
//
// File layout, native byte order (the file never leaves the machine that
// wrote it):
//
//   offset size meaning
//   0      4    magic 0x4B585242 (zero: not hot)
//   4      4    version: 2 records checked over their image, 3 records
//               closed by a tag (1: checked by CRC-32, still read)
//   8      4    page size of the table
//   12     4    process id of the writer
//   16     8    size of the table file in bytes when the period began
//   24     8    journal offset when the period began (all ones: no journal)
//   32     8    transaction id (random, drawn anew for every period)
//   40     4    CRC-32 of bytes 0 to 39
//   44     20   zero
//   64     ...  records, each 8 bytes and one page-size image of the page
//               as it was on disk:
//               version 2: u32 page number, u32 check of the page number
//               and image (a 64-bit four-lane multiply-rotate hash seeded
//               with the transaction id, folded to 32 bits; version 1:
//               CRC-32 of the transaction id, page number and image), image
//               version 3: u32 page number, image, u32 tag (a mix of the
//               transaction id and page number folded to 32 bits)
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
  uint32_t version = 2;  // BTRollback::kVersionHashed or kVersionTagged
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
  // Records checked over their image (power loss may tear them anywhere).
  static constexpr uint32_t kVersionHashed = 2;
  // Records closed by a tag (only a killed process is guarded against).
  static constexpr uint32_t kVersionTagged = 3;
  static constexpr off_t kKeepBytes = 4 << 20;

  explicit BTRollback(const StrPtr& tablePath);
  const StrBuf& Path() const { return path_; }

  // Starts a write period in memory: the header goes out with the first
  // Write.
  void Begin(const BTRollbackInfo& info);
  bool Active() const { return active_; }
  // The header of this period has been written: the file is hot.
  bool OnDisk() const { return onDisk_; }
  const BTRollbackInfo& Info() const { return info_; }
  // Queues the original image of page pgno, read from the table file (a
  // page the file ends within is completed with zeros).
  bool AppendFrom(uint32_t pgno, BlockFile* table, Error* e);
  bool HasQueued() const { return !queue_.empty(); }
  // Writes the queued records (after the header, the first time) in one
  // write, and syncs the file when `sync`.  The file is created when absent
  // or removed meanwhile; with `syncDir` its directory is synced then.
  bool Write(bool sync, bool syncDir, Error* e);
  // Ends the write period: the header is cleared (synced when asked).
  bool Clear(bool sync, Error* e);
  // Forgets the period without touching the file (its images are needed
  // for a rollback that could not be completed).
  void Abandon();
  // Closes the descriptor (the file stays).
  void Close() { file_.Close(); }

  // True when the file at path has a valid header, or one under a valid
  // check whose version or page size this program does not know (a change
  // it cannot roll back, which must not be taken for none).
  static bool IsHot(const StrPtr& path);
  // Reads a hot file: its header and valid records (page numbers with their
  // images, page size bytes each).  False without error when the header is
  // not valid (nothing to roll back); false with MsgBtree::RollbackUnreadable
  // when it is of a version this program cannot read.
  static bool Load(const StrPtr& path, BTRollbackInfo* info, std::vector<uint32_t>* pages,
                   std::vector<char>* images, Error* e);
  // The header of a hot file; false when there is none, it is not valid or
  // it cannot be read by this program.
  static bool ReadInfo(const StrPtr& path, BTRollbackInfo* info);
  // Clears the header of a file found hot once it has been dealt with.
  static bool Discard(const StrPtr& path, bool sync, Error* e);
  // Removes the file when it is not hot (the caller holds the table's
  // exclusive lock).  True when no file is left.
  static bool Remove(const StrPtr& path, Error* e);

 private:
  StrBuf path_;
  BlockFile file_;
  BTRollbackInfo info_;
  bool active_ = false;
  bool onDisk_ = false;
  off_t end_ = 0;         // where the next record goes
  off_t high_ = 0;        // bytes of the file written since it was last cut
  bool nameUnsynced_ = false;  // created here, its directory not yet synced
  std::vector<char> queue_;  // header (first time) and records to write
};
