// Feeds arbitrary bytes to the message reader as a peer would send them:
// the frame reader (check byte, length, a body shorter than announced),
// the body parser, and with the first byte odd the same through the
// inflate path (the rest is taken as a raw deflate stream).  A body over
// the limit must be refused before it is read or inflated; nothing may
// touch memory outside what was received.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"

namespace {

// A transport that hands out the fuzz input in pieces of varying size.
class InputTransport : public NetTransport {
 public:
  InputTransport(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  StrBuf GetAddress(int) override { return StrBuf("fuzz"); }
  StrBuf GetPeerAddress(int) override { return StrBuf("fuzz"); }
  void Send(const char*, int, Error*) override {}
  int Receive(char* buf, int len, Error*) override {
    if (pos_ >= n_) return 0;
    size_t piece = 1 + (pos_ * 7 + 3) % 997;
    if (piece > (size_t)len) piece = (size_t)len;
    if (piece > n_ - pos_) piece = n_ - pos_;
    std::memcpy(buf, p_ + pos_, piece);
    pos_ += piece;
    return (int)piece;
  }
  void Close() override {}
  void SetBreak(KeepAlive*) override {}
  int GetSendBuffering() override { return 4096; }
  bool IsAlive() override { return pos_ < n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool inflate = data[0] & 1;
  RpcTransport t(new InputTransport(data + 1, size - 1));
  t.SetMaxBody(1 << 20);
  Error e;
  if (inflate) t.RecvCompression(&e);
  RpcRecvBuffer rb;
  for (int i = 0; i < 64 && !e.Test(); i++) {
    rb.Clear();
    if (!t.ReceiveMessage(rb.Buffer(), &e)) break;
    Error pe;
    rb.Parse(&pe);
    if (pe.Test()) continue;
    StrRef n, v;
    for (int k = 0; rb.GetVarX(k, n, v); k++) rb.GetVar(n);
    rb.GetVar(StrRef("func"));
    for (int k = 0; k < rb.ArgCount(); k++) rb.GetArg(k);
  }
  return 0;
}
