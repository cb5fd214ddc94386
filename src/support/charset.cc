#include "support/charset.h"

#include <cstring>

namespace {

struct NamedSet {
  const char* name;
  int number;
};
const NamedSet kSets[] = {
    {"none", CS_NONE},   {"utf8", CS_UTF8},         {"iso8859-1", CS_ISO8859_1},
    {"utf16", CS_UTF16}, {"shiftjis", CS_SHIFTJIS}, {"eucjp", CS_EUCJP},
};

// UTF-8 byte classes (well-formed sequences of RFC 3629).
//   0x80  continuation byte; bits 0x30 its group: 1 = 0x80..0x8F,
//         2 = 0x90..0x9F, 3 = 0xA0..0xBF
//   0x40  valid first byte; bits 0x07 its number of continuation bytes,
//         bits 0x38 the check on the second byte (kCheckGroups)
//   0     never valid
constexpr unsigned char kFirst = 0x40, kCont = 0x80;

constexpr unsigned char ClassOf(int b) {
  if (b < 0x80) return kFirst;
  if (b < 0x90) return kCont | 0x10;
  if (b < 0xA0) return kCont | 0x20;
  if (b < 0xC0) return kCont | 0x30;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return kFirst | 1;
  if (b == 0xE0) return kFirst | 2 | (1 << 3);
  if (b == 0xED) return kFirst | 2 | (2 << 3);
  if (b < 0xF0) return kFirst | 2;
  if (b == 0xF0) return kFirst | 3 | (3 << 3);
  if (b < 0xF4) return kFirst | 3;
  if (b == 0xF4) return kFirst | 3 | (4 << 3);
  return 0;
}

struct ClassTable {
  unsigned char c[256];
  constexpr ClassTable() : c() {
    for (int i = 0; i < 256; i++) c[i] = ClassOf(i);
  }
};
constexpr ClassTable kClass;

// For each second-byte check, the continuation groups it allows (bit g).
//   1 (after 0xE0): 0xA0..0xBF      2 (after 0xED): 0x80..0x9F
//   3 (after 0xF0): 0x90..0xBF      4 (after 0xF4): 0x80..0x8F
constexpr unsigned char kCheckGroups[8] = {
    0x0e, 1 << 3, (1 << 1) | (1 << 2), (1 << 2) | (1 << 3), 1 << 1, 0, 0, 0};

}  // namespace

int CharSetLookup(const char* name) {
  for (const NamedSet& s : kSets)
    if (std::strcmp(s.name, name) == 0) return s.number;
  return -1;
}

const char* CharSetName(int charSet) {
  for (const NamedSet& s : kSets)
    if (s.number == charSet) return s.name;
  return "";
}

// Steppers.

const char* CharStep::Next() {
  if (*p_) ++p_;
  return p_;
}

int CharStep::CountChars(const char* limit) {
  int n = 0;
  while (p_ < limit) {
    const char* before = p_;
    Next();
    n++;
    if (p_ == before) break;  // at the terminating NUL
  }
  return n;
}

namespace {
// Moves over up to n bytes of one character, stopping at a NUL.
const char* Skip(const char* p, int n) {
  for (int i = 0; i < n && *p; i++) p++;
  return p;
}
}  // namespace

const char* CharStepUTF8::Next() {
  unsigned char b = (unsigned char)*p_;
  int n = 1;
  if (b >= 0xC0 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) n = 3;
  else if (b >= 0xF0 && b <= 0xF7) n = 4;
  else if (b >= 0xF8 && b <= 0xFB) n = 5;
  else if (b >= 0xFC && b <= 0xFD) n = 6;
  p_ = Skip(p_, n);
  return p_;
}

const char* CharStepShiftJis::Next() {
  unsigned char b = (unsigned char)*p_;
  int n = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) ? 2 : 1;
  p_ = Skip(p_, n);
  return p_;
}

const char* CharStepEUCJP::Next() {
  unsigned char b = (unsigned char)*p_;
  int n = 1;
  if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) n = 2;
  else if (b == 0x8F) n = 3;
  p_ = Skip(p_, n);
  return p_;
}

CharStep* CreateCharStep(const char* p, int charSet) {
  switch (charSet) {
    case CS_UTF8: return new CharStepUTF8(p);
    case CS_SHIFTJIS: return new CharStepShiftJis(p);
    case CS_EUCJP: return new CharStepEUCJP(p);
    default: return new CharStep(p);
  }
}

// Validation.

int CharSetUTF8Valid::Valid(const char* buf, int len, const char** lastCharStart) {
  const unsigned char* p = (const unsigned char*)buf;
  const unsigned char* end = p + (len > 0 ? len : 0);
  const unsigned char* start = p;  // first byte of the current character
  for (; p < end; p++) {
    unsigned char c = kClass.c[*p];
    if (!follow_) {
      if (!(c & kFirst)) {
        if (lastCharStart) *lastCharStart = (const char*)p;
        return INVALID;
      }
      start = p;
      follow_ = c & 0x07;
      check_ = (c >> 3) & 0x07;
      continue;
    }
    if (!(c & kCont) || !(kCheckGroups[check_] & (1 << ((c >> 4) & 3)))) {
      if (lastCharStart) *lastCharStart = (const char*)start;
      Reset();
      return INVALID;
    }
    check_ = 0;
    follow_--;
  }
  if (follow_) {
    if (lastCharStart) *lastCharStart = (const char*)start;
    return PARTIAL;
  }
  if (lastCharStart) *lastCharStart = (const char*)end;
  return VALID;
}

bool CharSetUTF8Valid::IsValid(const StrPtr& text) {
  CharSetUTF8Valid v;
  return v.Valid(text.Text(), text.Length()) == VALID;
}
