#include "support/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/error_private.h"
#include "support/msgsupport.h"

// ErrorPrivate

ErrorPrivate::~ErrorPrivate() {
  for (int i = 0; i < kept.Count(); i++) delete (StrBuf*)kept.Get(i);
}

void ErrorPrivate::Reset() {
  idCount = 0;
  argCount = 0;
  argBuf.Clear();
  cursor = nullptr;
  walk = this;
  for (int i = 0; i < kept.Count(); i++) delete (StrBuf*)kept.Get(i);
  kept.Clear();
}

const char* ErrorPrivate::KeepText(const StrPtr& text) {
  StrBuf* b = new StrBuf(text);
  if (!b->Size()) b->Reserve(0);
  kept.Put(b);
  return b->Text();
}

void ErrorPrivate::CopyFrom(const ErrorPrivate& o) {
  Reset();
  for (int i = 0; i < o.idCount; i++) {
    ids[i].code = o.ids[i].code;
    // Templates we own must be copied; static ones are shared.
    bool owned = false;
    for (int k = 0; k < o.kept.Count(); k++)
      if (((StrBuf*)o.kept.Get(k))->Text() == o.ids[i].fmt) owned = true;
    ids[i].fmt = owned ? KeepText(StrRef(o.ids[i].fmt)) : o.ids[i].fmt;
  }
  idCount = o.idCount;
  // Arguments come from the walk dictionary so unmarshalled errors survive.
  StrRef n, v;
  ErrorPrivate& src = const_cast<ErrorPrivate&>(o);
  if (src.walk == &src) {
    for (int i = 0; src.VGetVarX(i, n, v); i++) AddArg(n, v);
  } else {
    for (int i = 0; src.walk->VGetVarX(i, n, v); i++) AddArg(n, v);
  }
  cursor = nullptr;
}

void ErrorPrivate::AddArg(const StrPtr& name, const StrPtr& value) {
  int slot = argCount < kMaxArgs ? argCount++ : kMaxArgs - 1;
  Arg& a = args[slot];
  a.nameOff = argBuf.Length();
  a.nameLen = name.Length();
  argBuf.Append(name.Text(), name.Length());
  argBuf.Append("", 1);
  a.valueOff = argBuf.Length();
  a.valueLen = value.Length();
  argBuf.Append(value.Text(), value.Length());
  argBuf.Append("", 1);
}

void ErrorPrivate::BindNext(const StrPtr& value) {
  if (!cursor) return;
  for (;;) {
    const char* p = std::strchr(cursor, '%');
    if (!p) {
      cursor = nullptr;
      return;
    }
    if (p[1] == '%') {
      cursor = p + 2;
      continue;
    }
    const char* q = std::strchr(p + 1, '%');
    if (!q) {
      cursor = nullptr;
      return;
    }
    cursor = q + 1;
    AddArg(StrRef(p + 1, (int)(q - p - 1)), value);
    return;
  }
}

const StrPtr* ErrorPrivate::VGetVar(const StrPtr& name) {
  for (int i = 0; i < argCount; i++) {
    const Arg& a = args[i];
    if (a.nameLen == name.Length() &&
        std::memcmp(argBuf.Text() + a.nameOff, name.Text(), a.nameLen) == 0) {
      lookup_[i].Set(argBuf.Text() + a.valueOff, a.valueLen);
      return &lookup_[i];
    }
  }
  return nullptr;
}

void ErrorPrivate::VRemoveVar(const StrPtr& name) {
  for (int i = 0; i < argCount; i++) {
    const Arg& a = args[i];
    if (a.nameLen == name.Length() &&
        std::memcmp(argBuf.Text() + a.nameOff, name.Text(), a.nameLen) == 0) {
      args[i] = args[--argCount];
      return;
    }
  }
}

bool ErrorPrivate::VGetVarX(int index, StrRef& name, StrRef& value) {
  if (index < 0 || index >= argCount) return false;
  const Arg& a = args[index];
  name.Set(argBuf.Text() + a.nameOff, a.nameLen);
  value.Set(argBuf.Text() + a.valueOff, a.valueLen);
  return true;
}

