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

#include "rpc/msgrpc.h"
#include "support/debug.h"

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
  if (DebugLevel(DebugArea::rpc) > 2) {
    const char* name = buf_.Text() + valueStart_ - kLenSize - 1;
    while (name > buf_.Text() && name[-1]) name--;
    StrBuf v;
    if (len < kBigValue) v.Set(buf_.Text() + valueStart_, len);
    DebugTrace("RpcSendBuffer %s = %s\n", name, len < kBigValue ? v.Text() : "<big>");
  }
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
  index_.clear();
}

void RpcRecvBuffer::Parse(Error* e) {
  vars_.clear();
  args_.clear();
  index_.clear();
  const char* p = buf_.Text();
  const char* end = p + buf_.Length();
  while (p < end) {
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
    Var v;
    v.name.Set(p, (int)(nul - p));
    v.value.Set(value, (int)len);
    if (DebugLevel(DebugArea::rpc) > 2)
      DebugTrace("RpcRecvBuffer %s = %s\n", v.name.Text(),
              len < (unsigned)kBigValue ? value : "<big>");
    if (v.name.IsEmpty())
      args_.push_back((int)vars_.size());
    else
      index_.emplace(std::string_view(v.name.Text(), (size_t)v.name.Length()), (int)vars_.size());
    vars_.push_back(v);
    p = value + len + 1;
  }
}

const StrPtr* RpcRecvBuffer::GetVar(const StrPtr& name) {
  auto it = index_.find(std::string_view(name.Text(), (size_t)name.Length()));
  return it == index_.end() ? nullptr : &vars_[(size_t)it->second].value;
}

bool RpcRecvBuffer::GetVarX(int i, StrRef& name, StrRef& value) {
  if (i < 0 || i >= (int)vars_.size()) return false;
  name = vars_[i].name;
  value = vars_[i].value;
  return true;
}
