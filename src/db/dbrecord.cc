/*
 * Holds one table record in memory as a fixed byte area, where numbers and octets sit at the
 * descriptor's offsets, plus one string slot per field, and converts it to and from the key bytes
 * and data bytes a B-tree stores. Access goes by position, by checked field constant or by name.
 * The encoders write fields in layout order with PutField, and the decoders read them back with
 * GetField, which bounds every read by an end pointer. DecodeData expects the key fields already
 * in the record from DecodeKey, and converts an older version's data into the current layout.
 * CompareKeys orders encoded keys and CompareRecords orders decoded ones, both by the key list and
 * each field's order.
 */
#include "db/dbrecord.h"

#include <climits>
#include <cstring>

#include "db/msgdb.h"

// Sizes the fixed area to the descriptor's in-memory size and gives every field a string slot,
// numeric ones too, so strs_ is indexed by field position like the descriptor; a null descriptor
// leaves both empty.
void DbRecord::Reset(const DbRecordDesc* desc) {
  desc_ = desc;
  fixed_.assign(desc ? desc->size : 0, 0);
  strs_.resize(desc ? desc->Count() : 0);
  for (StrBuf& s : strs_) s.Clear();
}

void DbRecord::Clear() {
  std::fill(fixed_.begin(), fixed_.end(), 0);
  for (StrBuf& s : strs_) s.Clear();
}

// Reads the field's bytes with memcpy, so offsets need no alignment; a byte reads as 0..255, an
// int32 is sign-extended, and any non-number type reads as 0.
long long DbRecord::IntAt(int i) const {
  const DbField& f = desc_->fields[i];
  const unsigned char* p = &fixed_[f.offset];
  switch (f.type) {
    case DFT_BYTE: return *p;
    case DFT_INT64: { int64_t v; memcpy(&v, p, 8); return v; }
    case DFT_INT32:
    case DFT_INT32X: { int32_t v; memcpy(&v, p, 4); return v; }
    default: return 0;
  }
}

// Truncates to the field's width, so 300 stored into a byte field reads back as 44 (300 mod 256);
// a field of a non-number type is left unchanged.
void DbRecord::SetIntAt(int i, long long v) {
  const DbField& f = desc_->fields[i];
  unsigned char* p = &fixed_[f.offset];
  switch (f.type) {
    case DFT_BYTE: *p = (unsigned char)v; break;
    case DFT_INT64: { int64_t x = v; memcpy(p, &x, 8); break; }
    case DFT_INT32:
    case DFT_INT32X: { int32_t x = (int32_t)v; memcpy(p, &x, 4); break; }
    default: break;
  }
}

// Copies exactly kDbOctetsSize (16) bytes, so v must point at that many.
void DbRecord::SetOctetsAt(int i, const unsigned char* v) {
  memcpy(&fixed_[desc_->fields[i].offset], v, kDbOctetsSize);
}

// Find sets the error for an unknown name, and the result is then 0.
long long DbRecord::Int(const char* name, Error* e) const {
  int i = desc_->Find(name, e);
  return i < 0 ? 0 : IntAt(i);
}

// An unknown name returns a static empty buffer, so the returned reference stays valid after the
// call.
const StrPtr& DbRecord::Str(const char* name, Error* e) const {
  static const StrBuf empty;
  int i = desc_->Find(name, e);
  return i < 0 ? empty : strs_[i];
}

// Blobs live in the string slots too, so strings and blobs count as one kind for access and
// copying.
static bool IsStrLike(int t) { return DbTypeIsString(t) || t == DFT_BLOB; }

// Resolves the field constant to a position in this record's layout, then checks its type against
// the kind asked for; a mismatch goes to Fault, and the index is returned either way.
int DbRecord::Checked(const DbFieldRef& f, Kind k) const {
  int i = f.In(desc_);
  int t = desc_->fields[i].type;
  bool ok = k == kNumber ? DbTypeIsNumber(t) : k == kString ? IsStrLike(t) : t == DFT_OCTETS;
  if (!ok) f.Fault(desc_, k == kNumber ? "not a number field" : k == kString ? "not a string field" : "not an octets field");
  return i;
}

