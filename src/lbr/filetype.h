// File types: the 32-bit bit set every depot file revision carries, saying
// what the file is, how the client treats it and how the server stores it.
//
//   mask       field
//   0x0000000f storage: 0 RCS deltas (+D), 1 full copy per revision (+F),
//              2 small-file table (+T), 3 compressed copy per revision (+C);
//              5 only in a partial type: "no storage letter given"
//   0x00000030 keywords: 0x20 all (+k), 0x10 only Id and Header (+ko)
//   0x00000040 exclusive open (+l)
//   0x00000080 single head revision (+S)
//   0x000d0000 base kind: 0 text, 0x10000 binary, 0x40000 symlink,
//              0x50000 resource, 0x80000 unicode, 0xd0000 apple
//   0x00020000 executable (+x)
//   0x00100000 always writable (+w)
//   0x00200000 always set modification time (+m)
//   0x00400000 a flag carried to the client (no letter)
//   0x01000000 partial type (written "+mods")
//
// Text forms: a base name from the name table, then optionally "+" and
// modifier letters ("binary+F", "ktext", "+x").  FileTypeParse and
// FileTypeFormat are inverse on every value the name and letter tables
// can express.
#pragma once

#include <cstdint>

#include "support/error.h"
#include "support/strbuf.h"

using FileType = uint32_t;

enum : uint32_t {
  FT_STORAGE_MASK = 0xf,
  FT_STORE_RCS = 0x0,
  FT_STORE_FULL = 0x1,
  FT_STORE_TINY = 0x2,
  FT_STORE_COMPRESS = 0x3,
  FT_STORE_NONE = 0x5,  // partial types only
  FT_KEYWORD_MASK = 0x30,
  FT_KEYWORD_ALL = 0x20,
  FT_KEYWORD_ID = 0x10,
  FT_EXCLUSIVE = 0x40,
  FT_SINGLE_HEAD = 0x80,
  FT_KIND_MASK = 0xd0000,
  FT_KIND_TEXT = 0x0,
  FT_KIND_BINARY = 0x10000,
  FT_KIND_SYMLINK = 0x40000,
  FT_KIND_RESOURCE = 0x50000,
  FT_KIND_UNICODE = 0x80000,
  FT_KIND_APPLE = 0xd0000,
  FT_EXEC = 0x20000,
  FT_WRITABLE = 0x100000,
  FT_MODTIME = 0x200000,
  FT_CLIENT_FLAG = 0x400000,
  FT_PARTIAL = 0x1000000,
  FT_ABSENT = 0xffff,  // "no type" in FileTypeCombine
};

// Parses a type string.  Returns false and adds the message on failure
// (unknown base name, unknown letter, two storage letters, a disallowed
// combination, or -- when fullRequired -- a partial type).
bool FileTypeParse(const StrPtr& text, FileType* type, bool fullRequired, Error* e);

// Formats a type: the exact table name when there is one (unless longForm),
// else the nearest base name, "+" and the letters that differ from it.
// A type with no matching base kind formats as "unset".
void FileTypeFormat(FileType type, StrBuf* out, bool longForm = false);

// Applies a partial type (newType) to a default type; FT_ABSENT stands for
// a missing type on either side.  Disallowed combinations are silently
// reduced.
FileType FileTypeCombine(FileType newType, FileType defaultType);

// The three-character type code sent to a client with file content.
// lineEnd: the client's line-end option (0 local, 1 unix, 2 mac, 3 win,
// 4 share); altKinds: the caller's flag that maps binary and apple to the
// client's alternative kinds.
void FileTypeClientCode(FileType type, int lineEnd, bool altKinds, StrBuf* out);

// The archive kind (0..7) a new revision of this type is written with.
int FileTypeLbrKind(FileType type);
