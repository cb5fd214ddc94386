// Rh: the server side of one connection.  An Rpc (its variables are those
// of the current message) that runs the client's command and call-backs.
//
// Life: created by the accept loop (the start time is taken then) ->
// Connect() accepts and sends the protocol variables -> Serve() dispatches
// until the client releases -> destroyed.  In the fork modes the parent
// destroys its copy right after the fork without sending anything.
//
// A command: RunFunction finds the name in the command table, parses the
// flags, runs the common set-up and the handler, then EndCommand reports
// any error, logs the end, sends the tracking report and invokes
// "release".  Command states: idle -> running (front end on the stack) ->
// awaiting a call-back (the handler asked for one) -> ended.
//
// Call-backs belong to the command that asked for them.  Every function
// name the running command hands the client to call ("confirm", "decline",
// "open", "write", "mergeConfirm", "mergeDecline"), every "handle" it
// names and every revision record it sends ("depotRec", "baseDepotRec")
// is noted, keyed by a digest with the server's secret, as it is set on an
// outgoing message.  A call-back is served only while that command has not
// ended, only under a name it handed out, with a handle it created and
// records it sent; anything else is "Illegal command usage.".  The notes
// go when the command ends.
#pragma once

#include "dm/dmcommand.h"
#include "policy/protections.h"
#include "rpc/rpc.h"
#include "server/cmdtable.h"
#include "server/rhmonitor.h"
#include "server/rhserver.h"
#include "support/flagset.h"
#include "support/lastchance.h"
#include "support/strdict.h"
#include "sys/logsink.h"

#include <string>
#include <unordered_set>
#include <vector>

class Rh : public Rpc, public DmCommand {
 public:
  explicit Rh(RhServer* server);
  ~Rh() override;

  static Rh* Of(Rpc* r) { return static_cast<Rh*>(r); }

  // Right after a successful accept: notes the peer's address while the
  // connection is certainly there.
  void Accepted();
  // The peer as logs name it: the address "ipaddr" claimed, and the one the
  // connection came from when they differ.
  StrBuf LoggedPeer() const;
  // Serves the accepted connection until the client releases it.
  void Serve();
  // Makes this connection's own key (Serve does); empty when the
  // system's random source fails, and the connection then serves no command.
  void MakeConnectionKey();

  // Handlers of the function tables.
  void RunFunction(Error* e);
  // Runs a command definition through the front end (flags, set-up,
  // handler, end of command).
  void RunCommand(const RhCommandDef& def, Error* e);
  void OnErrorHandler(Error* e);
  void TakeDroppedFailure(Error* e);
  void OnUnknownFunction(Error* e);
  void OnProtocol();
  void OnCrypto(Error* e);
  void ForwardToAuthServer(Error* e);

  // Ends the running command: reports e, logs, reports the tracking
  // figures and invokes "release" on the client.  e is cleared.
  void EndCommand(Error* e);
  // Sends an Error to the client in the form its protocol level takes.
  void ReportError(Error* e);
  // Logs a connection failure with the operation and date lines added.
  // One connection writes at most kLoggedErrors such entries; the rest
  // are counted and summarised in one line when the connection ends, so a
  // flood of bad messages cannot flood the log.
  static constexpr int kLoggedErrors = 5;
  void LogConnectionError(const Error& e);

  // The call-back digest: MD5 over the function name, the state (when
  // given), the connection's start time, the server's secret and this
  // connection's own random key.  The two keys never leave the server, so
  // a client can neither compute a digest nor reuse one on another
  // connection opened in the same second.
  StrBuf CallBackDigest(const StrPtr& func, const StrPtr* state);

  const StrPtr& StartTime() const { return startTime_; }
  int FatalCount() const { return fatals_; }

