/*
 * Implements the requesting side of remote depot access. A DmRemoteConnection is an Rpc over its
 * own hub, and every function the remote calls reaches a handler on the connection through the
 * function table. Open or Adopt makes the connection usable. FetchRows and FetchFile record what
 * kind of answer is expected and where it goes, then Request sends the call and dispatches until
 * the remote releases it, while OnRow and OnBlock store or write each piece. A handler that
 * refuses a piece calls Fail, which keeps the reason and ends the dispatch; Request then hands the
 * reason to the caller and retires the connection.
 */
#include "dm/remote/dmremoteconn.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dm/remote/dmremoterow.h"
#include "dm/remote/msgremote.h"
#include "support/envcache.h"
#include "sys/filesys.h"

namespace {

// Sent as the "client" protocol level through SetProtocol in the constructor.
constexpr int kClientLevel = 60;
// Open bounds the TCP connect by the smaller of this and the request timeout, so with the default
// 30000 ms the connect waits at most 10000 ms.
constexpr int kConnectMillisMax = 10000;

// Uses the monotonic clock so request deadlines do not move when the wall clock is changed.
long long NowMillis() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Each handler reaches the connection through Of, which casts the Rpc back to it, so calls are
// only valid on a DmRemoteConnection. The null pair ends the table.
const RpcFunction kFunctions[] = {
    {"dmr-DbPipe", [](Rpc* r, Error* e) { DmRemoteConnection::Of(r)->OnRow(e); }},
    {"dmr-FileFetch", [](Rpc* r, Error* e) { DmRemoteConnection::Of(r)->OnBlock(e); }},
    {"protocol", [](Rpc* r, Error*) { DmRemoteConnection::Of(r)->OnProtocol(); }},
    {"client-Message", [](Rpc* r, Error*) { DmRemoteConnection::Of(r)->OnMessage(); }},
    {"funcHandler", [](Rpc* r, Error*) { DmRemoteConnection::Of(r)->OnUnexpected(); }},
    // A remote may not end this process or write to its output.
    {"exit", [](Rpc* r, Error*) { DmRemoteConnection::Of(r)->OnUnexpected(); }},
    {"echo", [](Rpc* r, Error*) { DmRemoteConnection::Of(r)->OnUnexpected(); }},
    {"errorHandler", [](Rpc* r, Error* e) { DmRemoteConnection::Of(r)->OnHandlerError(e); }},
    {nullptr, nullptr},
};

// "a.b.c.d:port" into its two halves.
void SplitAddress(const StrPtr& a, StrBuf* ip, StrBuf* port) {
  const char* colon = std::strrchr(a.Text(), ':');
  if (!colon) {
    ip->Set(a);
    port->Clear();
    return;
  }
  ip->Set(a.Text(), (int)(colon - a.Text()));
  port->Set(colon + 1);
}

}  // namespace

DmRemoteConnection::DmRemoteConnection(const StrPtr& address) : Rpc(&hub) {
  address_.Set(address);
  hub.Register(kFunctions);
  StrBuf level;
  level << kClientLevel;
  hub.SetProtocol("client", level);
  // Only whole-second values from 1 to 3600 replace the 30000 ms default, so "90" gives 90000 ms,
  // while "0", "-5", "abc" or "7200" keep 30000.
  if (const char* t = EnvCache::Get("KXREMOTETIMEOUT")) {
    long s = std::strtol(t, nullptr, 10);
    if (s > 0 && s <= 3600) timeoutMs_ = s * 1000;
  }
}

DmRemoteConnection::~DmRemoteConnection() {
  // The remote waits for the next request until told the command is over
  // (also after a request it refused, so neither side waits to close).
  if (IsConnected() && !Dropped()) {
    // Gives the release call one second, so a remote that stops answering cannot hold up the end
    // of the command.
    GetTransport()->SetDeadline(NowMillis() + 1000);
    Invoke("release2");
  }
  Disconnect();
}

