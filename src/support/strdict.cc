/*
 * Builds the convenience lookups and setters on the virtual slots and implements two dictionaries.
 * StrPtrDict scans Entry views of borrowed bytes linearly, while StrBufDict holds owned copies
 * plus a map from each name to its positions. In both, only the first used_ Entry objects are
 * live; later ones stay allocated and are reused by the next set.
 */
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
  // Builds the indexed name, e.g. "fmt" and 0 give "fmt0".
  n.Append(name).AppendInt(index);
  return VGetVar(n);
}

void StrDict::SetVar(const char* name, long long value) {
  StrBuf v;
  // v dies on return, so the value goes through VSetVarCopy, which a borrowing dictionary
  // overrides to keep a copy.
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
  // Splits at the first "=", so "a=b=c" gives name "a" and value "b=c"; both are views into text.
  VSetVar(StrRef(text, (int)(eq - text)), StrRef(eq + 1));
}

void StrDict::SetArgv(int argc, const char* const* argv) {
  for (int i = 0; i < argc; i++) VSetVar(StrRef(""), StrRef(argv[i]));
}

void StrDict::ReplaceVar(const char* name, const StrPtr& value) {
  // Removes at most one entry of that name before appending the new one at the end.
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
  // Every Entry is deleted, including those parked past used_.
  for (int i = 0; i < elems_.Count(); i++) delete (Entry*)elems_.Get(i);
  VClear();
}

void StrPtrDict::VClear() {
  // Only the copies VSetVarCopy made are freed; no live entry refers to them once used_ is 0.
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
  // A parked Entry past used_ is reused; a new one is allocated only when none is left.
  if (used_ == elems_.Count()) elems_.Put(new Entry);
  Entry* e = (Entry*)elems_.Get(used_++);
  e->name.Set(name);
  e->value.Set(value);
}

void StrPtrDict::VRemoveVar(const StrPtr& name) {
  for (int i = 0; i < used_; i++) {
    Entry* e = (Entry*)elems_.Get(i);
    if (e->name == name) {
      // Swapping rather than deleting parks the removed Entry at slot used_, e.g. removing a from
      // [a, b, c] leaves [c, b] with a's Entry at 2.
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
  index_.clear();
  for (int i = 0; i < o.used_; i++) {
    Entry* e = (Entry*)o.elems_.Get(i);
    VSetVar(e->name, e->value);
  }
  return *this;
}

int StrBufDict::First(const StrPtr& name) const {
  auto it = index_.find(std::string(name.Text(), (size_t)name.Length()));
  if (it == index_.end() || it->second.empty()) return -1;
  int first = it->second[0];
  // Removals reorder a name's position list, so the lowest position is found by scanning rather
  // than taken from the front.
  for (int p : it->second) first = p < first ? p : first;
  return first;
}

const StrPtr* StrBufDict::VGetVar(const StrPtr& name) {
  int i = First(name);
  return i < 0 ? nullptr : &((Entry*)elems_.Get(i))->value;
}

void StrBufDict::VSetVar(const StrPtr& name, const StrPtr& value) {
  if (used_ == elems_.Count()) elems_.Put(new Entry);
  int at = used_++;
  Entry* e = (Entry*)elems_.Get(at);
  // name or value may point into an entry that is being re-used.
  StrBuf n(name), v(value);
  e->name.Swap(n);
  e->value.Swap(v);
  index_[std::string(e->name.Text(), (size_t)e->name.Length())].push_back(at);
}

void StrBufDict::VRemoveVar(const StrPtr& name) {
  int i = First(name);
  if (i < 0) return;
  std::string key(name.Text(), (size_t)name.Length());
  std::vector<int>& at = index_[key];
  for (size_t k = 0; k < at.size(); k++)
    if (at[k] == i) {
      at[k] = at.back();
      at.pop_back();
      break;
    }
  if (at.empty()) index_.erase(key);
  // Example: x at 0, y at 1, x at 2; removing x drops 0 from x's list [0, 2], then the x at 2
  // moves to 0, leaving x's list [0] and y at 1.
  int last = --used_;
  if (i != last) {
    // The last entry takes the removed one's place.
    Entry* moved = (Entry*)elems_.Get(last);
    std::vector<int>& mv = index_[std::string(moved->name.Text(), (size_t)moved->name.Length())];
    for (int& p : mv)
      if (p == last) p = i;
    elems_.Exchange(i, last);
  }
}

bool StrBufDict::VGetVarX(int index, StrRef& name, StrRef& value) {
  if (index < 0 || index >= used_) return false;
  Entry* e = (Entry*)elems_.Get(index);
  name.Set(e->name);
  value.Set(e->value);
  return true;
}