// Error

Error::Error(const Error& o) : severity_(o.severity_), generic_(o.generic_) {
  if (o.ep_ && o.severity_) {
    ep_ = new ErrorPrivate;
    ep_->CopyFrom(*o.ep_);
  }
}

Error& Error::operator=(const Error& o) {
  if (this == &o) return *this;
  severity_ = o.severity_;
  generic_ = o.generic_;
  if (o.ep_ && o.severity_) {
    if (!ep_) ep_ = new ErrorPrivate;
    ep_->CopyFrom(*o.ep_);
  }
  return *this;
}

Error::~Error() { delete ep_; }

ErrorPrivate* Error::Private() {
  if (!ep_) ep_ = new ErrorPrivate;
  return ep_;
}

Error& Error::Set(const ErrorId& id) {
  ErrorPrivate* p = Private();
  if (severity_ == E_EMPTY) p->Reset();
  int slot = p->idCount < ErrorPrivate::kMaxIds ? p->idCount++ : ErrorPrivate::kMaxIds - 1;
  p->ids[slot] = id;
  int sev = id.Severity();
  if (sev >= severity_) {
    severity_ = sev;
    generic_ = id.Generic();
  }
  p->cursor = id.fmt;
  return *this;
}

Error& Error::Set(int severity, const char* fmt) {
  ErrorPrivate* p = Private();
  if (severity_ == E_EMPTY) p->Reset();
  ErrorId id{ErrorCode(severity, 0, EV_NONE, 0, 0), p->KeepText(StrRef(fmt))};
  return Set(id);
}

Error& Error::Sys(const char* op, const StrPtr& arg) { return Sys(op, arg, errno); }

Error& Error::Sys(const char* op, const StrPtr& arg, int errnum) {
  const char* msg = std::strerror(errnum);
  return Set(MsgSupport::OsError) << op << arg << msg;
}

Error& Error::operator<<(const StrPtr& value) {
  if (ep_) ep_->BindNext(value);
  return *this;
}

Error& Error::operator<<(const char* value) { return *this << StrRef(value); }

Error& Error::operator<<(long long value) {
  StrBuf b;
  b.AppendInt(value);
  return *this << (const StrPtr&)b;
}

Error& Error::Merge(const Error& other) {
  if (!other.severity_ || !other.ep_) return *this;
  ErrorPrivate* o = other.ep_;
  for (int i = 0; i < o->idCount; i++) {
    ErrorId id = o->ids[i];
    bool owned = false;
    for (int k = 0; k < o->kept.Count(); k++)
      if (((StrBuf*)o->kept.Get(k))->Text() == id.fmt) owned = true;
    if (owned) {
      ErrorPrivate* p = Private();
      if (severity_ == E_EMPTY) p->Reset();
      id.fmt = p->KeepText(StrRef(id.fmt));
    }
    Set(id);
  }
  StrRef n, v;
  for (int i = 0; o->walk->VGetVarX(i, n, v); i++) ep_->AddArg(n, v);
  ep_->cursor = nullptr;
  return *this;
}

const char* Error::SeverityText() const {
  static const char* const names[] = {"empty", "info", "warning", "failed", "fatal"};
  return (severity_ >= 0 && severity_ <= 4) ? names[severity_] : "unknown";
}

int Error::IdCount() const { return (severity_ && ep_) ? ep_->idCount : 0; }

ErrorId Error::GetId(int i) const {
  if (!ep_ || i < 0 || i >= IdCount()) return ErrorId{0, ""};
  return ep_->ids[i];
}

bool Error::CheckId(const ErrorId& id) const {
  for (int i = 0; i < IdCount(); i++)
    if (ep_->ids[i].UniqueCode() == id.UniqueCode() &&
        ep_->ids[i].Subsystem() == id.Subsystem())
      return true;
  return false;
}

StrDict* Error::GetDict() {
  ErrorPrivate* p = Private();
  return p->walk;
}

