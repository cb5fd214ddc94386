#include "support/strdict.h"

#include "support/error.h"
#include "support/msgsupport.h"

void StrDict::VMissing(const StrPtr& name, Error* e) {
  e->Set(MsgSupport::NoParm) << name;
}

const StrPtr* StrDict::GetVar(const char* name, Error* e) {
  return GetVar(StrRef(name), e);
}

const StrPtr* StrDict::GetVar(const StrPtr& name, Error* e) {
  const StrPtr* v = VGetVar(name);
  if (!v) VMissing(name, e);
  return v;
}

const StrPtr* StrDict::GetVar(const char* name, int index) {
  StrBuf n;
  n.Append(name).AppendInt(index);
  return VGetVar(n);
}

void StrDict::SetVar(const char* name, long long value) {
  StrBuf v;
  v.AppendInt(value);
  VSetVarCopy(StrRef(name), v);
}

void StrDict::SetVar(const char* name, int index, const StrPtr& value) {
  StrBuf n;
  n.Append(name).AppendInt(index);
  VSetVarCopy(n, value);
}

void StrDict::SetVarText(const char* text) {
  const char* eq = std::strchr(text, '=');
  if (!eq) {
    VSetVar(StrRef(text), StrRef(""));
    return;
  }
  VSetVar(StrRef(text, (int)(eq - text)), StrRef(eq + 1));
}

void StrDict::SetArgv(int argc, const char* const* argv) {
  for (int i = 0; i < argc; i++) VSetVar(StrRef(""), StrRef(argv[i]));
}

void StrDict::ReplaceVar(const char* name, const StrPtr& value) {
  VRemoveVar(StrRef(name));
  VSetVar(StrRef(name), value);
}

void StrDict::CopyVars(StrDict& other) {
  VClear();
  StrRef n, v;
  for (int i = 0; other.VGetVarX(i, n, v); i++) VSetVar(n, v);
}

// StrPtrDict

StrPtrDict::~StrPtrDict() {
  for (int i = 0; i < elems_.Count(); i++) delete (Entry*)elems_.Get(i);
  VClear();
}

void StrPtrDict::VClear() {
  used_ = 0;
  for (int i = 0; i < kept_.Count(); i++) delete (StrBuf*)kept_.Get(i);
  kept_.Clear();
}

void StrPtrDict::VSetVarCopy(const StrPtr& name, const StrPtr& value) {
  StrBuf* n = new StrBuf(name);
  StrBuf* v = new StrBuf(value);
  kept_.Put(n);
  kept_.Put(v);
  VSetVar(*n, *v);
}

const StrPtr* StrPtrDict::VGetVar(const StrPtr& name) {
  for (int i = 0; i < used_; i++) {
    Entry* e = (Entry*)elems_.Get(i);
    if (e->name == name) return &e->value;
  }
  return nullptr;
}

void StrPtrDict::VSetVar(const StrPtr& name, const StrPtr& value) {
  if (used_ == elems_.Count()) elems_.Put(new Entry);
  Entry* e = (Entry*)elems_.Get(used_++);
  e->name.Set(name);
  e->value.Set(value);
}

void StrPtrDict::VRemoveVar(const StrPtr& name) {
  for (int i = 0; i < used_; i++) {
    Entry* e = (Entry*)elems_.Get(i);
    if (e->name == name) {
      elems_.Exchange(i, --used_);
      return;
    }
  }
}

bool StrPtrDict::VGetVarX(int index, StrRef& name, StrRef& value) {
  if (index < 0 || index >= used_) return false;
  Entry* e = (Entry*)elems_.Get(index);
  name.Set(e->name);
  value.Set(e->value);
  return true;
}

// StrBufDict

StrBufDict::~StrBufDict() {
  for (int i = 0; i < elems_.Count(); i++) delete (Entry*)elems_.Get(i);
}

StrBufDict::StrBufDict(const StrBufDict& o) : StrDict() { *this = o; }

StrBufDict& StrBufDict::operator=(const StrBufDict& o) {
  if (this == &o) return *this;
  used_ = 0;
  for (int i = 0; i < o.used_; i++) {
    Entry* e = (Entry*)o.elems_.Get(i);
    VSetVar(e->name, e->value);
  }
  return *this;
}

const StrPtr* StrBufDict::VGetVar(const StrPtr& name) {
  for (int i = 0; i < used_; i++) {
    Entry* e = (Entry*)elems_.Get(i);
    if (e->name == name) return &e->value;
  }
  return nullptr;
}

void StrBufDict::VSetVar(const StrPtr& name, const StrPtr& value) {
  if (used_ == elems_.Count()) elems_.Put(new Entry);
  Entry* e = (Entry*)elems_.Get(used_++);
  // name or value may point into an entry that is being re-used.
  StrBuf n(name), v(value);
  e->name.Swap(n);
  e->value.Swap(v);
}

void StrBufDict::VRemoveVar(const StrPtr& name) {
  for (int i = 0; i < used_; i++) {
    Entry* e = (Entry*)elems_.Get(i);
    if (e->name == name) {
      elems_.Exchange(i, --used_);
      return;
    }
  }
}

bool StrBufDict::VGetVarX(int index, StrRef& name, StrRef& value) {
  if (index < 0 || index >= used_) return false;
  Entry* e = (Entry*)elems_.Get(index);
  name.Set(e->name);
  value.Set(e->value);
  return true;
}
