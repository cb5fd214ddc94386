// Messages of the network transport (ES_RPC codes 0-299).
#pragma once

#include "support/errorid.h"

struct MsgNet {
  static const ErrorId ListenFailed;       // Listen %address% failed.
  static const ErrorId TcpListen;          // TCP listen on %service% failed.
  static const ErrorId RshStart;     // an rsh: port's command could not be run
  static const ErrorId TcpConnect;         // TCP connect to %host% failed.
  static const ErrorId TcpAccept;          // TCP connection accept failed.
  static const ErrorId TcpSend;            // TCP send failed.
  static const ErrorId TcpRecv;            // TCP receive failed.
  static const ErrorId TcpRecvInterrupted; // TCP receive interrupted by client.
  static const ErrorId TcpRefused;         // No server answers at %host% (connection refused).
  static const ErrorId TcpRecvIdle;        // TCP receive: nothing arrived for %seconds% seconds.
  static const ErrorId TcpConnectTimeout;  // TCP connect to %host% timed out after %seconds% seconds.
  static const ErrorId TcpDeadline;        // TCP exchange did not end within %seconds% seconds.
  static const ErrorId ServiceUnknown;     // %service%: service unknown.
  static const ErrorId HostUnknown;        // %host%: host unknown.
  static const ErrorId DeflateInit;
  static const ErrorId InflateInit;
  static const ErrorId Deflate;
  static const ErrorId Inflate;
  static const ErrorId TcpRecvTimeout;
  static const ErrorId TcpSendStalled;     // the peer took nothing for %seconds% seconds
  static const ErrorId CloseWaitCut;       // the peer kept the connection open after release
  static const ErrorId BadPort;            // %port%: not a port number     // no byte from the peer in time
};
