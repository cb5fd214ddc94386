// NetTransport: moves bytes between this process and one peer.  A
// transport belongs to one connection in one process.  Send writes a whole
// block or reports "TCP send failed."; Receive returns the count read, 0 at
// end of stream and -1 on error (the Error says why).  Close releases the
// descriptors; the object may then only be destroyed.
//
// KeepAlive: anything that can say whether a peer is still there.  A
// transport given a break callback (SetBreak) polls it while it waits for
// input and gives up when it answers false.
//
// Idle limit (SetIdleLimit): a transport that supports it gives up a
// receive after that many seconds without a byte from the peer ("TCP
// receive: nothing arrived for %seconds% seconds."); 0 waits for ever.
//
// Send limit (SetSendLimit): a transport that supports it gives up a send
// once the peer has taken no byte of it for that many milliseconds ("The
// peer took nothing for %seconds% seconds; connection closed."); a peer
// that reads slowly but steadily is never cut off.  The connection is then
// closed: later receives see its end, Close resets it.  0 waits for ever.
//
// Deadline (SetDeadline): a transport that supports it fails every receive
// and send once that moment (milliseconds of the monotonic clock) has
// passed ("TCP exchange did not end within %seconds% seconds."), however
// the peer trickles its bytes; 0 sets none.  Used for connections the
// server opens to other servers, which must never hold a command for ever.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

// Address flags for GetAddress / GetPeerAddress.
enum NetAddrFlags {
  NET_ADDR_NAME = 1,  // resolve to a host name (numeric when that fails)
  NET_ADDR_PORT = 2,  // append ":" and the port
};

class KeepAlive {
 public:
  virtual ~KeepAlive() = default;
  virtual bool IsAlive() = 0;
};

class NetTransport : public KeepAlive {
 public:
  ~NetTransport() override = default;

  virtual StrBuf GetAddress(int flags) = 0;      // local side
  virtual StrBuf GetPeerAddress(int flags) = 0;  // remote side
  virtual void Send(const char* buf, int len, Error* e) = 0;
  // Sends a then b as one block (a may be empty).  Transports that can
  // gather both into one write override this; the default sends twice.
  virtual void SendPair(const char* a, int na, const char* b, int nb, Error* e) {
    if (na > 0) Send(a, na, e);
    if (nb > 0 && !e->Test()) Send(b, nb, e);
  }
  virtual int Receive(char* buf, int len, Error* e) = 0;
  virtual void Close() = 0;
  virtual void SetBreak(KeepAlive* breakCallback) = 0;
  virtual void SetIdleLimit(int /*seconds*/) {}
  virtual void SetDeadline(long long /*monotonicMillis*/) {}
  virtual void SetSendLimit(int /*ms*/) {}
  // The socket send buffer size (4096 when unknown); sets the RPC high mark.
  virtual int GetSendBuffering() = 0;
  virtual int GetFd() { return -1; }
  // Bounds on waiting for the peer, in milliseconds (0: no bound).
  // receiveMs: a Receive that gets no byte within it fails with "Nothing
  // received from the peer for %seconds% seconds; connection closed.".
  // closeMs: how long Close waits for the peer to close first; negative:
  // Close closes at once, without waiting or a word in the log (a peer
  // whose input failed).
  virtual void SetWaitLimits(int receiveMs, int closeMs) {
    (void)receiveMs;
    (void)closeMs;
  }
};
