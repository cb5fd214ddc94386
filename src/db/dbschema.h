// DbSchema: the catalogue of every table, built once from the declarative
// table in dbcatalog.cc.  For each table it holds the record versions it can
// read (newest first: versions[0] is the one written today), the key list,
// the release levels from which and until which the table exists, whether
// the table is journalled and its page-cache class.
//
// A record version (DbRecordDesc) is an ordered field list.  Sizes and
// in-memory offsets follow natural alignment (int32 4, byte 1, int64 8,
// octets 1, blob and strings 4 -- a string occupies a 4-byte slot handle in
// the fixed area, its bytes live beside it); the record size is rounded up
// to the largest alignment used.  Each field also knows the index of the
// same-named field in the current version (-1 when it no longer exists).
//
// The key: a table's key list names k fields; the key bytes hold the first
// k fields in field order, and records compare field by field in key-list
// order, each field by its type's rule times its order (+1 or -1).  A list
// entry "NAME=d" or "NAME=a" overrides the field's own order.
//
// Faults in the static declarations ("SetOffset unknown type", "Too many
// fields!", "Too many keys!", ...) are fatal: DbSchema::Build reports them
// before the server serves anything.  The catalogue is immutable after the
// first successful Build and shared by every DbEnv in the process.
#pragma once

#include <string>
#include <vector>

#include "support/error.h"

enum DbFieldType {
  DFT_INT32 = 0,
  DFT_BYTE = 1,
  DFT_INT64 = 2,
  DFT_INT32X = 3,  // a second code for int32; behaves identically
  DFT_OCTETS = 4,
  DFT_BLOB = 5,
  DFT_NAME = 6,
  DFT_TEXT = 7,
};

inline bool DbTypeIsString(int t) { return t == DFT_NAME || t == DFT_TEXT; }
inline bool DbTypeIsNumber(int t) {
  return t == DFT_INT32 || t == DFT_BYTE || t == DFT_INT64 || t == DFT_INT32X;
}

constexpr int kDbMaxFields = 64;
constexpr int kDbOctetsSize = 16;

struct DbField {
  std::string name;
  int type = 0;
  int order = 1;     // +1 ascending, -1 descending (key fields only)
  int size = 0;      // bytes in memory
  int offset = 0;    // in-memory offset
  int current = -1;  // index of the same-named field in the current version
};

class DbRecord;
class DbRecordDesc;

// Conversion steps run after a record read in an older version was copied
// into the current layout, or before a current record is written in an
// older version.
using DbConvertFn = void (*)(const DbRecord& from, DbRecord* to);

class DbRecordDesc {
 public:
  int version = 0;
  int level = 0;  // release level that introduced this version
  std::vector<DbField> fields;
  int size = 0;  // in-memory record size
  DbConvertFn readConv = nullptr;
  DbConvertFn writeConv = nullptr;

  int Count() const { return (int)fields.size(); }
  // Index of the named field, or -1.
  int Find(const char* name) const;
  // Index of the named field; a missing name is a fatal "Bad type attr".
  int Find(const char* name, Error* e) const;
  // "DbRecord %trace% size %size% vs %dataSize%!" when the caller's
  // expected in-memory size differs from the computed one.
  void CheckSize(int expected, const char* trace, Error* e) const;

  // Parses "NAME type, NAME type, ..." and computes sizes and offsets.
  void Build(const char* list, int version, int level, Error* e);
  // Fills each field's `current` index from the current version.
  void MapTo(const DbRecordDesc& current);
};

// One key or sort item, "FIELD", "FIELD=a" or "FIELD=d": the field name
// and the order it asks for (1 ascending, -1 descending, 0 the field's
// own).  False when anything else follows the '='.
bool DbParseFieldOrder(const std::string& item, std::string* name, int* order);

struct DbKeyField {
  int field;  // index into the record's fields
  int order;  // +1 or -1
};

class DbKeyDesc {
 public:
  std::vector<DbKeyField> keys;  // in comparison (key-list) order
  int Count() const { return (int)keys.size(); }
  // Parses the comma-separated key list against the current descriptor.
  void Build(const DbRecordDesc& current, const char* list, Error* e);
};

struct DbTableSchema {
  int index = 0;  // position in the catalogue = the global lock order
  std::string name;
  std::string keyList;
  std::vector<DbRecordDesc> versions;  // newest first
  int fromLevel = 0;                   // exists from this level (0: always)
  int untilLevel = 0;                  // no longer exists from (0: never)
  bool noJournal = false;
  int cacheClass = 0;
  DbKeyDesc key;

  const DbRecordDesc& Current() const { return versions[0]; }
  int KeyCount() const { return key.Count(); }
  // The readable version with this number (the current one first), or null.
  const DbRecordDesc* Version(int v) const;
  // The version written at release level `level` (0: the current one).
  const DbRecordDesc& VersionForLevel(int level) const;
  // Whether the table exists at release level `level` (0: this release).
  bool ExistsAt(int level) const;
  // True when the table is obsolete in this release (never opened).
  bool Obsolete() const { return untilLevel != 0; }
};

// One declarative catalogue entry (see dbcatalog.cc).
struct DbVersionDecl {
  int version;
  int level;
  const char* fields;
  DbConvertFn readConv;
  DbConvertFn writeConv;
};

struct DbTableDecl {
  const char* name;
  const char* keyList;
  const DbVersionDecl* versions;
  int versionCount;
  int fromLevel;
  int untilLevel;
  bool noJournal;
  int cacheClass;
};

class DbSchema {
 public:
  // The process-wide catalogue, built on first use.  Build faults are kept
  // and reported by CheckFaults (fatal).
  static const DbSchema& Get();
  static void CheckFaults(Error* e);

  // Builds a catalogue from declarations (tests build broken ones).
  void Build(const DbTableDecl* decls, int count, Error* e);

  int Count() const { return (int)tables_.size(); }
  const DbTableSchema& Table(int i) const { return tables_[i]; }
  // Index of the named table, or -1; with an Error, "Table %table% not known!".
  int Find(const StrPtr& name) const;
  int Find(const StrPtr& name, Error* e) const;

 private:
  std::vector<DbTableSchema> tables_;
};

// The declarative catalogue and the current release level.
extern const DbTableDecl kDbCatalog[];
extern const int kDbCatalogCount;
constexpr int kDbReleaseLevel = 22;