void Error::Fmt(StrBuf* buf, int opts) const {
  if (severity_ != E_INFO) buf->Clear();
  if (!severity_ || !ep_) return;
  ErrorPrivate* p = ep_;
  for (int i = p->idCount - 1; i >= 0; i--) {
    if (opts & EF_INDENT) buf->Append("\t");
    const StrPtr* local = nullptr;
    if (!(opts & EF_NOXLATE)) local = p->walk->GetVar("lfmt", i);
    if (local)
      ExpandTemplate(buf, *local, p->walk);
    else
      ExpandTemplate(buf, StrRef(p->ids[i].fmt), p->walk);
    if (i > 0 || (opts & EF_NEWLINE)) buf->Append("\n");
  }
}

// The template language.

void ExpandPlain(StrBuf* out, const StrPtr& fmt, StrDict* dict) {
  const char* p = fmt.Text();
  const char* end = p + fmt.Length();
  while (p < end) {
    const char* pct = (const char*)std::memchr(p, '%', end - p);
    if (!pct) {
      out->Append(p, (int)(end - p));
      return;
    }
    out->Append(p, (int)(pct - p));
    if (pct + 1 < end && pct[1] == '%') {
      out->Append("%");
      p = pct + 2;
      continue;
    }
    const char* close = (const char*)std::memchr(pct + 1, '%', end - pct - 1);
    if (!close) {
      out->Append(pct, (int)(end - pct));
      return;
    }
    const StrPtr* v = dict ? dict->GetVar(StrRef(pct + 1, (int)(close - pct - 1))) : nullptr;
    if (v) out->Append(*v);
    p = close + 1;
  }
}

void ExpandTemplate(StrBuf* out, const StrPtr& fmt, StrDict* dict) {
  const char* p = fmt.Text();
  const char* end = p + fmt.Length();
  auto find = [&](const char* from, char c) -> const char* {
    return from < end ? (const char*)std::memchr(from, c, end - from) : nullptr;
  };
  while (p < end) {
    const char* pct = find(p, '%');
    const char* brk = find(p, '[');
    if (!pct) {
      out->Append(p, (int)(end - p));
      return;
    }
    // A "[" before the next placeholder opens a segment.
    if (brk && brk < pct) {
      // Segment: "[" before, placeholder, after, optional "|" other, "]".
      const char* q = pct;
      // Skip "%%" pairs inside the segment's leading text.
      while (q && q + 1 < end && q[1] == '%') q = find(q + 2, '%');
      const char* close = q ? find(q + 1, '%') : nullptr;
      const char* rb = close ? find(close + 1, ']') : nullptr;
      if (!q || !close || !rb) {
        out->Append(p, (int)(end - p));
        return;
      }
      out->Append(p, (int)(brk - p));
      const char* bar = find(close + 1, '|');
      if (bar && bar > rb) bar = nullptr;
      const StrPtr* v = dict ? dict->GetVar(StrRef(q + 1, (int)(close - q - 1))) : nullptr;
      if (v && v->Length()) {
        StrBuf before;
        // The leading text may hold "%%" pairs: each gives one "%".
        ExpandPlain(&before, StrRef(brk + 1, (int)(q - brk - 1)), nullptr);
        out->Append(before);
        out->Append(*v);
        out->Append(close + 1, (int)((bar ? bar : rb) - close - 1));
      } else if (bar) {
        out->Append(bar + 1, (int)(rb - bar - 1));
      }
      p = rb + 1;
      continue;
    }
    out->Append(p, (int)(pct - p));
    if (pct + 1 < end && pct[1] == '%') {
      out->Append("%");
      p = pct + 2;
      continue;
    }
    const char* close = find(pct + 1, '%');
    if (!close) {
      out->Append(pct, (int)(end - pct));
      return;
    }
    const StrPtr* v = dict ? dict->GetVar(StrRef(pct + 1, (int)(close - pct - 1))) : nullptr;
    if (v) out->Append(*v);
    p = close + 1;
  }
}
