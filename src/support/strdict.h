// StrDict: variables by name (message variables, form fields, error
// arguments).  The abstract base has a few virtual slots; the convenience
// operations sit on top of them.  StrPtrDict borrows names and values;
// StrBufDict owns copies.  In both, Set always appends a new entry (a
// duplicate name stays, lookups return the first entry of that name),
// Remove swaps the last entry into the removed one's place (order is not
// preserved) and lookups compare names byte by byte whatever the case mode.
#pragma once

#include "support/strbuf.h"
#include "support/vararray.h"

#include <string>
#include <unordered_map>
#include <vector>

class Error;

class StrDict {
 public:
  virtual ~StrDict() = default;

  // The virtual slots.
  virtual const StrPtr* VGetVar(const StrPtr& name) = 0;
  virtual void VSetVar(const StrPtr& name, const StrPtr& value) = 0;
  virtual void VRemoveVar(const StrPtr& name) = 0;
  virtual bool VGetVarX(int index, StrRef& name, StrRef& value) = 0;
  virtual void VClear() = 0;
  // Adds "Required parameter '%arg%' not set!" (fatal) naming the variable.
  virtual void VMissing(const StrPtr& name, Error* e);
  // Sets a variable whose name or value is a temporary the convenience
  // forms built (a formatted number, an indexed name); a dictionary that
  // borrows its bytes must copy them.
  virtual void VSetVarCopy(const StrPtr& name, const StrPtr& value) { VSetVar(name, value); }

  // Lookups: nothing (nullptr) when absent; with an Error, absent also adds
  // the missing-parameter message.
  const StrPtr* GetVar(const StrPtr& name) { return VGetVar(name); }
  const StrPtr* GetVar(const char* name) { return VGetVar(StrRef(name)); }
  const StrPtr* GetVar(const char* name, Error* e);
  const StrPtr* GetVar(const StrPtr& name, Error* e);
  // name followed by index in decimal (fmt0, code1, ...)
  const StrPtr* GetVar(const char* name, int index);
  bool GetVar(int index, StrRef& name, StrRef& value) { return VGetVarX(index, name, value); }

  void SetVar(const StrPtr& name, const StrPtr& value) { VSetVar(name, value); }
  void SetVar(const char* name, const StrPtr& value) { VSetVar(StrRef(name), value); }
  void SetVar(const char* name, const char* value) { VSetVar(StrRef(name), StrRef(value)); }
  void SetVar(const char* name, long long value);
  void SetVar(const char* name) { VSetVar(StrRef(name), StrRef("")); }
  void SetVar(const char* name, int index, const StrPtr& value);
  // "name=value" split at the first "="; no "=" gives an empty value.
  void SetVarText(const char* text);
  // Each text as a variable with an empty name (an unnamed argument).
  void SetArgv(int argc, const char* const* argv);

  void RemoveVar(const StrPtr& name) { VRemoveVar(name); }
  void RemoveVar(const char* name) { VRemoveVar(StrRef(name)); }
  void ReplaceVar(const char* name, const StrPtr& value);
  void Clear() { VClear(); }
  void CopyVars(StrDict& other);  // clear, then every entry of other in order
};

// Borrowed names and values: the caller keeps the bytes alive.
class StrPtrDict : public StrDict {
 public:
  StrPtrDict() = default;
  ~StrPtrDict() override;
  StrPtrDict(const StrPtrDict&) = delete;
  StrPtrDict& operator=(const StrPtrDict&) = delete;

  const StrPtr* VGetVar(const StrPtr& name) override;
  void VSetVar(const StrPtr& name, const StrPtr& value) override;
  void VRemoveVar(const StrPtr& name) override;
  bool VGetVarX(int index, StrRef& name, StrRef& value) override;
  void VClear() override;
  // Copies the temporary bytes and keeps them until Clear or destruction.
  void VSetVarCopy(const StrPtr& name, const StrPtr& value) override;
  int Count() const { return used_; }

 private:
  struct Entry {
    StrRef name;
    StrRef value;
  };
  VarArray elems_;
  int used_ = 0;
  VarArray kept_;  // StrBuf* copies made by VSetVarCopy
};

// Owned copies of names and values.
class StrBufDict : public StrDict {
 public:
  StrBufDict() = default;
  ~StrBufDict() override;
  StrBufDict(const StrBufDict& o);
  StrBufDict& operator=(const StrBufDict& o);

  const StrPtr* VGetVar(const StrPtr& name) override;
  void VSetVar(const StrPtr& name, const StrPtr& value) override;
  void VRemoveVar(const StrPtr& name) override;
  bool VGetVarX(int index, StrRef& name, StrRef& value) override;
  void VClear() override {
    used_ = 0;
    index_.clear();
  }
  int Count() const { return used_; }

 private:
  struct Entry {
    StrBuf name;
    StrBuf value;
  };
  // The positions of each name's entries, so lookups, replacements and
  // removals take constant time however many variables a form has.
  int First(const StrPtr& name) const;
  VarArray elems_;
  int used_ = 0;
  std::unordered_map<std::string, std::vector<int>> index_;
};
