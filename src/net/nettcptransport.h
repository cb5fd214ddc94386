// NetTcpTransport: a transport over one connected socket descriptor, which
// it owns and closes.  NetStdioTransport: the same over separate read and
// write descriptors (stdin/stdout of an inetd-started server, or one end of
// a socket pair to a command); when a child command was started for it, the
// transport reaps that child on Close.
//
// Close after a read first waits for the peer to close (reads one more
// byte), so the peer sees our last message before the connection drops;
// with a close limit set, it waits no longer than that.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include "net/nettransport.h"

class NetTcpTransport : public NetTransport {
 public:
  explicit NetTcpTransport(int fd);
  ~NetTcpTransport() override;

  StrBuf GetAddress(int flags) override;
  StrBuf GetPeerAddress(int flags) override;
  void Send(const char* buf, int len, Error* e) override;
  // One gathering write of both blocks (resumed after a partial write).
  void SendPair(const char* a, int na, const char* b, int nb, Error* e) override;
  int Receive(char* buf, int len, Error* e) override;
  void Close() override;
  void SetBreak(KeepAlive* b) override { break_ = b; }
  void SetIdleLimit(int seconds) override { idleLimit_ = seconds > 0 ? seconds : 0; }
  void SetDeadline(long long ms) override;
  void SetSendLimit(int ms) override { sendMs_ = ms > 0 ? ms : 0; }
  int GetSendBuffering() override;
  int GetFd() override { return fd_; }
  void SetWaitLimits(int receiveMs, int closeMs) override {
    receiveMs_ = receiveMs;
    closeMs_ = closeMs;
  }
  bool IsAlive() override;

 protected:
  NetTcpTransport(int rfd, int wfd, bool);  // for NetStdioTransport
  // Waits (in 0.5 second steps, asking the break callback) until rfd is
  // readable.  False when interrupted, past the idle limit or failed (e
  // says which).
  bool WaitReadable(int rfd, Error* e);
  static bool WaitAny(int fd, int ms);
  // Under a send limit: writes the blocks without blocking, waiting for
  // room in steps of 0.5 seconds, until all are written or the peer has
  // taken nothing for the limit (it takes bytes when the socket's queue of
  // unacknowledged bytes shrinks).  False when the descriptor is no socket
  // (nothing written; the caller writes as without a limit).
  bool SendWithin(iovec* v, int count, Error* e);
  // Under a send limit, before a receive waits for input: while bytes
  // sent wait in the socket's queue, the peer must take some within the
  // limit (it may be about to answer only once it has read them).  False
  // when it takes none (a stall) or the deadline passed.
  bool WaitTaken(Error* e);
  void Stalled(Error* e);
  int fd_;       // read side (and write side for TCP)
  int wfd_;      // write side
  KeepAlive* break_ = nullptr;
  int idleLimit_ = 0;  // seconds; 0 none
  long long deadline_ = 0;  // monotonic milliseconds; 0 none
  int deadlineSeconds_ = 0;  // the budget it was set with, for the message
  bool PastDeadline(Error* e);
  bool lastRead_ = false;
  const char* kind_ = "NetTcpTransport";
  int receiveMs_ = 0;
  int closeMs_ = 0;
  int sendMs_ = 0;        // the send limit; 0 none
  bool stalled_ = false;  // a send passed it: the connection is closed
};

class NetStdioTransport : public NetTcpTransport {
 public:
  NetStdioTransport(int rfd, int wfd, pid_t child = -1);
  ~NetStdioTransport() override;
  void Close() override;
  int GetSendBuffering() override;

 private:
  pid_t child_;
};

// Formats a socket address: dotted numeric (or the host name with
// NET_ADDR_NAME), then ":" and the port with NET_ADDR_PORT; "unknown" when
// the address cannot be read.  `peer` selects getpeername over getsockname.
StrBuf NetSocketAddress(int fd, bool peer, int flags);
