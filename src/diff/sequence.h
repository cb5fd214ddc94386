// Sequence: one file cut into elements (lines or words) by a reader, each
// element reduced to a 32-bit hash for the search.
//
// Layout: offsets_[0] is 0 and offsets_[i + 1] is where element i ends, so
// element i is the bytes [offsets_[i], offsets_[i + 1]) of the content;
// hashes_[i] is element i's hash.  The element count is offsets_.size() - 1.
// Hash: h = h * 293 + byte over the bytes that count for the reader (32-bit
// unsigned), starting at 0; a space that stands for a run counts as 32.
// LineReader, whose every byte counts, hashes eight bytes at a time
// instead (WordHash in sequence.cc).  Hashes are compared only within one
// run between sequences of one reader, never stored.
//
// Readers (SeqReader, one per DiffSeqKind; Equal decides what the hash only
// suggests):
//   0 LineReader   a line including its LF (a last line without LF too);
//                  every byte counts; equal when the bytes are.
//   1 WordReader   bytes up to and including the first whitespace byte.
//   2 DifflReader  a line ended by LF, CR or CR LF; the ending counts as one
//                  LF; equal when the text before the ending is, and both
//                  or neither have an ending.
//   3 DiffbReader  like 2, but each run of spaces and tabs counts as one
//                  space, a run at the end of the line and the ending not at
//                  all.
//   4 DiffwReader  like 2, but spaces, tabs and the ending do not count.
//
// The sequence owns a copy of its content.  Loading never fails except for
// the file read itself; running out of memory while loading writes
// "out of memory!" to standard error and aborts the process.
#pragma once

#include <cstdint>
#include <vector>

#include "diff/difffile.h"
#include "diff/diffflags.h"
#include "support/error.h"
#include "support/strbuf.h"

class Sequence;

class SeqReader {
 public:
  virtual ~SeqReader() = default;
  // True when element a of sa and element b of sb are the same for this
  // reader (called only for elements whose hashes agree).
  virtual bool Equal(const Sequence& sa, int a, const Sequence& sb, int b) const = 0;
  // Cuts the sequence's content into elements.
  virtual void Load(Sequence* s) const = 0;

  static const SeqReader* ForKind(DiffSeqKind kind);
};

class Sequence {
 public:
  explicit Sequence(DiffSeqKind kind = DiffSeqKind::lines);
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Reads the file through the reader and cuts it into elements.  On
  // failure the error is set and the sequence is empty.
  void LoadFile(const StrPtr& path, DiffFileReader* reader, Error* e);
  // Uses a copy of the given bytes as the content.
  void LoadText(const StrPtr& text);
  // Uses the given bytes in place (they must outlive the sequence): large
  // contents, such as mapped files, are not copied.
  void UseText(const StrPtr& text);

  int Count() const { return (int)offsets_.size() - 1; }
  uint32_t Hash(int i) const { return hashes_[i]; }
  int Start(int i) const { return (int)offsets_[i]; }
  int End(int i) const { return (int)offsets_[i + 1]; }
  const char* Data() const { return data_.Text(); }
  int Size() const { return data_.Length(); }
  const StrPtr& Content() const { return data_; }
  const uint32_t* Hashes() const { return hashes_.data(); }
  const StrPtr& Path() const { return path_; }
  DiffSeqKind Kind() const { return kind_; }

  bool Equal(int a, const Sequence& other, int b) const {
    return hashes_[a] == other.hashes_[b] && reader_->Equal(*this, a, other, b);
  }

  // Used by the readers while loading.
  void Add(uint32_t hash, uint32_t end);

 private:
  void Cut();
  void Grow();

  DiffSeqKind kind_;
  const SeqReader* reader_;
  StrBuf path_;
  StrBuf own_;   // the content when the sequence holds it
  StrRef data_{"", 0};  // the content: own_ or the caller's bytes
  std::vector<uint32_t> hashes_;
  std::vector<uint32_t> offsets_;
  bool grown_ = false;
};
