// A power-loss simulator for end-to-end tests.  The recording library
// (powerloss_shim.cc, preloaded into kxd and its offline runs) writes a
// trace of every call that changed a file or a directory under the root;
// PowerLoss reads the root as it stood before the run and that trace, and
// builds, for any point of the trace (the "cut") and a seed, an image of
// the root as a disk may hold it after a power loss at that point.
//
// The model is the weakest file system that still keeps what it was told
// to keep (POSIX promises nothing about data that was not synced):
//
//   what                          durable once                 before that, in an image
//   ----------------------------  ---------------------------  ------------------------------
//   bytes written to a file       fsync/fdatasync of the file  each 4096-byte page of each
//   (write, pwrite, copy range)   began after the write, and   write (a write's first and
//                                 returned; or a syncfs/sync   last page may be partial) is
//                                                              there or not, independently;
//                                                              a page past the end leaves
//                                                              zeros in any gap before it
//   a file's new length           the same                     there or not (independently
//   (ftruncate, truncate, O_TRUNC)                             of the writes around it)
//   a name made, moved or removed fsync of the directory that  each change there or not,
//   (create, mkdir, symlink,      holds it began after the     independently; a rename in
//   rename, link, unlink, rmdir)  change, and returned; or a   one directory is one change,
//                                 syncfs/sync                  across two directories two
//                                                              (a name added, a name removed)
//
// An fsync of a file makes its content durable, never its name (nor the
// names of the directories above it); an fsync of a directory makes its
// entries durable, never the content of the files they name.  A removal
// takes a name away only when the name still leads to the inode it led to
// when it was removed.  The root as read by Snapshot is durable as a
// whole.  Every choice is drawn from the seed, in a fixed order, so a seed
// and a cut give the same image of the same trace.
//
// Images are built by replaying the records before the cut onto the
// snapshot: each inode keeps its durable content and the changes since
// its last sync, each directory its durable entries and the changes since
// its last sync; Build then draws which of those changes the disk kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

class PowerLoss {
 public:
  // What an image left out, for the report.
  struct Drawn {
    size_t pagesKept = 0, pagesDropped = 0;  // pages of writes not synced
    size_t namesKept = 0, namesDropped = 0;  // name changes not synced
    size_t lengthsKept = 0, lengthsDropped = 0;
  };

  // Reads every file, directory and symbolic link under root as it is now
  // (no process may be changing it), with the inode each has.
  bool Snapshot(const std::string& root, std::string* err);
  // Reads the trace written by the recording library.
  bool LoadTrace(const std::string& trace, std::string* err);

  size_t Records() const { return offsets_.size(); }
  // The number of whole records in the first `bytes` bytes of the trace:
  // the cut that stands for "when the trace was that long".
  size_t RecordsWithin(uint64_t bytes) const;

  // The records that change a name or a file's length (create, rename,
  // link, unlink, truncate): the points just after which a power loss
  // finds most of the disk's freedom, for a cut drawn to land there.
  std::vector<size_t> NameAndLengthChanges() const;

  // Builds into `image` (which must not exist or be empty) the root as it
  // may be after a power loss right after the first `cut` records; each
  // change not yet durable is kept with the probability `keep`.
  bool Build(size_t cut, uint64_t seed, double keep, const std::string& image, Drawn* drawn,
             std::string* err) const;

  // The records that touched a name containing `needle`, or an inode that
  // ever had such a name, one per line with its number ("*" before those
  // at or after `cut`): the trace to show when an image lost something.
  std::string History(const std::string& needle, size_t cut, size_t limit = 60) const;

 private:
  struct Rec {
    uint32_t kind;
    int32_t pid;
    uint64_t inode, a, b;
    size_t data, size;  // the record's bytes in trace_
  };
  struct SnapNode {
    char type;  // 'f' file, 'd' directory, 'l' symbolic link
    uint64_t inode;
    std::string content;                    // file bytes or link target
    std::map<std::string, size_t> entries;  // of a directory: name -> node
  };
  std::vector<SnapNode> snap_;  // [0] is the root
  std::string trace_;
  std::vector<uint64_t> offsets_;  // the end of each record in trace_
  std::vector<Rec> recs_;
  std::string Bytes(const Rec& r) const { return trace_.substr(r.data, r.size); }
};
