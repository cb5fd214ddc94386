// RpcRelay: joins a client connection A and a connection B to another
// server so that B runs a command for A's client.  Messages from B are
// forwarded to A and those from A to B; the "flush1"/"flush2" exchange is
// relayed too and the relay counts B's bytes in flight, reading from A
// while that count exceeds B's high mark, so neither side overruns.
//
// Run: forwards A's current message to B, then dispatches B until B
// releases.  Both connections must be connected; the relay owns neither.
#pragma once

#include "rpc/rpc.h"

class RpcRelay {
 public:
  RpcRelay(Rpc* client, Rpc* server);
  ~RpcRelay();

  void Run();
  long long InFlight() const { return inFlight_; }

 private:
  static RpcRelay* Of(Rpc* r) { return r->relay_; }
  static void FromServer(Rpc* r, Error* e);
  static void FromClient(Rpc* r, Error* e);
  static void Flush1FromServer(Rpc* r, Error* e);
  static void Flush2FromClient(Rpc* r, Error* e);

  Rpc* a_;
  Rpc* b_;
  RpcTables aTables_;  // control + {flush2, funcHandler}
  RpcTables bTables_;  // control + {flush1, funcHandler}
  long long inFlight_ = 0;
};
