/*
 * Builds the process-wide table catalogue from declarations. Each version's field list is parsed
 * into names, types and aligned in-memory offsets. The key list is parsed against the current
 * version, and key orders are copied onto the current fields and then, by name, onto the leading
 * fields of older versions. Lookups by version number, release level and table name walk these
 * vectors linearly. The global catalogue is built once on first use, and its build errors are kept
 * for CheckFaults instead of being raised at that point.
 */
#include "db/dbschema.h"

#include <cstring>

#include "db/msgdb.h"

namespace {

// Maps a type word in a field list to its type code, its in-memory size and its alignment; strings
// and blobs take a 4-byte slot.
struct TypeWord {
  const char* word;
  int type;
  int size;
  int align;
};

const TypeWord kTypeWords[] = {
    {"int32", DFT_INT32, 4, 4},   {"byte", DFT_BYTE, 1, 1},
    {"int64", DFT_INT64, 8, 8},   {"int32x", DFT_INT32X, 4, 4},
    {"octets", DFT_OCTETS, kDbOctetsSize, 1},
    {"blob", DFT_BLOB, 4, 4},     {"name", DFT_NAME, 4, 4},
    {"text", DFT_TEXT, 4, 4},
};

const TypeWord* LookupType(const std::string& w) {
  for (const TypeWord& t : kTypeWords)
    if (w == t.word) return &t;
  return nullptr;
}

// Strips spaces, tabs and newlines from both ends, and an all-blank string becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\n");
  return s.substr(b, e - b + 1);
}

// Splits at every comma and trims each piece, keeping empty pieces; a trailing empty piece is kept
// only after a comma, so "" yields no items and "a," yields "a" and "".
std::vector<std::string> SplitComma(const char* list) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = list; *p; p++) {
    if (*p == ',') {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += *p;
    }
  }
  std::string last = Trim(cur);
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

}  // namespace

// Linear search with an exact, case-sensitive match; the first match wins.
int DbRecordDesc::Find(const char* name) const {
  for (int i = 0; i < Count(); i++)
    if (fields[i].name == name) return i;
  return -1;
}

int DbRecordDesc::Find(const char* name, Error* e) const {
  int i = Find(name);
  if (i < 0) e->Set(MsgDb::BadTypeAttr) << name;
  return i;
}

void DbRecordDesc::CheckSize(int expected, const char* trace, Error* e) const {
  if (expected != size) e->Set(MsgDb::RecordSize) << trace << size << expected;
}

// Each item is "NAME TYPE", with the name ending at the first space. Offsets round up to the
// type's alignment, and the size rounds up to the largest alignment: byte then int64 gives offsets
// 0 and 8 and size 16.
void DbRecordDesc::Build(const char* list, int v, int lvl, Error* e) {
  version = v;
  level = lvl;
  fields.clear();
  int offset = 0, maxAlign = 1;
  for (const std::string& item : SplitComma(list)) {
    size_t sp = item.find(' ');
    DbField f;
    f.name = Trim(item.substr(0, sp));
    // An item with no space has an empty type word, which LookupType rejects.
    std::string tw = sp == std::string::npos ? "" : Trim(item.substr(sp));
    const TypeWord* t = LookupType(tw);
    if (!t) {
      e->Set(MsgDb::SetOffsetType) << f.name.c_str();
      return;
    }
    // Refusing more than kDbMaxFields fields keeps field indexes within arrays of that size, such
    // as the key spans in CompareKeys.
    if ((int)fields.size() >= kDbMaxFields) {
      e->Set(MsgDb::TooManyFields);
      return;
    }
    f.type = t->type;
    f.size = t->size;
    offset = (offset + t->align - 1) / t->align * t->align;
    f.offset = offset;
    offset += t->size;
    if (t->align > maxAlign) maxAlign = t->align;
    fields.push_back(f);
  }
  size = (offset + maxAlign - 1) / maxAlign * maxAlign;
}

// Sets current to -1 for a name the current version lacks.
void DbRecordDesc::MapTo(const DbRecordDesc& cur) {
  for (DbField& f : fields) f.current = cur.Find(f.name.c_str());
}

// With no '=', the whole item is the name and the order is 0; "=a" gives 1 and "=d" gives -1, and
// anything else, "name=" included, returns false. The name is not trimmed.
bool DbParseFieldOrder(const std::string& item, std::string* name, int* order) {
  size_t eq = item.find('=');
  *name = item.substr(0, eq);
  *order = 0;
  if (eq == std::string::npos) return true;
  std::string o = item.substr(eq + 1);
  if (o == "a") *order = 1;
  else if (o == "d") *order = -1;
  else return false;
  return true;
}

