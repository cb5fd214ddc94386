/*
 * Parses file type text of the form base+letters into a FileType bit value, formats a value back
 * into text, merges a partial type onto a default, and derives a client code and an archive kind.
 * Parse and Format share the name and modifier tables, so a base name and its letters edit the
 * same masked bit fields. kDisallowed lists the combinations that Parse rejects and that Combine
 * strips.
 */
#include "lbr/filetype.h"

#include "lbr/lbr.h"

#include "lbr/msglbr.h"

namespace {

struct TypeName {
  const char* name;
  FileType value;
};

// Table order: the first exact match wins when formatting, and the base
// kinds come first so a near match finds the plain name.
const TypeName kTypeNames[] = {
    {"text", 0x0},          {"binary", 0x10003},     {"symlink", 0x40000},
    {"unicode", 0x80000},   {"resource", 0x50003},   {"apple", 0xd0003},
    {"ltext", 0x1},         {"ctext", 0x3},          {"ktext", 0x20},
    {"ttext", 0x2},         {"xtext", 0x20000},      {"cxtext", 0x20003},
    {"xltext", 0x20001},    {"kxtext", 0x20020},     {"ubinary", 0x10001},
    {"tbinary", 0x10002},   {"uxbinary", 0x30001},   {"xbinary", 0x30003},
    {"xunicode", 0xa0000},  {"uresource", 0x50001},  {"tempobj", 0x110081},
    {"xtempobj", 0x130081}, {"ctempobj", 0x110083},  {"", 0x1000005},
};

// Applying a modifier replaces the bits under mask with value.
struct Modifier {
  char letter;
  FileType mask;
  FileType value;
};

// A letter listed twice takes its first row in Parse, since the search stops at the first match.
const Modifier kModifiers[] = {
    {'C', 0xf, 3},           {'D', 0xf, 0},           {'F', 0xf, 1},
    {'T', 0xf, 2},           {'k', 0x30, 0x20},       {'k', 0x30, 0x10},
    {'o', 0x30, 0x10},       {'l', 0x40, 0x40},       {'S', 0x80, 0x80},
    {'m', 0x200000, 0x200000}, {'w', 0x100000, 0x100000}, {'x', 0x20000, 0x20000},
};

struct Disallowed {
  FileType mask;
  FileType value;
  FileType kept;
  const char* name;
};

// Combine ANDs in kept to clear the offending bit. Parse rejects the combination outright.
const Disallowed kDisallowed[] = {
    {0xf0000, 0x60000, ~0x20000u, "executable symlinks"},
    {0xf0000, 0x70000, ~0x20000u, "executable resource forks"},
    {0xc0020, 0xc0020, ~0x20u, "RCS keyed Macintosh file"},
};

// These bits choose the base name in Format and identify a partial type in Parse.
constexpr FileType kBaseMask = 0x10d0000;
// Bits of a partial new type that Combine carries onto the default.
constexpr FileType kPartialCarry = 0x7200f0;

}  // namespace

// The base is the text before the first '+' and must equal a table name exactly. Each later letter
// overwrites its field, so under a shared mask the last letter wins, except that two storage-mask
// letters fail. The disallowed and partial checks see only the final value.
bool FileTypeParse(const StrPtr& text, FileType* type, bool fullRequired, Error* e) {
  StrRef whole(text);
  const char* plus = (const char*)memchr(text.Text(), '+', text.Length());
  int baseLen = plus ? (int)(plus - text.Text()) : text.Length();
  StrRef base(text.Text(), baseLen);

  const TypeName* row = nullptr;
  for (const TypeName& t : kTypeNames) {
    if (base == t.name) {
      row = &t;
      break;
    }
  }
  if (!row) {
    e->Set(MsgLbr::TypeInvalid) << whole;
    return false;
  }
  FileType v = row->value;
  bool storageSeen = false;
  if (plus) {
    for (const char* p = plus + 1; p < text.Text() + text.Length(); p++) {
      const Modifier* m = nullptr;
      for (const Modifier& mod : kModifiers) {
        if (mod.letter == *p) {
          m = &mod;
          break;
        }
      }
      if (!m) {
        e->Set(MsgLbr::TypeBadModifier) << whole;
        return false;
      }
      if (m->mask == FT_STORAGE_MASK) {
        if (storageSeen) {
          e->Set(MsgLbr::TypeTwoStorage) << whole;
          return false;
        }
        storageSeen = true;
      }
      v = (v & ~m->mask) | m->value;
    }
  }
  for (const Disallowed& d : kDisallowed) {
    if ((v & d.mask) == d.value) {
      e->Set(MsgLbr::TypeDisallowed) << d.name << whole;
      return false;
    }
  }
  if (fullRequired && (v & kBaseMask) == FT_PARTIAL) {
    e->Set(MsgLbr::TypePartial);
    return false;
  }
  *type = v;
  return true;
}

