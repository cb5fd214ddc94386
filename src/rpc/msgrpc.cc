/*
 * Defines the error messages of the RPC layer. Each one has a severity, a count of parameters, a
 * kind, the ES_RPC subsystem, a code unique within it, and a text whose %name% placeholders are
 * filled in order by the values streamed after Error::Set.
 */
#include "rpc/msgrpc.h"

const ErrorId MsgRpc::TooBig =
    KX_MSG(E_FATAL, 0, EV_TOOBIG, ES_RPC, 300, "Rpc buffer too big to send!");
const ErrorId MsgRpc::NotPartner = KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 301,
                                          "RpcTransport: partner is not a Vandrell client/server.");
const ErrorId MsgRpc::PartialRead =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 302, "RpcTransport: partial message read");
const ErrorId MsgRpc::Damaged =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 303, "RpcTransport: damaged message body");
const ErrorId MsgRpc::Exited =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 304, "Partner exited unexpectedly.");
// The second argument matches the number of %name% placeholders in the text: 0 for plain messages,
// 1 here and 2 for the two limit messages below.
const ErrorId MsgRpc::Unregistered = KX_MSG(E_FATAL, 1, EV_FAULT, ES_RPC, 305,
                                            "Internal function '%function%' unregistered!");
const ErrorId MsgRpc::OperationFailed =
    KX_MSG(E_FATAL, 1, EV_FAULT, ES_RPC, 306, "Operation '%operation%' failed.");
const ErrorId MsgRpc::Unopened =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_RPC, 307, "Connection attempt on unopened rpc!");
const ErrorId MsgRpc::Reconnect =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_RPC, 308, "Can't connect an existing connection!");
const ErrorId MsgRpc::MessageTooBig =
    KX_MSG(E_FATAL, 2, EV_TOOBIG, ES_RPC, 310,
           "Message of %size% bytes is over the limit of %limit% bytes; connection closed.");
// Parse streams the count and then the limit, in that order, into the two placeholders.
const ErrorId MsgRpc::TooManyVars =
    KX_MSG(E_FATAL, 2, EV_TOOBIG, ES_RPC, 311,
           "Message of %count% variables is over the limit of %limit% variables; connection "
           "closed.");
const ErrorId MsgRpc::NoPositional =
    KX_MSG(E_FATAL, 0, EV_USAGE, ES_RPC, 309, "Required positional parameter missing.");