// Matches fields by name, not position, so a record of an older layout can fill a current one;
// widths may differ (an int64 copied into an int32 is truncated by SetIntAt), and a same-named
// field of another kind is skipped.
void DbRecord::CopyByName(const DbRecord& from) {
  for (int j = 0; j < from.Count(); j++) {
    int i = desc_->Find(from.desc_->fields[j].name.c_str());
    if (i < 0) continue;
    int ti = Type(i), tj = from.Type(j);
    if (DbTypeIsNumber(ti) && DbTypeIsNumber(tj)) SetIntAt(i, from.IntAt(j));
    else if (IsStrLike(ti) && IsStrLike(tj)) strs_[i].Set(from.strs_[j]);
    else if (ti == DFT_OCTETS && tj == DFT_OCTETS) SetOctetsAt(i, from.OctetsAt(j));
  }
}

// The Reset when descriptors differ makes strs_ as long as from.strs_ before the element-wise
// copy.
void DbRecord::CopyFrom(const DbRecord& from) {
  if (desc_ != from.desc_) Reset(from.desc_);
  fixed_ = from.fixed_;
  for (size_t i = 0; i < strs_.size(); i++) strs_[i].Set(from.strs_[i]);
}

// Compares by position and type, not by descriptor identity; strings and blobs use StrPtr
// equality.
bool DbRecord::Equals(const DbRecord& o) const {
  if (Count() != o.Count()) return false;
  for (int i = 0; i < Count(); i++) {
    int t = Type(i);
    if (t != o.Type(i)) return false;
    bool same = DbTypeIsNumber(t)    ? IntAt(i) == o.IntAt(i)
                : t == DFT_OCTETS ? memcmp(OctetsAt(i), o.OctetsAt(i), kDbOctetsSize) == 0
                                  : strs_[i] == o.strs_[i];
    if (!same) return false;
  }
  return true;
}

// For each key field, writes the value that sorts first in that field's order: the type's minimum
// when ascending, its maximum when descending, so a descending int32 gets INT_MAX.
void DbRecord::ClearToLowest(const DbKeyDesc& key) {
  for (const DbKeyField& kf : key.keys) {
    int i = kf.field;
    bool asc = kf.order > 0;
    switch (Type(i)) {
      case DFT_INT32:
      case DFT_INT32X: SetIntAt(i, asc ? INT_MIN : INT_MAX); break;
      case DFT_INT64: SetIntAt(i, asc ? LLONG_MIN : LLONG_MAX); break;
      case DFT_BYTE: SetIntAt(i, asc ? 0 : 255); break;
      case DFT_OCTETS: {
        unsigned char b[kDbOctetsSize];
        memset(b, asc ? 0 : 255, sizeof b);
        SetOctetsAt(i, b);
        break;
      }
      // Strings and blobs get the empty string when ascending, and the one-byte string "\377" as
      // the high value when descending.
      default: strs_[i].Set(asc ? "" : "\377"); break;
    }
  }
}

