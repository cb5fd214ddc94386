// RpcHub: what the connections of one process share: the registered
// function tables, the endpoint, the mode (2 connects out, the initial
// value; 1 listens and accepts; 0 after a failed listen) and the protocol
// variables sent in the "protocol" message when a connection is made.
//
// RpcFunction tables are static arrays of {name, handler} ended by
// {nullptr, nullptr}.  Lookups search the most recently registered table
// first, and within a table in order, so a later table overrides a name of
// an earlier one.  Every RpcTables starts with the control table
// ("compress1", "compress2", "flush1", "flush2", "protocol", "release",
// "release2").  A client also registers ClientControlTable ("echo",
// "exit"); a server does not, so a peer can neither end a server process
// nor write to its standard output.
#pragma once

#include "net/netendpoint.h"
#include "rpc/rpcbuffer.h"
#include "support/vararray.h"

class Rpc;
typedef void (*RpcHandler)(Rpc* rpc, Error* e);

struct RpcFunction {
  const char* name;
  RpcHandler func;
};

class RpcTables {
 public:
  RpcTables();  // registers the control table
  RpcTables(const RpcTables&) = delete;
  RpcTables& operator=(const RpcTables&) = delete;

  void Register(const RpcFunction* table);
  const RpcFunction* Find(const StrPtr& name) const;
  const RpcFunction* Find(const char* name) const { return Find(StrRef(name)); }

  static const RpcFunction* ControlTable();
  static const RpcFunction* ClientControlTable();

 private:
  VarArray tables_;
};

enum RpcHubMode { RPC_NONE = 0, RPC_LISTEN = 1, RPC_CONNECT = 2 };

class RpcHub {
 public:
  RpcHub();
  virtual ~RpcHub();
  RpcHub(const RpcHub&) = delete;
  RpcHub& operator=(const RpcHub&) = delete;

  void Register(const RpcFunction* table) { tables_.Register(table); }
  RpcTables* GetTables() { return &tables_; }

  // Port text as for NetEndPoint::Create.
  void SetEndPoint(const char* port);
  NetEndPoint* GetEndPoint() { return endPoint_; }
  // Sets mode 1 and listens; on failure adds "Listen %address% failed."
  // and sets mode 0.
  void Listen(Error* e);
  void StopListening();
  int GetMode() const { return mode_; }
  // One connection only (inetd).
  bool IsSingle() const { return endPoint_ && endPoint_->IsSingle(); }

  void SetProtocol(const char* name, const StrPtr& value);
  void SetProtocol(const char* name, const char* value = "") { SetProtocol(name, StrRef(value)); }
  // "name=value", or a bare name for an empty value.
  void SetProtocolV(const char* text);
  // Encoded protocol variables (empty when none).
  const StrBuf& GetProtocol() { return protocol_.Body(); }

 private:
  RpcTables tables_;
  NetEndPoint* endPoint_ = nullptr;
  int mode_ = RPC_CONNECT;
  RpcSendBuffer protocol_;
};
