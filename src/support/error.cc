/*
 * Stores an error as a list of message ids plus named arguments, and expands templates with
 * "%name%" placeholders and "[...]" optional segments. Set starts a fresh error only when the
 * error is empty. AddId then appends an id, raises the severity and points a cursor at that id's
 * template. Each << binds the next placeholder in that template to a value. Fmt prints ids from
 * last added to first, preferring a translated "lfmt" template from the walk dictionary.
 */
#include "support/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/error_private.h"
#include "support/msgsupport.h"

// ErrorPrivate

ErrorPrivate::~ErrorPrivate() {
  // kept holds the heap StrBuf copies of templates this error owns; each one is freed here and in
  // Reset.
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

// The returned text stays valid until the next Reset or destruction, because kept owns the copy.
const char* ErrorPrivate::KeepText(const StrPtr& text) {
  StrBuf* b = new StrBuf(text);
  if (!b->Size()) b->Reserve(0);
  kept.Put(b);
  return b->Text();
}

bool ErrorPrivate::OwnsText(const char* fmt) const {
  for (int k = 0; k < kept.Count(); k++)
    if (((StrBuf*)kept.Get(k))->Text() == fmt) return true;
  return false;
}

// True for "code" or "fmt" followed by one or more digits only, such as "code0" or "fmt12"; "code"
// alone or "fmtx" is false.
bool ErrorPrivate::IsIdVar(const StrPtr& name) {
  int skip = 0;
  if (name.View().starts_with("code"))
    skip = 4;
  else if (name.View().starts_with("fmt"))
    skip = 3;
  if (!skip || name.Length() == skip) return false;
  for (int i = skip; i < name.Length(); i++)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

void ErrorPrivate::CopyFrom(const ErrorPrivate& o) {
  Reset();
  for (int i = 0; i < o.idCount; i++) {
    ids[i].code = o.ids[i].code;
    // Templates we own must be copied; static ones are shared.
    ids[i].fmt = o.OwnsText(o.ids[i].fmt) ? KeepText(StrRef(o.ids[i].fmt)) : o.ids[i].fmt;
  }
  idCount = o.idCount;
  CopyArgsFrom(o);
  cursor = nullptr;
}

void ErrorPrivate::CopyArgsFrom(const ErrorPrivate& o) {
  // Arguments come from the walk dictionary so unmarshalled errors survive
  // the message they were read from.  That message's code<i> and fmt<i>
  // variables are already held as ids.
  StrRef n, v;
  StrDict* from = o.walk;
  // Ids are filtered from the arguments only when walk points to a dictionary other than o itself.
  bool foreign = from != &o;
  for (int i = 0; from->VGetVarX(i, n, v); i++)
    if (!foreign || !IsIdVar(n)) AddArg(n, v);
}

void ErrorPrivate::AddArg(const StrPtr& name, const StrPtr& value) {
  // Past kMaxArgs, each new argument overwrites the last slot. Name and value are stored by
  // offset, each followed by a NUL, so the entries stay correct when argBuf grows.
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

// Scans from cursor to the next "%name%", skipping "%%" pairs, stores value under that name and
// moves cursor past it. For "open %file%: %err%", the first << binds file and the second binds
// err. Once no placeholder remains, cursor becomes null and later values are dropped.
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

// Linear search by exact name; the match is placed in lookup_[i] and refers into argBuf.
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
      // The last argument moves into the freed slot, so argument order is not kept. The removed
      // argument's bytes stay in argBuf.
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
  // The private part is copied only when the source holds an error; copying an empty error
  // allocates nothing.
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

// An empty error drops any leftover ids and arguments. An error that already has a severity keeps
// them, so a second Set stacks another id.
ErrorPrivate* Error::Begin() {
  ErrorPrivate* p = Private();
  if (severity_ == E_EMPTY) p->Reset();
  return p;
}

// Relies on ep_ already existing, as Begin ensures. Past kMaxIds, the last slot is overwritten.
// Because of >=, a later id of equal severity also takes over generic_.
Error& Error::AddId(const ErrorId& id) {
  ErrorPrivate* p = ep_;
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

Error& Error::Set(const ErrorId& id) {
  Begin();
  return AddId(id);
}

// Makes an ad hoc id whose code carries only the severity.
Error& Error::Set(int severity, const char* fmt) {
  ErrorPrivate* p = Begin();
  // The copy is made after the reset, which would otherwise free it.
  ErrorId id{ErrorCode(severity, 0, EV_NONE, 0, 0), p->KeepText(StrRef(fmt))};
  return AddId(id);
}

Error& Error::Sys(const char* op, const StrPtr& arg) { return Sys(op, arg, errno); }

// op, arg and the strerror text fill OsError's placeholders in that order.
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

// Appends the other error's ids, copying owned templates so they outlive other, then its
// arguments. cursor is cleared so later << values bind nowhere. Self-merges and empty errors are
// ignored.
Error& Error::Merge(const Error& other) {
  if (!other.severity_ || !other.ep_ || &other == this) return *this;
  ErrorPrivate* o = other.ep_;
  ErrorPrivate* p = Begin();
  for (int i = 0; i < o->idCount; i++) {
    ErrorId id = o->ids[i];
    if (o->OwnsText(id.fmt)) id.fmt = p->KeepText(StrRef(id.fmt));
    AddId(id);
  }
  p->CopyArgsFrom(*o);
  p->cursor = nullptr;
  return *this;
}

const char* Error::SeverityText() const {
  static const char* const names[] = {"empty", "info", "warning", "failed", "fatal"};
  // Severities 0 to 4 map to these names; anything else prints "unknown".
  return (severity_ >= 0 && severity_ <= 4) ? names[severity_] : "unknown";
}

// An error with no severity reports no ids, even if ep_ still holds some from before.
int Error::IdCount() const { return (severity_ && ep_) ? ep_->idCount : 0; }

ErrorId Error::GetId(int i) const {
  if (!ep_ || i < 0 || i >= IdCount()) return ErrorId{0, ""};
  return ep_->ids[i];
}

// Matches on unique code and subsystem only, ignoring severity and template.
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
  // Only an E_INFO error appends to buf; every other severity, including empty, clears it first.
  if (severity_ != E_INFO) buf->Clear();
  if (!severity_ || !ep_) return;
  ErrorPrivate* p = ep_;
  for (int i = p->idCount - 1; i >= 0; i--) {
    if (opts & EF_INDENT) buf->Append("\t");
    const StrPtr* local = nullptr;
    // A "lfmt" variable indexed by i in the walk dictionary overrides template i, unless
    // EF_NOXLATE is set.
    if (!(opts & EF_NOXLATE)) local = p->walk->GetVar("lfmt", i);
    if (local)
      ExpandTemplate(buf, *local, p->walk);
    else
      ExpandTemplate(buf, StrRef(p->ids[i].fmt), p->walk);
    // Newlines go between ids; a trailing newline is added only with EF_NEWLINE.
    if (i > 0 || (opts & EF_NEWLINE)) buf->Append("\n");
  }
}

// The template language.

void ExpandPlain(StrBuf* out, const StrPtr& fmt, StrDict* dict) {
  // "%%" gives "%". "%name%" gives its value, or nothing when the name is unset or dict is null. A
  // '%' with no closing '%' is copied along with the rest of the text. For example, "100%% of %n%"
  // with n = 3 gives "100% of 3".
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

// Extends plain expansion with segments "[before %name% after|other]". The segment gives before,
// the value and after when the value is non-empty, otherwise other or nothing. So "file[ rev
// %rev%]" gives "file rev 4" when rev is 4, and "file" when rev is unset or empty.
void ExpandTemplate(StrBuf* out, const StrPtr& fmt, StrDict* dict) {
  const char* p = fmt.Text();
  const char* end = p + fmt.Length();
  auto find = [&](const char* from, char c) -> const char* {
    return from < end ? (const char*)std::memchr(from, c, end - from) : nullptr;
  };
  while (p < end) {
    const char* pct = find(p, '%');
    if (!pct) {
      out->Append(p, (int)(end - p));
      return;
    }
    // The next placeholder q ("%%" pairs are not placeholders).  The last
    // "[" between here and q opens a segment; a "[" with no placeholder
    // after it is plain text.
    const char* q = pct;
    while (q && q + 1 < end && q[1] == '%') q = find(q + 2, '%');
    const char* brk = nullptr;
    // The search back stops at p, so a '[' before an already expanded placeholder cannot open this
    // segment.
    for (const char* b = q ? q : p; b > p;)
      if (*--b == '[') {
        brk = b;
        break;
      }
    if (brk) {
      // Segment: "[" before, placeholder, after, optional "|" other, "]".
      const char* close = find(q + 1, '%');
      const char* rb = close ? find(close + 1, ']') : nullptr;
      // An unclosed placeholder or a missing ']' copies the remaining text unchanged, '['
      // included.
      if (!close || !rb) {
        out->Append(p, (int)(end - p));
        return;
      }
      ExpandPlain(out, StrRef(p, (int)(brk - p)), nullptr);  // "%%" pairs only
      const char* bar = find(close + 1, '|');
      // A '|' after the ']' belongs to later text, not to this segment.
      if (bar && bar > rb) bar = nullptr;
      const StrPtr* v = dict ? dict->GetVar(StrRef(q + 1, (int)(close - q - 1))) : nullptr;
      // The texts around the placeholder may hold "%%" pairs (each gives
      // one "%"); the text after it and the alternative may hold further
      // placeholders, expanded plainly, as any later text would be.
      if (v && v->Length()) {
        ExpandPlain(out, StrRef(brk + 1, (int)(q - brk - 1)), nullptr);
        out->Append(*v);
        ExpandPlain(out, StrRef(close + 1, (int)((bar ? bar : rb) - close - 1)), dict);
      } else if (bar) {
        ExpandPlain(out, StrRef(bar + 1, (int)(rb - bar - 1)), dict);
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
