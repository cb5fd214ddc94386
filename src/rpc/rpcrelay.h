// RpcRelay: joins a client connection A and a connection B to another
// server so that B runs a command for A's client.  Messages from B are
// forwarded to A and those from A to B; the "flush1"/"flush2" exchange is
// relayed too and the relay counts B's bytes in flight, reading from A
// while that count exceeds B's high mark, so neither side overruns.
//
// Run: forwards A's current message to B, then runs whatever arrives from
// either side, as it arrives, until B releases: each message is forwarded
// and flushed at once, so a command of B that waits for A's client (a
// prompt, a form from standard input) gets its answer.  A wait for either
// side longer than the limit given to Run ends the relay with "Nothing
// received from the peer for %seconds% seconds; connection closed.".
// Both connections must be connected; the relay owns neither.
#pragma once

#include "rpc/rpc.h"

class RpcRelay {
 public:
  RpcRelay(Rpc* client, Rpc* server);
  ~RpcRelay();

  // waitMs: the longest wait for the next message from either side (0:
  // no bound).
  void Run(int waitMs);
  long long InFlight() const { return inFlight_; }

 private:
  static RpcRelay* Of(Rpc* r) { return r->relay_; }
  static void FromServer(Rpc* r, Error* e);
  static void FromClient(Rpc* r, Error* e);
  static void Flush1FromServer(Rpc* r, Error* e);
  static void Flush2FromClient(Rpc* r, Error* e);
  static void ReleaseFromServer(Rpc* r, Error* e);

  Rpc* a_;
  Rpc* b_;
  RpcTables aTables_;  // control + {flush2, funcHandler}
  RpcTables bTables_;  // control + {flush1, funcHandler}
  long long inFlight_ = 0;
  bool released_ = false;
  int waitMs_ = 0;
};
