// Serialised forms of an Error, its detach (Snap) and its debug dump.
//
// Dictionary form (one variable each; i counts ids from 0):
//   code<i>   the id's full code in decimal
//   fmt<i>    the id's template
//   <name>    every argument under its own name
// Reading takes code0/fmt0, code1/fmt1, ... until either is missing.
//
// Text form (decimal integers, each ended by a NUL; see pack.h):
//   severity                      an empty error stops here
//   generic, id count
//   per id: code (argument-count bits 27-24 cleared), offset of its text
//   text block: decimal length, NUL, bytes.  Each id's template expanded
//   with its arguments, every "%" doubled, each text ended by a NUL.
//
// Little-endian form (LE32 integers and LE strings; see pack.h):
//   severity                      an empty error stops here
//   generic, id count
//   per id: code, template as an LE string followed by one NUL byte
//   then (name, value) LE string pairs until the end of the data
//
// Reading any form rebuilds severity and generic from the codes, never
// from the header; damaged or truncated input gives what could be read
// (zeros and empty strings past the end), never a crash.
#include <cstdio>
#include <cstring>

#include "support/debug.h"
#include "support/error_private.h"
#include "support/pack.h"
#include "support/secrets.h"

namespace {

constexpr int kArgCountBits = 0x0F000000;

// Every argument of p's walk dictionary, leaving out a foreign message's
// own code<i>/fmt<i> variables.
template <typename F>
void ForEachArg(ErrorPrivate* p, F f) {
  StrRef n, v;
  bool foreign = p->walk != p;
  for (int i = 0; p->walk->VGetVarX(i, n, v); i++)
    if (!foreign || !ErrorPrivate::IsIdVar(n)) f(n, v);
}

}  // namespace

// Dictionary form.

void Error::Marshall0(StrDict* out) const {
  if (!severity_ || !ep_) return;
  ErrorPrivate* p = ep_;
  for (int i = 0; i < p->idCount; i++) {
    StrBuf code;
    code.AppendInt(p->ids[i].code);
    out->SetVar("code", i, code);
    out->SetVar("fmt", i, StrRef(p->ids[i].fmt));
  }
  ForEachArg(p, [&](const StrPtr& n, const StrPtr& v) { out->SetVar(n, v); });
}

void Error::UnMarshall0(StrDict* in) {
  Clear();
  ErrorPrivate* p = Begin();
  for (int i = 0;; i++) {
    const StrPtr* code = in->GetVar("code", i);
    const StrPtr* fmt = in->GetVar("fmt", i);
    if (!code || !fmt) break;
    AddId(ErrorId{code->Atoi(), p->KeepText(*fmt)});
  }
  p->cursor = nullptr;
  if (severity_) p->walk = in;
}

// Text form.

void Error::Marshall1(StrBuf* out) const {
  PackInt(out, severity_);
  if (!severity_) return;
  ErrorPrivate* p = ep_;
  int n = p ? p->idCount : 0;
  PackInt(out, generic_);
  PackInt(out, n);
  StrBuf block, text;
  for (int i = 0; i < n; i++) {
    PackInt(out, p->ids[i].code & ~kArgCountBits);
    PackInt(out, block.Length());
    text.Clear();
    const StrPtr* local = p->walk->GetVar("lfmt", i);
    ExpandTemplate(&text, local ? *local : StrRef(p->ids[i].fmt), p->walk);
    for (int k = 0; k < text.Length(); k++) {
      if (text[k] == '%') block.Append('%');
      block.Append(text[k]);
    }
    block.Append("", 1);
  }
  PackString(out, block);
}

