// Error: the accumulator every fallible operation adds to.  Callers pass an
// Error* as the last argument and test its severity after the call.  An
// Error collects up to 8 ErrorIds (a 9th or later overwrites the 8th slot)
// and up to 20 named arguments (a 21st or later overwrites the 20th),
// rendered into text only when logged or sent.  An Error that stays empty
// allocates nothing; the private part is created on the first Set and
// re-used after Clear.
//
// Usage:   e->Set(MsgNet::ListenFailed) << address;
// Values bind by position to the placeholders of the latest template.
#pragma once

#include "support/errorid.h"
#include "support/strdict.h"

class ErrorPrivate;

// Format option bits.
enum ErrorFmtOpt {
  EF_INDENT = 1,    // a tab before each message
  EF_NEWLINE = 2,   // end the last message with a newline too
  EF_NOXLATE = 4,   // never use localised ("lfmt") templates
};

class Error {
 public:
  Error() = default;
  Error(const Error& o);
  Error& operator=(const Error& o);
  ~Error();

  // Adds an id; the severity and generic become the id's when its severity
  // is at least the current one.
  Error& Set(const ErrorId& id);
  Error& Set(int severity, const char* fmt);  // ad-hoc template (copied)
  // "%operation%: %arg%: %errmsg%" with the text for errno.
  Error& Sys(const char* op, const StrPtr& arg);
  Error& Sys(const char* op, const char* arg) { return Sys(op, StrRef(arg)); }
  Error& Sys(const char* op, const StrPtr& arg, int errnum);
  Error& Sys(const char* op, const char* arg, int errnum) { return Sys(op, StrRef(arg), errnum); }

  Error& operator<<(const StrPtr& value);
  Error& operator<<(const char* value);
  Error& operator<<(long long value);
  Error& operator<<(int value) { return *this << (long long)value; }
  Error& operator<<(long value) { return *this << (long long)value; }
  Error& operator<<(unsigned value) { return *this << (long long)value; }

  // Adds every id and argument of another error (used to nest a cause).
  Error& Merge(const Error& other);

  void Clear() { severity_ = E_EMPTY; generic_ = 0; }
  bool Test() const { return severity_ >= E_WARN; }
  bool IsSet() const { return severity_ != E_EMPTY; }
  bool IsInfo() const { return severity_ == E_INFO; }
  bool IsWarning() const { return severity_ == E_WARN; }
  bool IsFatal() const { return severity_ == E_FATAL; }
  int GetSeverity() const { return severity_; }
  int GetGeneric() const { return generic_; }
  const char* SeverityText() const;

  // Number of ids and access to each (0 = first added).
  int IdCount() const;
  ErrorId GetId(int i) const;
  // True when any id has this unique code (subsystem and code bits).
  bool CheckId(const ErrorId& id) const;

  // Renders the text, most recently added id first.  Unless the severity is
  // exactly info, buf is emptied first; an info error appends.
  void Fmt(StrBuf* buf, int opts = 0) const;
  StrBuf Text(int opts = 0) const { StrBuf b; Fmt(&b, opts); return b; }

  // The arguments (and, after unmarshalling, the message's variables).
  StrDict* GetDict();

  // Copies the arguments from the walk dictionary and the template texts
  // into the error's own storage so it outlives the message it came from.
  void Snap();

  // Serialised forms.  Each Unmarshall is the inverse of its Marshall and
  // rebuilds the severity and generic from the codes.
  // Dictionary form: code<i>, fmt<i>, then every argument by its own name.
  void Marshall0(StrDict* out) const;
  void UnMarshall0(StrDict* in);   // the walk dictionary becomes `in`
  // Text form: decimal integers each ended by a NUL, then the expanded texts.
  void Marshall1(StrBuf* out) const;
  // False when `in` is not one well-formed error of some severity (what
  // could be read is kept).
  bool UnMarshall1(const StrPtr& in);
  // Little-endian form, carried unchanged by the client between calls.
  void Marshall2(StrBuf* out) const;
  void UnMarshall2(const StrPtr& in);

  // Debug dump to stderr ("Error %s %p" ...); DebugText renders the same
  // lines into a buffer.
  void DebugPrint(const char* tag) const;
  void DebugText(const char* tag, StrBuf* out) const;

 private:
  friend class ErrorPrivate;
  ErrorPrivate* Private();
  // The private part, reset first when the error is empty.
  ErrorPrivate* Begin();
  // Adds an id to an already begun error.
  Error& AddId(const ErrorId& id);
  int severity_ = E_EMPTY;
  int generic_ = 0;
  ErrorPrivate* ep_ = nullptr;
};

// The template language: "%name%", "%%", optional "[text%name%text]" and
// alternative "[text%name%text|other]" segments.
void ExpandTemplate(StrBuf* out, const StrPtr& fmt, StrDict* dict);
// Only "%name%" and "%%": for templates that come from user data.
void ExpandPlain(StrBuf* out, const StrPtr& fmt, StrDict* dict);
