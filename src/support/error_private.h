// ErrorPrivate: the storage behind an Error, shared by error.cc and
// error_marshal.cc only.  It is itself a StrDict of the arguments.
//
// Arguments: at most kMaxArgs (name, value) pairs whose bytes are copied,
// NUL-terminated, into one owned buffer; each pair is kept as offsets and
// lengths into it.  Ids: at most kMaxIds {code, fmt} in the order added.
// `walk` is where placeholders are looked up: the ErrorPrivate itself,
// except after UnMarshall0, when it is the message the error came from.
#pragma once

#include "support/error.h"

class ErrorPrivate : public StrDict {
 public:
  static constexpr int kMaxIds = 8;
  static constexpr int kMaxArgs = 20;

  ErrorPrivate() { walk = this; }
  ErrorPrivate(const ErrorPrivate&) = delete;
  ErrorPrivate& operator=(const ErrorPrivate&) = delete;

  void Reset();
  void CopyFrom(const ErrorPrivate& o);
  // Appends o's arguments (from its walk dictionary; a foreign message's
  // code<i>/fmt<i> variables are left out, the ids hold them).
  void CopyArgsFrom(const ErrorPrivate& o);
  // True when fmt is one of the texts this error keeps a copy of.
  bool OwnsText(const char* fmt) const;
  // "code" or "fmt" followed by decimal digits.
  static bool IsIdVar(const StrPtr& name);
  void AddArg(const StrPtr& name, const StrPtr& value);
  // Binds value to the next placeholder after the cursor in the latest
  // template ("%%" skipped); dropped when there is none.
  void BindNext(const StrPtr& value);
  // Keeps a private copy of a template text (ad-hoc and unmarshalled ones).
  const char* KeepText(const StrPtr& text);

  const StrPtr* VGetVar(const StrPtr& name) override;
  void VSetVar(const StrPtr& name, const StrPtr& value) override { AddArg(name, value); }
  void VRemoveVar(const StrPtr& name) override;
  bool VGetVarX(int index, StrRef& name, StrRef& value) override;
  void VClear() override { argCount = 0; argBuf.Clear(); }

  struct Arg {
    int nameOff, nameLen, valueOff, valueLen;
  };

  ErrorId ids[kMaxIds];
  int idCount = 0;
  Arg args[kMaxArgs];
  int argCount = 0;
  StrBuf argBuf;
  const char* cursor = nullptr;  // into the latest template
  StrDict* walk;
  // KeepText stores each text as its own allocation so pointers stay valid.
  VarArray kept;

  ~ErrorPrivate() override;

 private:
  // One view per argument, so several lookups can be held at once.
  StrRef lookup_[kMaxArgs];
};
