// RpcTransport: message framing over a NetBuffer (which it is).  One frame
// carries one message body; the frame layout is documented in
// rpctransport.cc.  Damaged input (a wrong check byte, an impossible
// length, a stream that ends inside a frame) yields a message, never a
// crash, and the connection is then unusable.
#pragma once

#include "net/netbuffer.h"

class RpcTransport : public NetBuffer {
 public:
  // The largest body that can be sent (or accepted).
  static constexpr unsigned kMaxBody = 0x1FFFFFFE;
  static constexpr int kHeaderSize = 5;

  explicit RpcTransport(NetTransport* t) : NetBuffer(t) {}

  // A smaller limit on received bodies, for peers that are trusted less
  // (another server answering a remote-depot request); a header above it
  // is treated as one from a peer that does not speak the protocol.
  void SetMaxReceive(unsigned n) { SetMaxBody(n); }

  // Sends one frame (buffered; Flush pushes it out).
  void SendMessage(const StrPtr& body, Error* e);
  // The largest body accepted from the peer (at most kMaxBody).  A header
  // announcing more ends the connection with "Message of %size% bytes is
  // over the limit of %limit% bytes; connection closed." before anything
  // is read or inflated, so neither a big frame nor a small compressed
  // one that inflates to a big body can take more memory than this.
  void SetMaxBody(unsigned n) { maxBody_ = n < kMaxBody ? n : kMaxBody; }
  unsigned MaxBody() const { return maxBody_; }
  // Reads one frame's body into `body`.  Returns false at a clean end of
  // stream before any header byte (e stays empty) or on error (e set).
  bool ReceiveMessage(StrBuf* body, Error* e);

  // Frame header for a body length (exposed for tests).
  static void MakeHeader(unsigned length, unsigned char header[kHeaderSize]);

 private:
  unsigned maxBody_ = kMaxBody;
};