bool Error::UnMarshall1(const StrPtr& in) {
  Clear();
  ErrorPrivate* p = Begin();
  Unpacker u(in);
  long long severity = u.Int();
  if (severity <= 0 || severity > E_FATAL) return false;
  u.Int();  // generic: rebuilt from the codes
  long long n = u.Int();
  // Each id takes at least four bytes, which bounds a damaged count.
  bool ok = !u.Overrun() && n > 0 && n <= u.Remaining() / 4;
  if (n < 0) n = 0;
  if (n > u.Remaining() / 4) n = u.Remaining() / 4;
  int codes[ErrorPrivate::kMaxIds], offsets[ErrorPrivate::kMaxIds];
  int kept = 0;
  for (long long i = 0; i < n; i++) {
    int code = (int)u.Int();
    int off = (int)u.Int();
    // Beyond the id limit the last slot is overwritten, as when adding.
    int slot = kept < ErrorPrivate::kMaxIds ? kept++ : ErrorPrivate::kMaxIds - 1;
    codes[slot] = code;
    offsets[slot] = off;
  }
  StrRef block = u.String();
  ok = ok && !u.Overrun() && u.AtEnd();
  for (int i = 0; i < kept; i++) {
    StrRef text;
    int off = offsets[i];
    if (off >= 0 && off < block.Length()) {
      const char* s = block.Text() + off;
      const char* nul = (const char*)std::memchr(s, 0, block.Length() - off);
      text.Set(s, nul ? (int)(nul - s) : block.Length() - off);
    } else {
      ok = false;
    }
    AddId(ErrorId{codes[i], p->KeepText(text)});
  }
  p->cursor = nullptr;
  return ok;
}

// Little-endian form.

void Error::Marshall2(StrBuf* out) const {
  PackLE32(out, (uint32_t)severity_);
  if (!severity_) return;
  ErrorPrivate* p = ep_;
  int n = p ? p->idCount : 0;
  PackLE32(out, (uint32_t)generic_);
  PackLE32(out, (uint32_t)n);
  for (int i = 0; i < n; i++) {
    PackLE32(out, (uint32_t)p->ids[i].code);
    PackLEString(out, StrRef(p->ids[i].fmt));
    out->Append("", 1);
  }
  if (p) ForEachArg(p, [&](const StrPtr& k, const StrPtr& v) {
    PackLEString(out, k);
    PackLEString(out, v);
  });
}

void Error::UnMarshall2(const StrPtr& in) {
  Clear();
  ErrorPrivate* p = Begin();
  Unpacker u(in);
  if (!u.LE32()) return;
  u.LE32();  // generic: rebuilt from the codes
  uint32_t n = u.LE32();
  for (uint32_t i = 0; i < n && !u.Overrun(); i++) {
    int code = (int)u.LE32();
    StrRef fmt = u.LEString();
    u.Bytes(1);  // the NUL after the template
    if (u.Overrun()) break;
    AddId(ErrorId{code, p->KeepText(fmt)});
  }
  while (!u.AtEnd()) {
    StrRef name = u.LEString();
    StrRef value = u.LEString();
    if (u.Overrun()) break;
    p->AddArg(name, value);
  }
  p->cursor = nullptr;
}

// Detach.

void Error::Snap() {
  if (!severity_ || !ep_) return;
  ErrorPrivate* p = ep_;
  for (int i = 0; i < p->idCount; i++)
    if (!p->OwnsText(p->ids[i].fmt)) p->ids[i].fmt = p->KeepText(StrRef(p->ids[i].fmt));
  if (p->walk != p) {
    p->VClear();
    p->CopyArgsFrom(*p);
    p->walk = p;
  }
}

// Debug dump.

void Error::DebugText(const char* tag, StrBuf* out) const {
  char line[256];
  std::snprintf(line, sizeof line, "Error %s %p\n", tag ? tag : "", (const void*)this);
  out->Append(line);
  std::snprintf(line, sizeof line, "\tSeverity %d (%s)\n", severity_, SeverityText());
  out->Append(line);
  std::snprintf(line, sizeof line, "\tGeneric %d\n", generic_);
  out->Append(line);
  int n = IdCount();
  std::snprintf(line, sizeof line, "\tCount %d\n", n);
  out->Append(line);
  if (!n) return;
  ErrorPrivate* p = ep_;
  for (int i = 0; i < n; i++) {
    const ErrorId& id = p->ids[i];
    std::snprintf(line, sizeof line, "\t\t%d: %d (sub %d sys %d gen %d args %d sev %d code %d)\n",
                  i, id.code, id.SubCode(), id.Subsystem(), id.Generic(), id.ArgCount(),
                  id.Severity(), id.UniqueCode());
    out->Append(line);
    out->Append("\t\t\t").Append(id.fmt).Append("\n");
  }
  StrRef k, v;
  for (int i = 0; p->walk->VGetVarX(i, k, v); i++)
    out->Append("\t\t")
        .Append(k)
        .Append(" = ")
        .Append(SecretVarName(k) ? StrRef(kSecretMask) : v)
        .Append("\n");
}

void Error::DebugPrint(const char* tag) const {
  StrBuf b;
  DebugText(tag, &b);
  DebugTrace("%s", b.Text());
}
