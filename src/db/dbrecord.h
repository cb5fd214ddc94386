// DbRecord: one record of one table in memory, laid out by a DbRecordDesc,
// and its encoding into the key bytes and data bytes a B-tree stores.
//
// Record byte format (a table with k key fields; "native" is the byte
// order of the machine that wrote the file):
//
//   Key bytes: fields 1..k in field order, no padding between them.
//   Data bytes:
//     offset 0   size 1   record version number
//     offset 1   ...      fields k+1..n of that version, in field order
//
//   Each field, by type:
//     int32 (0, 3)   4 bytes, native order
//     byte (1)       1 byte
//     int64 (2)      8 bytes, native order
//     octets (4)     16 bytes, as stored
//     blob (5)       u32 length (native order), then that many bytes
//     name (6)       the bytes, then one NUL
//     text (7)       the bytes, then one NUL
//
// Comparison: numbers numerically, octets by memcmp, names by the case-mode
// string comparison (StrCompare with the process case mode), texts by
// byte order; each multiplied by the key field's order, the first non-zero
// field in key-list order decides.  Blobs never occur in keys.
//
// Damaged bytes (a string without its NUL, a short fixed field, a blob
// length past the end) make decoding return false; they never read past
// the given bytes.  Ownership: a DbRecord borrows its descriptor (the
// process-wide catalogue outlives it) and owns its values.
#pragma once

#include <cstdint>
#include <vector>

#include "db/dbfield.h"
#include "db/dbschema.h"
#include "support/strbuf.h"

class DbRecord {
 public:
  explicit DbRecord(const DbRecordDesc* desc = nullptr) { Reset(desc); }
  void Reset(const DbRecordDesc* desc);  // new layout, all values cleared
  void Clear();                          // 0 and empty everywhere

  const DbRecordDesc* Desc() const { return desc_; }
  int Count() const { return desc_ ? desc_->Count() : 0; }
  int Type(int i) const { return desc_->fields[i].type; }

  // By position in the layout (0 <= i < Count(), of the right kind; not
  // checked).  Only code that walks any table by its layout or its key
  // (encoding, dumps, the journal, generic scans) has a position to give;
  // command logic names its fields (below), and a test of the tree keeps
  // these out of it.
  // Numbers (int32, byte, int64): stored truncated to the field's width.
  long long IntAt(int i) const;
  void SetIntAt(int i, long long v);
  // Strings and blobs.
  const StrPtr& StrAt(int i) const { return strs_[i]; }
  void SetStrAt(int i, const StrPtr& v) { strs_[i].Set(v); }
  void SetStrAt(int i, const char* v) { strs_[i].Set(v); }
  StrBuf* StrSlotAt(int i) { return &strs_[i]; }
  // Octets: 16 bytes.
  const unsigned char* OctetsAt(int i) const { return &fixed_[desc_->fields[i].offset]; }
  void SetOctetsAt(int i, const unsigned char* v);

  // By field constant (dbfield.h): a field the record lacks, or an access
  // of the wrong kind, stops the process naming table and field.
  long long Int(const DbFieldRef& f) const { return IntAt(Checked(f, kNumber)); }
  void SetInt(const DbFieldRef& f, long long v) { SetIntAt(Checked(f, kNumber), v); }
  const StrPtr& Str(const DbFieldRef& f) const { return strs_[Checked(f, kString)]; }
  void SetStr(const DbFieldRef& f, const StrPtr& v) { strs_[Checked(f, kString)].Set(v); }
  void SetStr(const DbFieldRef& f, const char* v) { strs_[Checked(f, kString)].Set(v); }
  const unsigned char* Octets(const DbFieldRef& f) const { return OctetsAt(Checked(f, kOctets)); }
  void SetOctets(const DbFieldRef& f, const unsigned char* v) {
    SetOctetsAt(Checked(f, kOctets), v);
  }

  // By field name ("Bad type attr" when the record has no such field).
  long long Int(const char* name, Error* e) const;
  const StrPtr& Str(const char* name, Error* e) const;

  // Copies every same-named field of `from` (numbers to numbers, strings
  // and blobs to strings and blobs); other fields keep their values.
  void CopyByName(const DbRecord& from);
  // Copies values from a record of the same layout.
  void CopyFrom(const DbRecord& from);
  bool Equals(const DbRecord& o) const;

  // Sets the key fields to the lowest value in their order, so that a
  // scan positioned there starts before every record.
  void ClearToLowest(const DbKeyDesc& key);

 private:
  enum Kind { kNumber, kString, kOctets };
  int Checked(const DbFieldRef& f, Kind k) const;

  const DbRecordDesc* desc_ = nullptr;
  std::vector<unsigned char> fixed_;
  std::vector<StrBuf> strs_;
};

// Encoding for one table, in its current version unless a version is given.
namespace DbCodec {

void EncodeKey(const DbTableSchema& t, const DbRecord& r, StrBuf* out);
// `r` must be laid out by `version` (the current one when null).
void EncodeData(const DbTableSchema& t, const DbRecord& r, StrBuf* out,
                const DbRecordDesc* version = nullptr);

// Key bytes into the key fields of a current-version record.
bool DecodeKey(const DbTableSchema& t, const StrPtr& key, DbRecord* r);
// Data bytes into a current-version record; an older version is decoded
// in its own layout and converted (copy by name, then its read step).
enum DecodeResult { DECODE_OK = 0, DECODE_UNKNOWN_VERSION = 1, DECODE_DAMAGED = 2 };
DecodeResult DecodeData(const DbTableSchema& t, const StrPtr& data, DbRecord* r,
                        int* versionSeen = nullptr);

// Converts a current record into an older version's layout (copy by name,
// then that version's write step); and an older record into the current.
void ToVersion(const DbRecord& cur, const DbRecordDesc& version, DbRecord* out);
void FromVersion(const DbRecord& old, const DbRecordDesc& current, DbRecord* out);

// Compares encoded keys of table t (the B-tree's comparison).
int CompareKeys(const DbTableSchema& t, const char* a, int alen, const char* b, int blen);
// Compares two decoded current records by the key.
int CompareRecords(const DbKeyDesc& key, const DbRecord& a, const DbRecord& b);

}  // namespace DbCodec