bool DmRemoteConnection::IsSelf(const DmRemoteSelf& self, const StrPtr& peer,
                                const StrPtr& local) {
  StrBuf peerIp, peerPort, ourIp, ourPort, localIp, localPort;
  SplitAddress(peer, &peerIp, &peerPort);
  SplitAddress(self.serverAddress, &ourIp, &ourPort);
  SplitAddress(local, &localIp, &localPort);
  // A peer on another port, or an address with no port, never counts as this server.
  if (peerPort.IsEmpty() || peerPort != ourPort) return false;
  // Listening on one address: only that address leads here.  Listening on
  // every address: any address of this machine does.
  const StrPtr& listen = self.listenAddress;
  const char* colon = std::strchr(listen.Text(), ':');
  bool tcpPrefix = colon && colon - listen.Text() == 3 && std::strncmp(listen.Text(), "tcp", 3) == 0;
  const char* hostStart = tcpPrefix ? colon + 1 : listen.Text();
  bool specific = std::strchr(hostStart, ':') != nullptr && *hostStart != ':';
  if (specific) return peerIp == ourIp;
  return peerIp == localIp || std::strncmp(peerIp.Text(), "127.", 4) == 0 || peerIp == ourIp;
}

bool DmRemoteConnection::Open(const DmRemoteSelf& self, Error* e) {
  unicode_ = self.unicode;
  const char* a = address_.Text();
  const char* colon = std::strchr(a, ':');
  // The "rsh" test applies only when the text before the first colon is three characters long, or
  // when there is no colon. The message's depot argument is filled with empty text.
  bool prefixed = !colon || colon - a == 3;
  if (address_.IsEmpty() || (prefixed && std::strncmp(a, "rsh", 3) == 0)) {
    e->Set(MsgRemote::NoAddress) << StrRef("") << address_;
    return false;
  }
  hub.SetEndPoint(a);
  if (auto* tcp = dynamic_cast<NetTcpEndPoint*>(hub.GetEndPoint()))
    tcp->SetConnectTimeout(timeoutMs_ < kConnectMillisMax ? (int)timeoutMs_ : kConnectMillisMax);
  Connect(e);
  if (e->Test()) return false;
  // Caps the message size right after connecting, before anything from the remote is read.
  GetTransport()->SetMaxReceive(kMaxMessage);
  // The self check runs after the connect, because it needs the actual peer and local addresses.
  // On a match the connection is dropped before any request is sent.
  if (IsSelf(self, GetPeerAddress(NET_ADDR_PORT), GetAddress(0))) {
    Disconnect();
    e->Set(MsgRemote::SelfAddress) << StrRef("") << address_;
    return false;
  }
  usable_ = true;
  return true;
}

// Skips the address and self checks that Open makes, and only caps the message size before marking
// the connection usable.
bool DmRemoteConnection::Adopt(NetTransport* t, Error* e) {
  ConnectTransport(t, e);
  if (e->Test()) return false;
  GetTransport()->SetMaxReceive(kMaxMessage);
  usable_ = true;
  return true;
}

// The first reason is kept and later ones are merged into it. SetEndDispatch stops the dispatch
// loop, so Request returns without reading the rest of the answer.
void DmRemoteConnection::Fail(const Error& why) {
  if (!requestError_.Test()) requestError_ = why;
  else requestError_.Merge(why);
  SetEndDispatch();
}

// Refuses once a request has failed, with BadAnswer naming the function. Each call clears the
// reasons left over from the previous request and sets a fresh deadline measured from now.
bool DmRemoteConnection::Request(const char* func, Error* e) {
  if (!usable_ || !IsConnected()) {
    e->Set(MsgRemote::BadAnswer) << func;
    return false;
  }
  requestError_.Clear();
  GetTransport()->SetDeadline(NowMillis() + timeoutMs_);
  SetVar("os", "");
  SetVar("cwd", "");
  SetVar("client", "");
  SetVar("user", "remote");
  if (unicode_) SetVar("unicode", "");
  Invoke(func);
  Dispatch(RPC_DISPATCH_UNTIL_RELEASE);
  // Resetting kind_ after the dispatch makes any row or block that arrives outside a request fail
  // as Unexpected.
  kind_ = kNone;
  bool ok = true;
  // A send error is preferred over a receive error when both are set. Handler reasons are merged
  // after it.
  if (SendError()->Test() || RecvError()->Test()) {
    e->Merge(SendError()->Test() ? *SendError() : *RecvError());
    ok = false;
  }
  if (requestError_.Test()) {
    e->Merge(requestError_);
    ok = false;
  }
  // Any failure retires the connection for good. On success the deadline is set back to 0.
  if (!ok) usable_ = false;
  else GetTransport()->SetDeadline(0);
  return ok;
}