namespace {

// Appends one field in the stored format: numbers in native byte order at their fixed width,
// octets raw, a blob as a 4-byte length and then its bytes, a name or text as its bytes and then a
// NUL.
void PutField(const DbRecord& r, int i, StrBuf* out) {
  switch (r.Type(i)) {
    case DFT_BYTE: { char c = (char)r.IntAt(i); out->Append(&c, 1); break; }
    case DFT_INT32:
    case DFT_INT32X: { int32_t v = (int32_t)r.IntAt(i); out->Append((const char*)&v, 4); break; }
    case DFT_INT64: { int64_t v = r.IntAt(i); out->Append((const char*)&v, 8); break; }
    case DFT_OCTETS: out->Append((const char*)r.OctetsAt(i), kDbOctetsSize); break;
    case DFT_BLOB: {
      uint32_t n = (uint32_t)r.StrAt(i).Length();
      out->Append((const char*)&n, 4);
      out->Append(r.StrAt(i));
      break;
    }
    default: out->Append(r.StrAt(i).Text(), r.StrAt(i).Length()); out->Append("", 1); break;
  }
}

// Reads one field of type `type` at p (not past end).  Sets span for the
// comparison code or stores into the record when r is given.
bool GetField(int type, const char*& p, const char* end, DbRecord* r, int i) {
  // avail is the number of bytes left before end; every case checks it before reading, so a short
  // buffer returns false without moving p.
  size_t avail = (size_t)(end - p);
  switch (type) {
    case DFT_BYTE:
      if (avail < 1) return false;
      if (r) r->SetIntAt(i, (unsigned char)*p);
      p += 1;
      return true;
    case DFT_INT32:
    case DFT_INT32X: {
      if (avail < 4) return false;
      int32_t v; memcpy(&v, p, 4);
      if (r) r->SetIntAt(i, v);
      p += 4;
      return true;
    }
    case DFT_INT64: {
      if (avail < 8) return false;
      int64_t v; memcpy(&v, p, 8);
      if (r) r->SetIntAt(i, v);
      p += 8;
      return true;
    }
    case DFT_OCTETS:
      if (avail < (size_t)kDbOctetsSize) return false;
      if (r) r->SetOctetsAt(i, (const unsigned char*)p);
      p += kDbOctetsSize;
      return true;
    case DFT_BLOB: {
      if (avail < 4) return false;
      uint32_t n; memcpy(&n, p, 4);
      // Compared with avail - 4 instead of adding 4 to n, so a length near 2^32 cannot overflow
      // the check.
      if (n > avail - 4) return false;
      if (r) r->StrSlotAt(i)->Set(p + 4, (int)n);
      p += 4 + n;
      return true;
    }
    default: {
      // The string ends at the first NUL among the remaining bytes; with no NUL the field is
      // damaged.
      const char* z = (const char*)memchr(p, 0, avail);
      if (!z) return false;
      if (r) r->StrSlotAt(i)->Set(p, (int)(z - p));
      p = z + 1;
      return true;
    }
  }
}

// Decodes fields from..to-1 of layout d in order, advancing p, and stops at the first damaged
// field. A null r only checks and skips the bytes.
bool DecodeFields(const DbRecordDesc& d, int from, int to, const char*& p, const char* end,
                  DbRecord* r) {
  for (int i = from; i < to; i++)
    if (!GetField(d.fields[i].type, p, end, r, i)) return false;
  return true;
}

}  // namespace

