/*
 * Provides the shared pieces of record pipes. The base DbPipe refuses Position and Probe, and
 * reports a stored reason only when its row count is within a given limit. DbPipeThru counts the
 * rows it passes on and defers to its input's reason. Typed helpers compare, copy and format
 * fields. DbOrderSpec turns a comma list of fields into a sort key. DbMatchSpec pairs fields of
 * two layouts with order and relation flags, and its Compare and copy methods depend on Parse
 * having checked each pair for type and size.
 */
#include "db/pipe.h"

#include <climits>
#include <cstring>

#include "db/msgpipe.h"

DbPipe::~DbPipe() = default;

// The base pipe supports neither positioning nor probing: each method only sets its own error and
// ignores r.
void DbPipe::Position(const DbRecord& r, Error* e) {
  (void)r;
  e->Set(MsgPipe::NoPosition);
}

void DbPipe::Probe(const DbRecord& r, Error* e) {
  (void)r;
  e->Set(MsgPipe::NoProbe);
}

// A reason is returned only if one was set and count_ does not exceed rows. For example, with
// count_ at 5, rows 5 gives the reason and rows 4 gives null.
const Error* DbPipe::Reason(long long rows) const {
  return hasReason_ && count_ <= rows ? &reason_ : nullptr;
}

void DbPipe::ReasonText(long long rows, StrBuf* out) const {
  const Error* why = Reason(rows);
  // Without a reason, out gets the parameterless "(no reason)" text.
  if (why)
    why->Fmt(out);
  else
    out->Set(MsgPipe::NoReason.fmt);
}

bool DbPipeThru::Get(DbRecord* r, Error* e) {
  // Only rows actually passed on are counted; a false from the input, whether end or error, leaves
  // count_ unchanged.
  if (!in_->Get(r, e)) return false;
  count_++;
  return true;
}

const Error* DbPipeThru::Reason(long long rows) const {
  // This pipe's own reason wins; otherwise the input's reason is asked with the same row count, so
  // a chain of pipes reports the first reason found.
  const Error* mine = DbPipe::Reason(rows);
  return mine ? mine : in_->Reason(rows);
}

// ---------------------------------------------------------------------------

int DbCompareFields(const DbRecord& a, int fa, const DbRecord& b, int fb) {
  // The type comes from a alone, so callers must pair fields of the same kind and size. Numbers
  // give -1, 0 or 1; octets give memcmp's sign, which is not limited to ±1; and StrPtr::CaseMode()
  // is applied only to name fields.
  int t = a.Type(fa);
  if (DbTypeIsNumber(t)) {
    long long x = a.IntAt(fa), y = b.IntAt(fb);
    return x < y ? -1 : x > y;
  }
  if (t == DFT_OCTETS) return memcmp(a.OctetsAt(fa), b.OctetsAt(fb), kDbOctetsSize);
  const StrPtr& x = a.StrAt(fa);
  const StrPtr& y = b.StrAt(fb);
  return StrCompare(x.Text(), x.Length(), y.Text(), y.Length(),
                    t == DFT_NAME ? StrPtr::CaseMode() : 0);
}

void DbCopyField(const DbRecord& from, int ff, DbRecord* to, int tf) {
  // The setter is chosen by the source field's type, so the destination field must be of the same
  // kind.
  int t = from.Type(ff);
  if (DbTypeIsNumber(t))
    to->SetIntAt(tf, from.IntAt(ff));
  else if (t == DFT_OCTETS)
    to->SetOctetsAt(tf, from.OctetsAt(ff));
  else
    to->SetStrAt(tf, from.StrAt(ff));
}

// Builds name=value pairs joined by single spaces, e.g. "id=7 user=bob". Strings are appended
// unquoted, so a value holding a space or "=" cannot be told from the separators.
void DbFormatRecord(const DbRecord& r, StrBuf* out) {
  for (int i = 0; i < r.Count(); i++) {
    if (i) out->Append(' ');
    out->Append(r.Desc()->fields[i].name.c_str()).Append('=');
    int t = r.Type(i);
    if (DbTypeIsNumber(t)) {
      out->AppendInt(r.IntAt(i));
    } else if (t == DFT_OCTETS) {
      // Each octet becomes two upper-case hex digits, high nibble first.
      static const char hex[] = "0123456789ABCDEF";
      for (int k = 0; k < kDbOctetsSize; k++) {
        out->Append(hex[r.OctetsAt(i)[k] >> 4]);
        out->Append(hex[r.OctetsAt(i)[k] & 15]);
      }
    } else {
      out->Append(r.StrAt(i));
    }
  }
}

void DbClearToLowest(DbRecord* r, const DbKeyDesc* key) {
  if (key) {
    r->ClearToLowest(*key);
    return;
  }
  // With no key, a key is built from every non-blob field in field order, each with order 1.
  DbKeyDesc all;
  for (int i = 0; i < r->Count(); i++)
    if (r->Type(i) != DFT_BLOB) all.keys.push_back({i, 1});
  r->ClearToLowest(all);
}

// ---------------------------------------------------------------------------