// kind_, table_ and rows_ must be set before Request, because OnRow reads them during the
// dispatch. Rows are appended to the caller's vector, which is not cleared here, and rows_ is
// reset afterwards so nothing can append later.
bool DmRemoteConnection::FetchRows(const DbTableSchema& t, const StrPtr& keyVal, bool prefix,
                                   std::vector<DbRecord>* rows, Error* e) {
  kind_ = kRows;
  table_ = &t;
  rows_ = rows;
  rowBytes_ = 0;
  SetVar("table", StrRef(t.name.c_str()));
  SetVar("keyVal", keyVal);
  SetVar("confirm", "dmr-DbPipe");
  SetVar("version", (long long)t.Current().version);
  if (prefix) SetVar("prefix", "");
  bool ok = Request("rmt-DbPipe", e);
  rows_ = nullptr;
  return ok;
}

// Blocks are written to out as they arrive, so after a failure out may hold only part of the
// content. maxBytes bounds the total bytes written.
bool DmRemoteConnection::FetchFile(const StrPtr& lbrFile, const StrPtr& lbrRev, int lbrType,
                                   const StrPtr& depotFile, int rev, FileSys* out,
                                   long long maxBytes, Error* e) {
  kind_ = kFile;
  file_ = out;
  fileBytes_ = 0;
  maxFileBytes_ = maxBytes;
  SetVar("lbrFile", lbrFile);
  SetVar("lbrRev", lbrRev);
  SetVar("lbrType", (long long)lbrType);
  SetVar("depotFile", depotFile);
  SetVar("rev", (long long)rev);
  SetVar("confirm", "dmr-FileFetch");
  bool ok = Request("rmt-FileFetch", e);
  file_ = nullptr;
  return ok;
}

// Handlers.

void DmRemoteConnection::OnProtocol() {
  // Prefers "server2" over "server" and takes 0 when neither is present. The case flag depends
  // only on whether "nocase" is present.
  const StrPtr* v = GetVar("server2");
  if (!v) v = GetVar("server");
  level_ = v ? v->Atoi() : 0;
  nocase_ = GetVar("nocase") != nullptr;
}

void DmRemoteConnection::OnRow(Error*) {
  const StrPtr* data = GetVar("data");
  Error why;
  if (kind_ != kRows || !rows_ || !data) {
    why.Set(MsgRemote::Unexpected) << "dmr-DbPipe";
    Fail(why);
    return;
  }
  // The limits are checked before a row is stored. With 500000 rows already held, the next row
  // fails; the byte limit sums the "data" length of every row.
  if ((int)rows_->size() >= kMaxRows || rowBytes_ + data->Length() > kMaxRowBytes) {
    why.Set(MsgRemote::TooLarge) << (long long)kMaxRows;
    Fail(why);
    return;
  }
  rowBytes_ += data->Length();
  DbRecord r(&table_->Current());
  // A row that does not decode fails the request as BadAnswer, which ends the dispatch.
  if (!DmRemoteDecodeRow(*table_, *data, &r)) {
    why.Set(MsgRemote::BadAnswer) << "dmr-DbPipe";
    Fail(why);
    return;
  }
  rows_->push_back(std::move(r));
}

void DmRemoteConnection::OnBlock(Error*) {
  const StrPtr* data = GetVar("data");
  Error why;
  if (kind_ != kFile || !file_ || !data) {
    why.Set(MsgRemote::Unexpected) << "dmr-FileFetch";
    Fail(why);
    return;
  }
  // With maxBytes 100 and 60 bytes already written, a 50-byte block gives 110 > 100, so it fails
  // and none of the block is written.
  if (fileBytes_ + data->Length() > maxFileBytes_) {
    why.Set(MsgRemote::TooLarge) << maxFileBytes_;
    Fail(why);
    return;
  }
  fileBytes_ += data->Length();
  Error we;
  file_->Write(data->Text(), data->Length(), &we);
  if (we.Test()) Fail(we);
}

void DmRemoteConnection::OnMessage() {
  Error m;
  // Only messages of E_WARN severity or above become request failures. Lower-severity output from
  // the remote is dropped.
  m.UnMarshall0(this);
  m.Snap();
  // Output the remote meant for its user is no answer to a request;
  // warnings and failures are the request's.
  if (m.GetSeverity() >= E_WARN) {
    if (!requestError_.Test()) requestError_ = m;
    else requestError_.Merge(m);
  }
}

void DmRemoteConnection::OnUnexpected() {
  const StrPtr* f = GetVar("func");
  Error why;
  // "?" names the function when the remote sent no "func" value.
  why.Set(MsgRemote::Unexpected) << (f ? *f : StrRef("?"));
  Fail(why);
}

// Moves a handler's error into the request's failure, then clears e.
void DmRemoteConnection::OnHandlerError(Error* e) {
  if (e->Test()) Fail(*e);
  e->Clear();
}
