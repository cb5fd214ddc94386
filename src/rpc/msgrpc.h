// Messages of the RPC layer (ES_RPC codes 300-599).
#pragma once

#include "support/errorid.h"

struct MsgRpc {
  static const ErrorId MessageTooBig;  // a received body over the limit
  static const ErrorId TooManyVars;    // a received body of too many variables
  static const ErrorId TooBig;           // Rpc buffer too big to send!
  static const ErrorId NotPartner;       // RpcTransport: partner is not ...
  static const ErrorId PartialRead;      // RpcTransport: partial message read
  static const ErrorId Damaged;          // a body whose variables do not parse
  static const ErrorId Exited;           // Partner exited unexpectedly.
  static const ErrorId Unregistered;     // Internal function '%function%' ...
  static const ErrorId OperationFailed;  // Operation '%operation%' failed.
  static const ErrorId Unopened;         // Connection attempt on unopened rpc!
  static const ErrorId Reconnect;        // Can't connect an existing connection!
  static const ErrorId NoPositional;     // Required positional parameter missing.
};