namespace {

// Splits on commas, trims spaces at both ends of each item, and drops items that are empty or all
// spaces, so " a, ,b c " gives "a" and "b c". The loop also visits the terminating NUL, which
// flushes the last item.
std::vector<std::string> SplitItems(const char* spec) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = spec; ; p++) {
    if (*p == ',' || *p == 0) {
      size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
      if (a != std::string::npos) out.push_back(cur.substr(a, b - a + 1));
      cur.clear();
      if (!*p) break;
    } else {
      cur.push_back(*p);
    }
  }
  return out;
}

}  // namespace

void DbOrderSpec::Parse(const DbRecordDesc& desc, const char* spec, Error* e) {
  // key_ is cleared first, so after an error it holds only the items parsed before the bad one.
  key_.keys.clear();
  for (const std::string& item : SplitItems(spec)) {
    std::string name;
    int order;
    if (!DbParseFieldOrder(item, &name, &order)) {
      e->Set(MsgPipe::BadSpec) << item.c_str();
      return;
    }
    int f = desc.Find(name.c_str());
    if (f < 0 || desc.fields[f].type == DFT_BLOB) {
      e->Set(MsgPipe::BadSpec) << item.c_str();
      return;
    }
    // An order of 0 means none was given, so the direction comes from the field's declared order:
    // negative gives -1, anything else 1.
    key_.keys.push_back({f, order ? order : (desc.fields[f].order < 0 ? -1 : 1)});
  }
}

void DbOrderSpec::FromKey(const DbKeyDesc& key) { key_ = key; }

// The same field index is read from both records, so a and b must share a layout; the first
// nonzero difference, multiplied by its order, decides the result.
int DbOrderSpec::Compare(const DbRecord& a, const DbRecord& b) const {
  for (const DbKeyField& k : key_.keys) {
    int c = DbCompareFields(a, k.field, b, k.field);
    if (c) return c * k.order;
  }
  return 0;
}

void DbMatchSpec::Parse(const DbRecordDesc& left, const DbRecordDesc& right, const char* spec,
                        Error* e) {
  items_.clear();
  std::vector<std::string> items = SplitItems(spec);
  // The item count is checked against kMaxItems before any item is parsed; as with DbOrderSpec, an
  // error leaves items_ holding only the items accepted before it.
  if ((int)items.size() > kMaxItems) {
    e->Set(MsgPipe::TooManyKeys);
    return;
  }
  for (const std::string& item : items) {
    // An item is "field" or "left/right", optionally followed by "=flags"; "id/change=d" pairs the
    // left id with the right change, descending.
    std::string fields = item, flags;
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      fields = item.substr(0, eq);
      flags = item.substr(eq + 1);
    }
    std::string l = fields, r = fields;
    size_t slash = fields.find('/');
    if (slash != std::string::npos) {
      l = fields.substr(0, slash);
      r = fields.substr(slash + 1);
    }
    Item it{left.Find(l.c_str()), right.Find(r.c_str()), 1, 0};
    if (it.left < 0 || it.right < 0) {
      e->Set(MsgPipe::BadSpec) << item.c_str();
      return;
    }
    const DbField& lf = left.fields[it.left];
    const DbField& rf = right.fields[it.right];
    // Two fields match when their types are equal or both numeric, and in every case their sizes
    // must agree; blob fields are rejected.
    bool sameKind = lf.type == rf.type || (DbTypeIsNumber(lf.type) && DbTypeIsNumber(rf.type) &&
                                           lf.size == rf.size);
    if (!sameKind || lf.size != rf.size || lf.type == DFT_BLOB) {
      e->Set(MsgPipe::KeysIncompatible) << l.c_str() << r.c_str();
      return;
    }
    // "d" reverses the order, and g, G, l, L or ! sets the relation, with the last one given
    // winning. strchr would find the terminating NUL for a zero byte, which "&& c" rules out.
    for (char c : flags) {
      if (c == 'd')
        it.order = -1;
      else if (strchr("gGlL!", c) && c)
        it.rel = c;
      else {
        e->Set(MsgPipe::BadSpec) << item.c_str();
        return;
      }
    }
    items_.push_back(it);
  }
}

int DbMatchSpec::Compare(const DbRecord& left, const DbRecord& right) const {
  for (const Item& it : items_) {
    int c = DbCompareFields(left, it.left, right, it.right);
    // A relation item does not order the records: if it holds, the next item is tried; if not, its
    // sign (1 when the fields are equal) times the order is returned. For example, "!" on equal
    // fields returns 1*order, and "g" with c = -1 returns -1*order.
    if (it.rel) {
      bool holds = false;
      switch (it.rel) {
        case 'g': holds = c >= 0; break;
        case 'G': holds = c > 0; break;
        case 'l': holds = c <= 0; break;
        case 'L': holds = c < 0; break;
        case '!': holds = c != 0; break;
      }
      if (holds) continue;
      return (c ? c : 1) * it.order;
    }
    if (c) return c * it.order;
  }
  return 0;
}

// Copies only the paired fields, using the source type; Parse's type and size check keeps each
// setter suited to its destination field.
void DbMatchSpec::RightToLeft(const DbRecord& right, DbRecord* left) const {
  for (const Item& it : items_) DbCopyField(right, it.right, left, it.left);
}

void DbMatchSpec::LeftToRight(const DbRecord& left, DbRecord* right) const {
  for (const Item& it : items_) DbCopyField(left, it.left, right, it.right);
}