// With k key items, each must name a distinct field among the first k, so the key fields are
// exactly fields 0..k-1 in some order. For fields a,b,c, the list "b,a=d" gives b and then a
// descending, while "c" alone fails because c is field 2 and k is 1.
void DbKeyDesc::Build(const DbRecordDesc& cur, const char* list, Error* e) {
  keys.clear();
  std::vector<std::string> items = SplitComma(list);
  // An empty list, or one with more items than the record has fields, is refused.
  if (items.size() > (size_t)cur.Count() || items.empty()) {
    e->Set(MsgDb::TooManyKeys);
    return;
  }
  int k = (int)items.size();
  for (const std::string& item : items) {
    std::string name;
    int order;
    if (!DbParseFieldOrder(item, &name, &order)) {
      e->Set(MsgDb::BadTypeAttr) << item.c_str();
      return;
    }
    int fi = cur.Find(name.c_str(), e);
    if (fi < 0) return;
    // Key bytes hold the first k fields, so every key field must be there;
    // a blob cannot be compared and may not be a key.
    if (fi >= k || cur.fields[fi].type == DFT_BLOB) {
      e->Set(MsgDb::KeysIncompatible) << name.c_str() << list;
      return;
    }
    for (const DbKeyField& kf : keys)
      if (kf.field == fi) { e->Set(MsgDb::KeysIncompatible) << name.c_str() << list; return; }
    // Order 0 falls back to the field's own order, which defaults to ascending.
    keys.push_back({fi, order ? order : cur.fields[fi].order});
  }
}

// Linear search over versions, newest first.
const DbRecordDesc* DbTableSchema::Version(int v) const {
  for (const DbRecordDesc& d : versions)
    if (d.version == v) return &d;
  return nullptr;
}

const DbRecordDesc& DbTableSchema::VersionForLevel(int L) const {
  int n = (int)versions.size();
  if (L <= 0 || n == 1 || versions[1].level < L) return versions[0];
  for (int i = 0; i < n; i++)
    if (versions[i].level < L) return versions[i > 0 ? i - 1 : 0];
  return versions[n - 1];
}

// A zero bound means no limit; the table exists from fromLevel inclusive until untilLevel
// exclusive, and L <= 0 means this release.
bool DbTableSchema::ExistsAt(int L) const {
  if (L <= 0) L = kDbReleaseLevel;
  if (fromLevel && fromLevel > L) return false;
  if (untilLevel && untilLevel <= L) return false;
  return true;
}

// Stops at the first fault with e set; tables_ keeps only the tables built before it.
void DbSchema::Build(const DbTableDecl* decls, int count, Error* e) {
  tables_.clear();
  for (int i = 0; i < count; i++) {
    const DbTableDecl& d = decls[i];
    DbTableSchema t;
    t.index = i;
    t.name = d.name;
    t.keyList = d.keyList;
    t.fromLevel = d.fromLevel;
    t.untilLevel = d.untilLevel;
    t.noJournal = d.noJournal;
    t.cacheClass = d.cacheClass;
    // Each table needs at least one version, because versions[0] is taken as the current one.
    if (d.versionCount < 1) {
      e->Set(MsgDb::BadFieldList) << d.name;
      return;
    }
    for (int v = 0; v < d.versionCount; v++) {
      DbRecordDesc rd;
      rd.Build(d.versions[v].fields, d.versions[v].version, d.versions[v].level, e);
      if (e->Test()) return;
      rd.readConv = d.versions[v].readConv;
      rd.writeConv = d.versions[v].writeConv;
      t.versions.push_back(std::move(rd));
    }
    t.key.Build(t.versions[0], d.keyList, e);
    if (e->Test()) return;
    // Record the key orders on the current fields, so that lowest-key and
    // in-memory comparisons see them too.
    for (const DbKeyField& kf : t.key.keys) t.versions[0].fields[kf.field].order = kf.order;
    // The loop covers versions[0] too, which maps onto itself.
    for (DbRecordDesc& rd : t.versions) {
      rd.MapTo(t.versions[0]);
      // An older version stores the same key fields first.
      for (int k = 0; k < t.key.Count() && k < rd.Count(); k++)
        if (k < rd.Count() && rd.fields[k].current >= 0)
          rd.fields[k].order = t.versions[0].fields[rd.fields[k].current].order;
    }
    tables_.push_back(std::move(t));
  }
}

namespace {
// Building inside the constructor of a function-local static runs the build once, on first use,
// and C++11 makes that initialisation thread-safe.
struct GlobalSchema {
  DbSchema schema;
  Error faults;
  GlobalSchema() { schema.Build(kDbCatalog, kDbCatalogCount, &faults); }
};
GlobalSchema& Global() {
  static GlobalSchema g;
  return g;
}
}  // namespace

const DbSchema& DbSchema::Get() { return Global().schema; }

// Copies any kept build faults into e.
void DbSchema::CheckFaults(Error* e) {
  if (Global().faults.Test()) e->Merge(Global().faults);
}

// A table's index equals its position in tables_.
int DbSchema::Find(const StrPtr& name) const {
  for (const DbTableSchema& t : tables_)
    if (name == t.name.c_str()) return t.index;
  return -1;
}

int DbSchema::Find(const StrPtr& name, Error* e) const {
  int i = Find(name);
  if (i < 0) e->Set(MsgDb::TableUnknown) << name;
  return i;
}