  // DmCommand.
  Rpc* GetRpc() override { return this; }
  const FlagSet& Flags() override { return flags_; }
  const ErrorId* Usage() override { return usage_; }
  DmCaller& Caller() override { return caller_; }
  void SetUp(DmSetupMode mode, Error* e) override { CommonSetUp(mode, DM_AUTH_NORMAL, e); }
  void SetUpAuth(DmSetupMode mode, DmAuthMode a, Error* e) override { CommonSetUp(mode, a, e); }
  const DmAuthResult* AuthResult() override { return &auth_; }
  bool CallerProved() override { return authenticated_ && authenticatedUser_ == caller_.user; }
  StrBuf CallerAddress() override;
  const PolicyMaps* CommandMaps() override { return caller_.maps.get(); }
  bool CallerRights(int bits, PolicyMaps* maps, Error* e) override;
  bool CallerHas(int bits) override;
  void Send(Error* msg) override { ReportError(msg); }
  void ProtectCallBack(const char* func, int state) override;
  StrBuf ServerAddress() override;
  StrBuf ListenAddress() override { return StrBuf(server_->Settings().port); }
  StrBuf ServerVersion() override;
  const StrPtr& ServerRoot() override { return server_->Root(); }
  const StrPtr& PeerAddress() override { return peer_; }
  const StrPtr& ClientProgram() override { return program_; }
  const StrPtr& ClientVersion() override { return version_; }
  int ClientProtocol() override { return clientLevel_; }
  int ApiLevel() override { return apiLevel_; }
  bool Tagged() override { return caller_.tagged; }
  int SecurityLevel() override { return security_ >= 0 ? security_ : server_->SecurityLevel(); }
  bool UnicodeServer() override { return server_->Unicode(); }
  void AwaitCallBack() override { awaiting_ = true; }
  void Audit(int action, const StrPtr& depotPath, int rev) override;
  HandleTable* Handles() override { return &handles_; }

 private:
  // Notes what the running command hands the client (see above).
  void VSetVar(const StrPtr& name, const StrPtr& value) override;
  // The first message must come within the handshake limit, the next
  // command within the idle limit; a running command waits unbounded.
  int ReceiveWaitMs() override;
  bool Issued(const char* kind, const StrPtr& value);
  static std::string IssuedKey(const char* kind, const StrPtr& value);
  void ClearIssued() { issued_.clear(); }
  void RunCallBack(const RhCommandDef& def, Error* e);
  void CommonSetUp(DmSetupMode mode, DmAuthMode authMode, Error* e);
  void Authenticate(DmSetupMode mode, DmAuthMode authMode, Error* e);
  void CheckCommandRights(Error* e);
  bool LoadProtections(Error* e);
  void LogCommandStart();
  // The command's arguments, with any password among them hidden.
  std::vector<StrBuf> ShownArgs();
  // The process monitor: this process's row at command start, at command
  // end (idle at level 2, else removed) and at connection end.
  void MonitorStart(const StrPtr& user, const StrPtr& client, const StrPtr& host,
                    const StrPtr& func, Error* e);
  void MonitorEnd();
  void MonitorClose();
  void LogInfoLine(const StrPtr& text);
  void Accounting(Error* e);
  StrBuf UsageText(long long cpuMillis) const;

  RhServer* server_;
  DmCaller caller_;
  FlagSet flags_;
  const ErrorId* usage_ = nullptr;  // the running command's
  LogSink log_;
  LogSink audit_;
  StrBuf peer_;
  StrBuf linkPeer_;  // the transport's own peer address, when "ipaddr" named another
  StrBuf startTime_;
  StrBuf connectionKey_;  // empty when the random source failed (keyError_)
  Error keyError_;
  StrBuf program_{"unknown"};
  StrBuf version_;
  StrBufDict clientProtocol_;  // the client's protocol variables, for forwarding
  HandleTable handles_;        // what a command leaves open for the client's call-backs

  int clientLevel_ = 0;
  int security_ = -1;  // the level read for the running command (-1: none yet)
  int apiLevel_ = 0;
  int proxyLevel_ = 0;
  bool tracking_ = false;
  int trackLevel_ = 0;
  bool protoTag_ = false;
  bool compressed_ = false;  // the stream was switched to compression
  // What the running command issued, by kind (a set: a command may issue
  // one per file, and each call-back is checked against them).
  std::unordered_set<std::string> issued_;

  // The running command.
  bool running_ = false;
  bool awaiting_ = false;
  bool ended_ = true;
  long long cmdStartMillis_ = 0;
  long long cmdStartCpu_ = 0;
  int fatals_ = 0;
  int loggedErrors_ = 0;
  int unloggedErrors_ = 0;

  // Authentication of this connection.
  bool authenticated_ = false;
  StrBuf authenticatedUser_;
  StrBuf challenge_;  // the token of the outstanding client-Crypto
  bool answered_ = false;
  StrBuf answerPassword_;  // the proofs of the answer ("token", "token2")
  StrBuf answerTicket_;
  DmAuthResult auth_;

  // The process monitor: the level read at the command's start, whether
  // this connection wrote a row of this process, and the poll.
  int monitorLevel_ = 0;
  bool monitored_ = false;
  RhMonitor rhMonitor_;

  // Protections of the current command's caller (shared with caller_).
  std::shared_ptr<PolicyProtections> protections_;
};
