// NetEndPoint: where connections come from.  Made from a port text by
// NetEndPoint::Create; a listening endpoint accepts transports, a connecting
// endpoint opens one.  The caller owns the endpoint and every transport it
// returns.
//
// Port text:
//   "rsh" or "rsh:CMD"  NetStdioEndPoint (listen: serve descriptor 0 once;
//                       connect: run CMD with its stdin/stdout as the peer)
//   "tcp:ADDR"          NetTcpEndPoint on ADDR
//   anything else       NetTcpEndPoint on the whole text
// The prefix counts only when the text has no ":" or its first ":" is the
// fourth character ("rshost:1666" is a TCP port).
//
// TCP address: "host:port" or "port"; a port beginning with a digit is a
// number, otherwise a TCP service name; an empty host is any local address.
#pragma once

#include <netinet/in.h>

#include "net/nettransport.h"

class NetEndPoint {
 public:
  static NetEndPoint* Create(const char* portText);
  virtual ~NetEndPoint() = default;

  // The listening address ("unknown" when it cannot be read).
  virtual StrBuf GetAddress(int flags) = 0;
  virtual void Listen(Error* e) = 0;
  virtual void StopListening() = 0;
  virtual NetTransport* Connect(Error* e) = 0;
  virtual NetTransport* Accept(Error* e) = 0;
  // True when the endpoint serves one connection only (inetd).
  virtual bool IsSingle() = 0;
  // The listening descriptor, -1 when not listening.
  virtual int GetListenFd() { return -1; }

  const StrPtr& GetAddressText() const { return address_; }

 protected:
  StrBuf address_;
};

class NetTcpEndPoint : public NetEndPoint {
 public:
  explicit NetTcpEndPoint(const StrPtr& address);
  ~NetTcpEndPoint() override;

  StrBuf GetAddress(int flags) override;
  void Listen(Error* e) override;
  void StopListening() override;
  NetTransport* Connect(Error* e) override;
  NetTransport* Accept(Error* e) override;
  bool IsSingle() override { return false; }
  int GetListenFd() override { return listenFd_; }

  // Connect gives up after this many milliseconds ("TCP connect to %host%
  // timed out after %seconds% seconds."); 0 waits as long as the system does.
  void SetConnectTimeout(int millis) { connectMillis_ = millis > 0 ? millis : 0; }
  // Connect binds its socket to this local port first (0, the default:
  // the kernel chooses one).
  void SetLocalPort(int port) { localPort_ = port > 0 && port < 65536 ? port : 0; }

  // Host and port of an address text as an IPv4 socket address.
  static bool ParseAddress(const StrPtr& address, sockaddr_in* sa, Error* e);

 private:
  int listenFd_ = -1;
  int connectMillis_ = 0;
  int localPort_ = 0;
};

class NetStdioEndPoint : public NetTcpEndPoint {
 public:
  explicit NetStdioEndPoint(const StrPtr& address) : NetTcpEndPoint(address) {}

  StrBuf GetAddress(int) override { return StrBuf("rsh"); }
  void Listen(Error* e) override;
  void StopListening() override {}
  NetTransport* Connect(Error* e) override;
  NetTransport* Accept(Error* e) override;
  bool IsSingle() override { return true; }
  int GetListenFd() override { return -1; }
};

// Ignores SIGPIPE so that writing to a vanished peer fails instead of
// killing the process.
void NetIgnoreSigPipe();
