// Message body: a sequence of variables, each encoded as
//
//   offset   size  meaning
//   0        n     variable name (no NUL inside; empty for an unnamed argument)
//   n        1     0x00
//   n+1      4     value length L, unsigned little-endian
//   n+5      L     value bytes (anything, NULs included)
//   n+5+L    1     0x00, not counted in L
//
// The trailing NULs let a receiver use names and values in place as C
// strings.  "func" is the last variable of every message.
#include "rpc/rpcbuffer.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "rpc/msgrpc.h"
#include "support/debug.h"
#include "support/secrets.h"

namespace {
constexpr int kLenSize = 4;
constexpr int kBigValue = 110;  // debug output abbreviates values this long

void PutLe32(char* p, unsigned v) {
  p[0] = (char)(v & 0xff);
  p[1] = (char)((v >> 8) & 0xff);
  p[2] = (char)((v >> 16) & 0xff);
  p[3] = (char)((v >> 24) & 0xff);
}

unsigned GetLe32(const char* p) {
  const unsigned char* u = (const unsigned char*)p;
  return u[0] | (u[1] << 8) | (u[2] << 16) | ((unsigned)u[3] << 24);
}
}  // namespace

void RpcTraceBody(const char* tag, const StrPtr& body) {
  struct Seen {
    StrRef name, value;
  };
  std::vector<Seen> vars;
  const char* p = body.Text();
  const char* end = p + body.Length();
  bool secretMessage = false;
  while (p < end) {
    const char* nul = (const char*)memchr(p, 0, (size_t)(end - p));
    if (!nul || end - (nul + 1) < kLenSize) break;
    unsigned len = GetLe32(nul + 1);
    const char* value = nul + 1 + kLenSize;
    if ((size_t)(end - value) < (size_t)len + 1) break;
    Seen v{StrRef(p, (int)(nul - p)), StrRef(value, (int)len)};
    secretMessage = secretMessage || SecretMessageMark(v.name, v.value);
    vars.push_back(v);
    p = value + len + 1;
  }
  for (const Seen& v : vars) {
    StrBuf name(v.name), value;
    bool secret =
        SecretVarName(v.name) || (secretMessage && (v.name.IsEmpty() || v.name == "data"));
    if (secret) value.Set(kSecretMask);
    else if (v.value.Length() < kBigValue) value.Set(v.value);
    else value.Set("<big>");
    DebugTrace("%s %s = %s\n", tag, name.Text(), value.Text());
  }
}

void RpcSendBuffer::StartVar(const StrPtr& name) {
  EndVar();
  buf_.Append(name.Text(), name.Length());
  buf_.Append('\0');
  buf_.Extend(kLenSize);
  valueStart_ = buf_.Length();
}

void RpcSendBuffer::AppendValue(const char* p, int n) {
  assert(valueStart_ > 0 && "value bytes need an open variable");
  buf_.Append(p, n);
}

void RpcSendBuffer::EndVar() {
  if (!valueStart_) return;
  int len = buf_.Length() - valueStart_;
  PutLe32(buf_.Value() + valueStart_ - kLenSize, (unsigned)len);
  buf_.Append('\0');
  valueStart_ = 0;
}

void RpcSendBuffer::SetVar(const StrPtr& name, const StrPtr& value) {
  StartVar(name);
  AppendValue(value);
  EndVar();
}

void RpcSendBuffer::AppendEncoded(const StrPtr& body) {
  EndVar();
  buf_.Append(body);
}

void RpcSendBuffer::Clear() {
  buf_.Clear();
  valueStart_ = 0;
}

const StrBuf& RpcSendBuffer::Body() {
  EndVar();
  return buf_;
}

void RpcRecvBuffer::Clear() {
  buf_.Clear();
  vars_.clear();
  args_.clear();
  named_.clear();
}

void RpcRecvBuffer::Parse(Error* e) {
  vars_.clear();
  args_.clear();
  named_.clear();
  const char* begin = buf_.Text();
  const char* end = begin + buf_.Length();
  // First pass: check the layout and count, so that a body of too many
  // variables is refused before anything is held for them, and the rest
  // is allocated once to the exact size.
  long long count = 0, args = 0;
  for (const char* p = begin; p < end;) {
    const char* nul = (const char*)memchr(p, 0, (size_t)(end - p));
    if (!nul || end - (nul + 1) < kLenSize) {
      e->Set(MsgRpc::Damaged);
      return;
    }
    unsigned len = GetLe32(nul + 1);
    const char* value = nul + 1 + kLenSize;
    if ((size_t)(end - value) < (size_t)len + 1 || value[len] != 0) {
      e->Set(MsgRpc::Damaged);
      return;
    }
    count++;
    if (nul == p) args++;
    p = value + len + 1;
  }
  if (maxVars_ != kNoMaxVars && count > maxVars_) {
    e->Set(MsgRpc::TooManyVars) << count << (long long)maxVars_;
    return;
  }
  vars_.reserve((size_t)count);
  args_.reserve((size_t)args);
  named_.reserve((size_t)(count - args));
  for (const char* p = begin; p < end;) {
    const char* nul = (const char*)memchr(p, 0, (size_t)(end - p));
    unsigned len = GetLe32(nul + 1);
    const char* value = nul + 1 + kLenSize;
    Var v;
    v.name.Set(p, (int)(nul - p));
    v.value.Set(value, (int)len);
    (v.name.IsEmpty() ? args_ : named_).push_back((int)vars_.size());
    vars_.push_back(v);
    p = value + len + 1;
  }
  if (DebugLevel(DebugArea::rpc) > 2) RpcTraceBody("RpcRecvBuffer", buf_);
  std::sort(named_.begin(), named_.end(), [this](int a, int b) {
    std::string_view na = vars_[(size_t)a].name.View(), nb = vars_[(size_t)b].name.View();
    return na != nb ? na < nb : a < b;
  });
}

const StrPtr* RpcRecvBuffer::GetVar(const StrPtr& name) {
  std::string_view key = name.View();
  auto it = std::lower_bound(named_.begin(), named_.end(), key, [this](int i, std::string_view k) {
    return vars_[(size_t)i].name.View() < k;
  });
  if (it == named_.end() || vars_[(size_t)*it].name.View() != key) return nullptr;
  return &vars_[(size_t)*it].value;
}

bool RpcRecvBuffer::GetVarX(int i, StrRef& name, StrRef& value) {
  if (i < 0 || i >= (int)vars_.size()) return false;
  name = vars_[i].name;
  value = vars_[i].value;
  return true;
}
