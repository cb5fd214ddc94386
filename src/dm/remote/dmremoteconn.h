// DmRemoteConnection: one connection from this server to the server that
// holds a remote depot, opened on first use and kept for the rest of the
// command (one per remote depot per command).
//
// Opening: the depot's Address must be a TCP address (host:port or port;
// an "rsh" address, which would run a command, is not followed); the
// connect is bounded, and an address that leads back to this server itself
// is refused before any request is sent.  This side then sends "protocol"
// with "client" = "60" and records the remote's level ("server2", else
// "server") and case flag ("nocase") from the remote's "protocol".
//
// Requests (each dispatched until the remote releases it):
//   rmt-DbPipe     "table", "keyVal" (encoded start key), "version" (the
//                  local record version), "confirm" = "dmr-DbPipe"; rows
//                  come back one per dmr-DbPipe call (dmremoterow.h)
//   rmt-FileFetch  "lbrFile", "lbrRev", "lbrType", "depotFile", "rev",
//                  "confirm" = "dmr-FileFetch"; content comes back in blocks
// both with "os", "cwd", "client" empty, "user" = "remote", and "unicode"
// when this server runs in Unicode mode.
//
// Every byte from the remote is treated as hostile: each request has a
// deadline (KXREMOTETIMEOUT seconds, 30 when unset) however the remote
// trickles its answer, a message body is at most 1 MiB, an answer at most
// kMaxRows rows or kMaxRowBytes bytes, a fetched file at most the caller's
// limit; a row that does not decode, a function the request does not take
// (the control functions "exit" and "echo" included) or an error the
// remote reports fails the request, and after a failure
// the connection is not used again.  The remote's own error messages are
// copied into the request's error.
#pragma once

#include <memory>
#include <vector>

#include "db/dbrecord.h"
#include "rpc/rpc.h"

class FileSys;

// What this server is, for refusing addresses that lead back to it.
struct DmRemoteSelf {
  StrBuf serverAddress;  // the address the client reached ("ip:port")
  StrBuf listenAddress;  // the configured listening address (port text)
  bool unicode = false;  // this server runs in Unicode mode
};

struct DmRemoteHub {
  RpcHub hub;
};

class DmRemoteConnection : private DmRemoteHub, public Rpc {
 public:
  static constexpr int kMaxRows = 500000;
  static constexpr long long kMaxRowBytes = 256LL << 20;
  static constexpr unsigned kMaxMessage = 1u << 20;

  explicit DmRemoteConnection(const StrPtr& address);
  ~DmRemoteConnection() override;

  static DmRemoteConnection* Of(Rpc* r) { return static_cast<DmRemoteConnection*>(r); }

  // Connects; false with the reason in e.
  bool Open(const DmRemoteSelf& self, Error* e);
  // Takes over a transport already connected to a remote server (tests,
  // and callers that reach the remote another way); no address checks.
  bool Adopt(NetTransport* t, Error* e);
  // False once a request failed (the connection is then not used again).
  bool Usable() const { return usable_; }

  // Rows of table t from the start key (keyVal: its encoded key fields);
  // with prefix, rows whose first key field begins with the start's.
  bool FetchRows(const DbTableSchema& t, const StrPtr& keyVal, bool prefix,
                 std::vector<DbRecord>* rows, Error* e);
  // The content of one archive revision, written to out (open for write).
  bool FetchFile(const StrPtr& lbrFile, const StrPtr& lbrRev, int lbrType,
                 const StrPtr& depotFile, int rev, FileSys* out, long long maxBytes, Error* e);

  // The remote's level and case flag (after Open).
  int Level() const { return level_; }
  bool NoCase() const { return nocase_; }

  // Handlers of the function table.
  void OnProtocol();
  void OnRow(Error* e);
  void OnBlock(Error* e);
  void OnMessage();
  void OnUnexpected();
  void OnHandlerError(Error* e);

 private:
  bool Request(const char* func, Error* e);
  void Fail(const Error& why);
  static bool IsSelf(const DmRemoteSelf& self, const StrPtr& peer, const StrPtr& local);

  StrBuf address_;
  bool usable_ = false;
  bool unicode_ = false;
  int level_ = 0;
  bool nocase_ = false;
  long long timeoutMs_ = 30000;

  // The request being answered.
  enum Kind { kNone, kRows, kFile } kind_ = kNone;
  Error requestError_;
  const DbTableSchema* table_ = nullptr;
  std::vector<DbRecord>* rows_ = nullptr;
  long long rowBytes_ = 0;
  FileSys* file_ = nullptr;
  long long fileBytes_ = 0;
  long long maxFileBytes_ = 0;
};
