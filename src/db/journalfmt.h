// The journal's text format, shared by the journal writer, checkpoints,
// restores and the consistency check.
//
// One record per line; each word is followed by one space and the line by
// a newline:
//
//   word  meaning
//   1     operation, quoted: @pv@ put (new key), @rv@ replace, @dv@ delete,
//         @vv@ verify (the record must already be present with these values)
//   2     record version number, decimal
//   3     table name, quoted (@db.counters@)
//   4..   every field of that record version, in field order:
//           int32, byte, int64  signed decimal
//           octets(16)          32 upper-case hexadecimal digits, high
//                               nibble first
//           blob                decimal length, then a word of its bytes
//                               in upper-case hexadecimal
//           name, text          quoted: "@", the bytes with each "@"
//                               doubled, "@" (may hold spaces, newlines)
//
// Transaction markers: "@ex@ PID TIME \n" ends a transaction, "@mx@ PID
// TIME \n" marks a flush in the middle of one (decimal process id and
// seconds since the epoch).  A marker counts only with its newline.
//
// Dump markers: a dump (-jd, a checkpoint) begins with "@ex@ -1 TIME \n"
// and ends, once every table is written, with "@ex@ -2 TIME \n".  No
// process has a negative id: to a reader that does not know them they are
// the end markers of transactions that held nothing.  A restore that read
// the first and not the second knows the dump was cut short; a dump
// written before these markers has neither.
//
// Reading: input arrives in blocks (64 KiB unless the reader is told).
// White space separates words; a word beginning "@" is quoted and runs to
// the next "@" not followed by another "@" ("@@" stands for "@"), and must
// be followed by white space.  Every newline read, inside words or not,
// counts a line.  Older spellings of the operations ("put", "del", "ver")
// are accepted.
#pragma once

#include <vector>

#include "db/dbrecord.h"
#include "support/error.h"

enum DbJournalOp {
  JOP_PUT = 0,      // @pv@
  JOP_REPLACE = 1,  // @rv@
  JOP_DELETE = 2,   // @dv@
  JOP_VERIFY = 3,   // @vv@
  JOP_MID = 4,      // @mx@
  JOP_END = 5,      // @ex@
};

// The process ids of the dump markers (above).
constexpr long long kDbDumpBeginPid = -1;
constexpr long long kDbDumpEndPid = -2;

namespace DbJournalFmt {

// Appends "@x@ " with every "@" inside doubled.
void AppendQuoted(StrBuf* out, const StrPtr& s);
// Appends one record line.  `r` is laid out by `version`.
void AppendRecord(StrBuf* out, DbJournalOp op, const StrPtr& table, const DbRecord& r);
// Appends "@ex@ PID TIME \n" or "@mx@ PID TIME \n".
void AppendMarker(StrBuf* out, DbJournalOp op, long long pid, long long time);

}  // namespace DbJournalFmt

// Where journal bytes come from.  Read returns the count, 0 at the end, -1
// after adding a failure to e.
class DbJournalSource {
 public:
  virtual ~DbJournalSource() = default;
  virtual int Read(char* buf, int len, Error* e) = 0;
};

class DbStringSource : public DbJournalSource {
 public:
  explicit DbStringSource(const StrPtr& s) : data_(s) {}
  int Read(char* buf, int len, Error* e) override;

 private:
  StrRef data_;
  int pos_ = 0;
};

// One parsed journal entry: an operation and, for records, the table and
// the record converted to the table's current version.
struct DbJournalEntry {
  DbJournalOp op = JOP_PUT;
  int line = 0;       // line on which the entry began
  int table = -1;     // catalogue index
  DbRecord record;    // current version
  long long pid = 0;  // markers
  long long time = 0;
};

// Reads words and whole entries.  States: reading (Next returns entries)
// -> done (end of input, Next returns false without an error) or failed
// (Next returned false with an error; the reader stays failed).
class DbJournalReader {
 public:
  static constexpr int kBlock = 64 * 1024;
  static constexpr int kMaxNumber = 24;
  // Longest word accepted for a string field.
  static constexpr int kMaxWord = 64 * 1024 * 1024;

  // block: bytes asked of the source at a time.
  explicit DbJournalReader(DbJournalSource* src, int block = kBlock)
      : src_(src), buf_((size_t)(block > 0 ? block : kBlock)) {}

  // The next entry; false at the end of input (e untouched) or on failure.
  bool Next(DbJournalEntry* entry, Error* e);
  int Line() const { return line_; }
  // After Next failed: true when the input ended inside the entry (the
  // last line was cut short, as a writer killed while appending leaves
  // it), rather than holding something that is not an entry or failing
  // to read.
  bool Cut() const { return ranOut_ && !readFailed_; }

  // Word level.  Each returns false at a clean end of input (no word) with
  // e untouched, or on failure with e set.
  bool Word(StrBuf* word, int maxLen, Error* e, bool* quoted = nullptr);
  bool Integer(long long* v, Error* e);
  bool Octets(unsigned char* out, int n, Error* e);

 private:
  int Peek(Error* e);  // next byte or -1 at end / on error
  void Advance() { if (buf_[pos_++] == '\n') line_++; }
  bool ReadField(int type, DbRecord* r, int i, Error* e);

  DbJournalSource* src_;
  std::vector<char> buf_;
  int pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool ranOut_ = false;      // a word was wanted or unfinished at the end
  bool readFailed_ = false;  // the source reported a failure
  int line_ = 1;
  StrBuf word_;
};
