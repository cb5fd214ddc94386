/*
 * Byte-level helpers that read a view and either append their result to a caller's StrBuf or edit
 * a StrBuf in place; only ASCII letters are case-mapped, and only upper-case hexadecimal digits
 * are read or written.
 */
#include "support/strops.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsWildcard(char c) { return c == '@' || c == '#' || c == '%' || c == '*'; }

}  // namespace

int StrOps::SplitWords(const StrPtr& text, StrRef* words, int max) {
  const char* p = text.Text();
  const char* end = p + text.Length();
  int n = 0;
  while (n < max) {
    while (p < end && IsWhite(*p)) p++;
    if (p == end) break;
    const char* w = p;
    while (p < end && !IsWhite(*p)) p++;
    words[n++].Set(w, (int)(p - w));
  }
  return n;
}

void StrOps::Lower(StrBuf* s) {
  char* p = s->Value();
  for (int i = 0; i < s->Length(); i++)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] += 'a' - 'A';
}

void StrOps::Caps(StrBuf* s) {
  char* p = s->Value();
  if (s->Length() && p[0] >= 'a' && p[0] <= 'z') p[0] -= 'a' - 'A';
}

void StrOps::Indent(StrBuf* out, const StrPtr& text) {
  const char* p = text.Text();
  const char* end = p + text.Length();
  while (p < end) {
    const char* nl = (const char*)std::memchr(p, '\n', end - p);
    const char* stop = nl ? nl : end;
    out->Append("\t").Append(p, (int)(stop - p)).Append("\n");
    // Resuming past the newline means a trailing newline adds no empty line: "a\n" gives "\ta\n",
    // while "a\n\nb" gives three tabbed lines.
    p = nl ? nl + 1 : end;
  }
}

void StrOps::ReplaceAll(StrBuf* out, const StrPtr& text, const StrPtr& find,
                        const StrPtr& replacement) {
  std::string_view t = text.View(), f = find.View();
  if (f.empty()) {
    out->Append(text);
    return;
  }
  size_t at = 0;
  // Scanning resumes after each match, so matches never overlap: finding "aa" in "aaa" replaces
  // once and copies the last "a".
  for (size_t hit; (hit = t.find(f, at)) != std::string_view::npos; at = hit + f.size()) {
    out->Append(t.data() + at, (int)(hit - at));
    out->Append(replacement);
  }
  out->Append(t.data() + at, (int)(t.size() - at));
}

void StrOps::ToHex(const void* bytes, int n, StrBuf* out) {
  const unsigned char* b = (const unsigned char*)bytes;
  // Extend reserves all 2n digits at once without a NUL, so Terminate is needed after they are
  // written.
  char* p = out->Extend(2 * n);
  for (int i = 0; i < n; i++) {
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 15];
  }
  out->Terminate();
}

bool StrOps::FromHex(const StrPtr& hex, StrBuf* out) {
  // An odd final digit is never read by the loop; the length check after it turns that case into
  // false.
  for (int i = 0; i + 1 < hex.Length(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->Append((char)(hi << 4 | lo));
  }
  return hex.Length() % 2 == 0;
}

void StrOps::WildcardEscape(const StrPtr& text, StrBuf* out) {
  for (int i = 0; i < text.Length(); i++) {
    unsigned char c = (unsigned char)text[i];
    // Escaping "%" itself as "%25" keeps a literal "%40" in text from turning into "@" on
    // unescape.
    if (IsWildcard((char)c)) {
      char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out->Append(esc, 3);
    } else {
      out->Append((char)c);
    }
  }
}

void StrOps::WildcardUnescape(const StrPtr& text, StrBuf* out) {
  const char* p = text.Text();
  const char* end = p + text.Length();
  while (p < end) {
    if (*p == '%' && end - p >= 3) {
      int hi = HexValue(p[1]), lo = HexValue(p[2]);
      // Only a decoded wildcard is turned back; "%41" or a lower-case "%2a" is copied as it
      // stands.
      if (hi >= 0 && lo >= 0 && IsWildcard((char)(hi << 4 | lo))) {
        out->Append((char)(hi << 4 | lo));
        p += 3;
        continue;
      }
    }
    out->Append(*p++);
  }
}

StrBuf StrOps::SecondsText(long long m) {
  char buf[32];
  if (m < 0) m = 0;
  // Digits after the point are truncated, not rounded: 1999 gives "1.99", 99999 gives "99.9".
  if (m < 1000)
    std::snprintf(buf, sizeof buf, ".%03lld", m);
  else if (m < 10000)
    std::snprintf(buf, sizeof buf, "%lld.%02lld", m / 1000, (m % 1000) / 10);
  else if (m < 100000)
    std::snprintf(buf, sizeof buf, "%lld.%lld", m / 1000, (m % 1000) / 100);
  else
    std::snprintf(buf, sizeof buf, "%lld", m / 1000);
  return StrBuf(buf);
}
