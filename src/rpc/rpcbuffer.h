// RpcSendBuffer builds one message body; RpcRecvBuffer holds one received
// body and the views of its variables.  The body format is documented in
// rpcbuffer.cc.
//
// RpcSendBuffer states: idle (no variable open) -> value open (StartVar)
// -> idle (EndVar, or implicitly by the next StartVar or by Body()).
#pragma once

#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/strdict.h"

// Debug rpc above 2: one line "TAG name = value" per variable of a message
// body, values of 110 bytes or more as "<big>", and the values of secret
// variables (support/secrets.h) as "***".  Called with the whole body, so
// that what marks a message as carrying a password is known before any
// of its values is shown.
void RpcTraceBody(const char* tag, const StrPtr& body);

class RpcSendBuffer {
 public:
  void StartVar(const StrPtr& name);
  void AppendValue(const char* p, int n);
  void AppendValue(const StrPtr& s) { AppendValue(s.Text(), s.Length()); }
  void EndVar();
  void SetVar(const StrPtr& name, const StrPtr& value);
  // Appends already encoded variables (for example the protocol block).
  void AppendEncoded(const StrPtr& body);
  void Clear();
  // The encoded body; closes any open variable first.
  const StrBuf& Body();
  int Length() const { return buf_.Length(); }

 private:
  StrBuf buf_;
  int valueStart_ = 0;  // 0 when no variable is open
};

class RpcRecvBuffer {
 public:
  // No bound on the number of variables of a message.
  static constexpr int kNoMaxVars = 0;

  StrBuf* Buffer() { return &buf_; }
  // The most variables (arguments included) one body may hold; a body with
  // more is refused by Parse ("Message of %count% variables is over the
  // limit of %limit% variables; connection closed.") before anything is
  // held for them.  What Parse holds beyond the body is 36 bytes a
  // variable at most, allocated to the exact count, so this bounds the
  // memory one message costs together with the limit on its bytes.
  void SetMaxVars(int n) { maxVars_ = n; }
  // Splits the body into variables; damaged bodies give a message.
  void Parse(Error* e);
  void Clear();

  // The first variable of that name, found by a binary search of the
  // named variables sorted by Parse, so a message of many variables is
  // read in n log n time.
  const StrPtr* GetVar(const StrPtr& name);
  // Every variable (unnamed arguments too, their name empty) in wire order.
  bool GetVarX(int i, StrRef& name, StrRef& value);
  int ArgCount() const { return (int)args_.size(); }
  const StrPtr* GetArg(int i) const {
    return i >= 0 && i < (int)args_.size() ? &vars_[args_[i]].value : nullptr;
  }

 private:
  struct Var {
    StrRef name;
    StrRef value;
  };
  StrBuf buf_;
  std::vector<Var> vars_;
  std::vector<int> args_;
  std::vector<int> named_;  // named variables by (name, position)
  int maxVars_ = kNoMaxVars;
};