// The short form tries an exact table match first. Otherwise the first row with the same base bits
// is used, followed by every letter whose field differs from that row's and equals the letter's
// value. "text+x" parses to the xtext value, which formats as "xtext" short and "text+x" long.
void FileTypeFormat(FileType type, StrBuf* out, bool longForm) {
  out->Clear();
  if (!longForm) {
    for (const TypeName& t : kTypeNames) {
      if (t.value == type) {
        out->Set(t.name);
        return;
      }
    }
  }
  const TypeName* row = nullptr;
  for (const TypeName& t : kTypeNames) {
    if ((t.value & kBaseMask) == (type & kBaseMask)) {
      row = &t;
      break;
    }
  }
  if (!row) {
    out->Set("unset");
    return;
  }
  out->Set(row->name);
  out->Append('+');
  for (const Modifier& m : kModifiers) {
    if ((type & m.mask) != (row->value & m.mask) && (type & m.mask) == m.value)
      out->Append(m.letter);
  }
}

// An absent new type gives the default. An absent default, or a new type without the partial bit,
// gives the new type. Otherwise the default takes the new storage field when it is not
// FT_STORE_NONE, gains the carried bits, and loses the bits of any disallowed combination.
FileType FileTypeCombine(FileType newType, FileType defaultType) {
  if (newType == FT_ABSENT) return defaultType;
  if (defaultType == FT_ABSENT || !(newType & FT_PARTIAL)) return newType;
  FileType t = defaultType;
  if ((newType & FT_STORAGE_MASK) != FT_STORE_NONE)
    t = (t & ~FT_STORAGE_MASK) | (newType & FT_STORAGE_MASK);
  t |= newType & kPartialCarry;
  for (const Disallowed& d : kDisallowed) {
    if ((t & d.mask) == d.value) t &= d.kept;
  }
  return t;
}

// Returns three characters: a hex digit from bits 16 to 19 after the kind substitutions, the
// line-end digit (0 to 4, else '0'), and '1' or '0' for FT_CLIENT_FLAG of the original type.
void FileTypeClientCode(FileType type, int lineEnd, bool altKinds, StrBuf* out) {
  FileType t = type;
  FileType kind = t & FT_KIND_MASK;
  if (lineEnd == 1 && kind == FT_KIND_TEXT) t = (t & ~FT_KIND_MASK) | 0x90000;
  if (altKinds && kind == FT_KIND_BINARY) t = (t & ~FT_KIND_MASK) | 0x90000;
  if (altKinds && kind == FT_KIND_APPLE) t = (t & ~FT_KIND_MASK) | 0xc0000;
  static const char kHex[] = "0123456789ABCDEF";
  out->Clear();
  out->Append(kHex[(t >> 16) & 0xf]);
  out->Append(lineEnd >= 0 && lineEnd <= 4 ? (char)('0' + lineEnd) : '0');
  out->Append((type & FT_CLIENT_FLAG) ? '1' : '0');
}

// The storage field chooses the kind, and FT_SINGLE_HEAD chooses the tempobj variants of full and
// compressed storage. Any other storage value gives LBR_RCS.
int FileTypeLbrKind(FileType type) {
  bool single = (type & FT_SINGLE_HEAD) != 0;
  switch (type & FT_STORAGE_MASK) {
    case FT_STORE_FULL: return single ? LBR_TEMPOBJ : LBR_BINARY;
    case FT_STORE_TINY: return LBR_DB;
    case FT_STORE_COMPRESS: return single ? LBR_COMP_TEMPOBJ : LBR_COMPRESS;
    default: return LBR_RCS;
  }
}
