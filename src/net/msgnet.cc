/*
 * Defines the transport messages that MsgNet declares, all in subsystem ES_RPC, with codes that
 * are unique but not in order of definition. The endpoints and NetBuffer set them on an Error and
 * stream values into their %name% fields in order; for a refused connect, TcpConnect is set first
 * and TcpRefused after it.
 */
#include "net/msgnet.h"

const ErrorId MsgNet::ListenFailed =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 3, "Listen %address% failed.");
const ErrorId MsgNet::TcpListen =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 4, "TCP listen on %service% failed.");
const ErrorId MsgNet::TcpConnect =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 5, "TCP connect to %host% failed.");
// Set when the child cannot exec the rsh: command and writes its errno to the close-on-exec pipe;
// %command% gets the whole command text.
const ErrorId MsgNet::RshStart =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 21, "The command of port rsh:%command% could not be started.");
const ErrorId MsgNet::TcpAccept =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 6, "TCP connection accept failed.");
const ErrorId MsgNet::TcpSend =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 7, "TCP send failed.");
const ErrorId MsgNet::TcpRecv =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 8, "TCP receive failed.");
const ErrorId MsgNet::TcpRecvInterrupted =
    KX_MSG(E_FAILED, 0, EV_COMM, ES_RPC, 9, "TCP receive interrupted by client.");
const ErrorId MsgNet::ServiceUnknown =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 10, "%service%: service unknown.");
const ErrorId MsgNet::HostUnknown =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 11, "%host%: host unknown.");
// The four compression messages are E_FATAL with no fields: the Init ones when a NetBuffer
// direction is switched on, Deflate and Inflate when sending, flushing or receiving fails.
const ErrorId MsgNet::DeflateInit =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_RPC, 12, "DeflateInit failed!");
const ErrorId MsgNet::InflateInit =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_RPC, 13, "InflateInit failed!");
const ErrorId MsgNet::Deflate =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_RPC, 14, "Deflate failed!");
const ErrorId MsgNet::TcpRecvTimeout =
    KX_MSG(E_FATAL, 1, EV_COMM, ES_RPC, 18,
           "Nothing received from the peer for %seconds% seconds; connection closed.");
const ErrorId MsgNet::TcpSendStalled =
    KX_MSG(E_FATAL, 1, EV_COMM, ES_RPC, 22,
           "The peer took nothing for %seconds% seconds; connection closed.");
// Set by ParseAddress for a port that starts with a digit but has more than five characters, a
// non-digit, or a value above 65535, such as 70000.
const ErrorId MsgNet::BadPort =
    KX_MSG(E_FAILED, 1, EV_USAGE, ES_RPC, 19, "%port%: not a port number (0 to 65535).");
const ErrorId MsgNet::Inflate =
    KX_MSG(E_FATAL, 0, EV_FAULT, ES_RPC, 15, "Inflate failed!");
const ErrorId MsgNet::CloseWaitCut = KX_MSG(E_WARN, 2, EV_COMM, ES_RPC, 20,
    "Connection from %peer% cut: it stayed open %seconds% seconds after the last reply.");
const ErrorId MsgNet::TcpRecvIdle = KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 16,
                                          "TCP receive: nothing arrived for %seconds% seconds.");
const ErrorId MsgNet::TcpRefused = KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 17,
                                         "No server answers at %host% (connection refused).");
// %seconds% is the connect timeout rounded up to whole seconds, (millis + 999) / 1000, so 1500 ms
// reports 2.
const ErrorId MsgNet::TcpConnectTimeout =
    KX_MSG(E_FAILED, 2, EV_COMM, ES_RPC, 40, "TCP connect to %host% timed out after %seconds% seconds.");
const ErrorId MsgNet::TcpDeadline =
    KX_MSG(E_FAILED, 1, EV_COMM, ES_RPC, 41, "TCP exchange did not end within %seconds% seconds.");