namespace DbCodec {

// The key bytes are the first KeyCount fields in layout order, not key-list order;
// DbKeyDesc::Build ensures that these are exactly the key fields.
void EncodeKey(const DbTableSchema& t, const DbRecord& r, StrBuf* out) {
  out->Clear();
  for (int i = 0; i < t.KeyCount(); i++) PutField(r, i, out);
}

void EncodeData(const DbTableSchema& t, const DbRecord& r, StrBuf* out,
                const DbRecordDesc* version) {
  const DbRecordDesc& d = version ? *version : t.Current();
  out->Clear();
  // The version number is cast to one byte, so only its low 8 bits are stored.
  char v = (char)d.version;
  out->Append(&v, 1);
  // Data starts after the key fields, which live only in the key bytes.
  for (int i = t.KeyCount(); i < d.Count(); i++) PutField(r, i, out);
}

// The key must also be used up exactly; trailing bytes count as damage.
bool DecodeKey(const DbTableSchema& t, const StrPtr& key, DbRecord* r) {
  const char* p = key.Text();
  const char* end = p + key.Length();
  return DecodeFields(t.Current(), 0, t.KeyCount(), p, end, r) && p == end;
}

// out starts in the older layout with zeros and empty strings, so fields the current version lacks
// stay empty unless writeConv fills them from cur.
void ToVersion(const DbRecord& cur, const DbRecordDesc& version, DbRecord* out) {
  out->Reset(&version);
  out->CopyByName(cur);
  if (version.writeConv) version.writeConv(cur, out);
}

// The read step comes from the old record's descriptor, not from the current one.
void FromVersion(const DbRecord& old, const DbRecordDesc& current, DbRecord* out) {
  out->Reset(&current);
  out->CopyByName(old);
  if (old.Desc()->readConv) old.Desc()->readConv(old, out);
}

DecodeResult DecodeData(const DbTableSchema& t, const StrPtr& data, DbRecord* r,
                        int* versionSeen) {
  // Empty data has no version byte and counts as damaged.
  if (data.Length() < 1) return DECODE_DAMAGED;
  int v = (unsigned char)data[0];
  if (versionSeen) *versionSeen = v;
  const char* p = data.Text() + 1;
  const char* end = data.Text() + data.Length();
  const DbRecordDesc& cur = t.Current();
  // Current version: only the non-key fields are in the data, and the key fields already in r are
  // left as they are.
  if (v == cur.version) {
    if (!DecodeFields(cur, t.KeyCount(), cur.Count(), p, end, r) || p != end)
      return DECODE_DAMAGED;
    return DECODE_OK;
  }
  const DbRecordDesc* old = t.Version(v);
  if (!old) return DECODE_UNKNOWN_VERSION;
  // The older layout shares the key fields; take them from the record.
  DbRecord o(old);
  // The old record takes its key fields from r by name, because the data bytes hold only the
  // fields after the key.
  o.CopyByName(*r);
  // When the old layout has fewer fields than the key, decoding starts at its end and reads
  // nothing, so the data must then be just the version byte: KeyCount 3 and old Count 2 give the
  // range 2..2.
  int k = t.KeyCount() < old->Count() ? t.KeyCount() : old->Count();
  if (!DecodeFields(*old, k, old->Count(), p, end, &o) || p != end) return DECODE_DAMAGED;
  // r is saved because FromVersion resets it and readConv may change any field, the key fields
  // included.
  DbRecord keep;
  keep.CopyFrom(*r);
  FromVersion(o, cur, r);
  // Key fields stay as decoded from the key bytes.
  for (int i = 0; i < t.KeyCount(); i++) {
    // Restores each key field by its type, so numbers, octets and strings go through their own
    // setters.
    if (DbTypeIsNumber(cur.fields[i].type)) r->SetIntAt(i, keep.IntAt(i));
    else if (cur.fields[i].type == DFT_OCTETS) r->SetOctetsAt(i, keep.OctetsAt(i));
    else r->SetStrAt(i, keep.StrAt(i));
  }
  return DECODE_OK;
}

namespace {

// One field's bytes inside an encoded key, as a start and a length; a string's length excludes its
// NUL.
struct Span {
  const char* p;
  int n;
};

// Returns a negative, zero or positive value. Numbers are compared rather than subtracted, so
// int64 values cannot overflow the result. A name uses StrCompare while a case mode is set and is
// otherwise compared as text: bytes over the shorter length, then the shorter first, so "ab" sorts
// before "abc".
int CompareField(int type, const char* a, int an, const char* b, int bn) {
  switch (type) {
    case DFT_BYTE: return (int)(unsigned char)*a - (int)(unsigned char)*b;
    case DFT_INT32:
    case DFT_INT32X: {
      int32_t x, y; memcpy(&x, a, 4); memcpy(&y, b, 4);
      return x < y ? -1 : x > y;
    }
    case DFT_INT64: {
      int64_t x, y; memcpy(&x, a, 8); memcpy(&y, b, 8);
      return x < y ? -1 : x > y;
    }
    case DFT_OCTETS: return memcmp(a, b, kDbOctetsSize);
    case DFT_NAME:
      if (StrPtr::CaseMode()) return StrCompare(a, an, b, bn, StrPtr::CaseMode());
      [[fallthrough]];
    case DFT_TEXT: {
      int n = an < bn ? an : bn;
      int c = memcmp(a, b, n);
      return c ? c : an - bn;
    }
    default: return 0;  // blobs compare equal
  }
}

// Splits encoded key bytes into per-field spans (strings without the NUL).
// A damaged key yields short spans rather than reading past the end.
int SplitKey(const DbRecordDesc& d, int k, const char* p, int len, Span* out, bool* ok) {
  // Walks the first k fields of the key, finding each string's NUL and measuring each fixed field
  // with GetField with no record, which only learns its width.
  const char* end = p + len;
  *ok = true;
  for (int i = 0; i < k; i++) {
    const char* start = p;
    int type = d.fields[i].type;
    if (DbTypeIsString(type)) {
      const char* z = (const char*)memchr(p, 0, end - p);
      // A string without a NUL takes the rest of the key, and every later field then becomes an
      // empty span at the end.
      if (!z) { out[i] = {start, (int)(end - p)}; p = end; *ok = false; continue; }
      out[i] = {start, (int)(z - p)};
      p = z + 1;
    } else {
      const char* q = p;
      // A fixed field that does not fit gets length 0, which CompareKeys orders by presence only.
      if (!GetField(type, q, end, nullptr, i)) { out[i] = {start, 0}; p = end; *ok = false; continue; }
      out[i] = {start, (int)(q - p)};
      p = q;
    }
  }
  return k;
}

}  // namespace

int CompareKeys(const DbTableSchema& t, const char* a, int alen, const char* b, int blen) {
  const DbRecordDesc& d = t.Current();
  int k = t.KeyCount();
  // Most keys differ in a leading string compared bytewise: up to and with
  // a's NUL, memcmp orders the two as the field comparison does (a string
  // that ends first has its NUL where the other has a byte above zero).
  // Only a tie there needs the field-by-field comparison.
  if (k > 0 && t.key.keys[0].field == 0) {
    int type = d.fields[0].type;
    if (type == DFT_TEXT || (type == DFT_NAME && !StrPtr::CaseMode())) {
      // The shortcut needs a's NUL within alen; otherwise the full comparison decides.
      const char* z = (const char*)memchr(a, 0, (size_t)alen);
      if (z) {
        int n = (int)(z - a) + 1;
        // memcmp is limited to b's length. "ab\0" against "ac\0" compares 3 bytes and returns
        // negative at once, and a result of 0 falls through to the field-by-field comparison.
        int c = memcmp(a, b, (size_t)(n < blen ? n : blen));
        if (c) return c * t.key.keys[0].order;
      }
    }
  }
  // Spans are indexed by field position, which kf.field selects; Build refuses more than
  // kDbMaxFields fields, so every index fits in these arrays.
  Span sa[kDbMaxFields], sb[kDbMaxFields];
  bool oka, okb;
  SplitKey(d, k, a, alen, sa, &oka);
  SplitKey(d, k, b, blen, sb, &okb);
  for (const DbKeyField& kf : t.key.keys) {
    int type = d.fields[kf.field].type;
    const Span& x = sa[kf.field];
    const Span& y = sb[kf.field];
    int c;
    // A damaged fixed field, one with length 0, sorts before an intact one, and two damaged ones
    // tie.
    if (!DbTypeIsString(type) && type != DFT_BLOB && (x.n == 0 || y.n == 0)) {
      c = x.n - y.n;  // damaged fixed field: order by presence only
    } else {
      c = CompareField(type, x.p, x.n, y.p, y.n);
    }
    if (c) return c * kf.order;
  }
  return 0;
}

// The same rules applied to decoded values: numbers as long long, octets by memcmp, names and
// texts by CompareField, with the type taken from a's layout.
int CompareRecords(const DbKeyDesc& key, const DbRecord& a, const DbRecord& b) {
  for (const DbKeyField& kf : key.keys) {
    int i = kf.field, c = 0;
    int type = a.Type(i);
    if (DbTypeIsNumber(type)) {
      long long x = a.IntAt(i), y = b.IntAt(i);
      c = x < y ? -1 : x > y;
    } else if (type == DFT_OCTETS) {
      c = memcmp(a.OctetsAt(i), b.OctetsAt(i), kDbOctetsSize);
    } else {
      c = CompareField(type, a.StrAt(i).Text(), a.StrAt(i).Length(), b.StrAt(i).Text(),
                       b.StrAt(i).Length());
    }
    if (c) return c * kf.order;
  }
  return 0;
}

}  // namespace DbCodec
