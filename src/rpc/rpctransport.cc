// Frame on the byte stream, one message per frame:
//
//   offset  size    meaning
//   0       1       check byte = byte 1 ^ byte 2 ^ byte 3 ^ byte 4
//   1       4       body length, unsigned little-endian
//   5       length  message body (see rpcbuffer.cc)
//
// A body longer than kMaxBody is never sent; a header announcing one, or
// with a wrong check byte, means the peer does not speak this protocol.
#include "rpc/rpctransport.h"

#include "rpc/msgrpc.h"

void RpcTransport::MakeHeader(unsigned length, unsigned char h[kHeaderSize]) {
  h[1] = (unsigned char)(length & 0xff);
  h[2] = (unsigned char)((length >> 8) & 0xff);
  h[3] = (unsigned char)((length >> 16) & 0xff);
  h[4] = (unsigned char)((length >> 24) & 0xff);
  h[0] = h[1] ^ h[2] ^ h[3] ^ h[4];
}

void RpcTransport::SendMessage(const StrPtr& body, Error* e) {
  if ((unsigned)body.Length() > kMaxBody) {
    e->Set(MsgRpc::TooBig);
    return;
  }
  unsigned char h[kHeaderSize];
  MakeHeader((unsigned)body.Length(), h);
  Send((const char*)h, kHeaderSize, e);
  if (!e->Test()) Send(body.Text(), body.Length(), e);
}

bool RpcTransport::ReceiveMessage(StrBuf* body, Error* e) {
  body->Clear();
  unsigned char h[kHeaderSize];
  int n = Receive((char*)h, kHeaderSize, e);
  if (n <= 0) return false;
  if (n < kHeaderSize) {
    e->Set(MsgRpc::PartialRead);
    return false;
  }
  unsigned len = h[1] | (h[2] << 8) | (h[3] << 16) | ((unsigned)h[4] << 24);
  if (h[0] != (h[1] ^ h[2] ^ h[3] ^ h[4]) || len > kMaxBody) {
    e->Set(MsgRpc::NotPartner);
    return false;
  }
  if (len > maxBody_) {
    e->Set(MsgRpc::MessageTooBig) << (long long)len << (long long)maxBody_;
    return false;
  }
  // Grow with the bytes actually received, so that a header announcing a
  // huge body on a short stream costs no huge allocation.
  constexpr unsigned kStep = 1 << 20;
  unsigned got = 0;
  while (got < len) {
    unsigned want = len - got < kStep ? len - got : kStep;
    char* p = body->Extend((int)want);
    int r = Receive(p, (int)want, e);
    if (r < (int)want) {
      body->SetLength((int)got + (r > 0 ? r : 0));
      if (!e->Test()) e->Set(MsgRpc::PartialRead);
      return false;
    }
    got += want;
  }
  body->Terminate();
  return true;
}
