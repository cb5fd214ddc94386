// RhServer: the service of one server process (start-up step 10 onwards):
// the RPC hub that listens and holds the function tables and protocol
// variables, the settings the connections need, the service's error and
// audit logs, the values read from the database counters, and the secret
// that keys the call-back digests.
//
// The database environment is opened by Open(): the counters "unicode",
// "monitor" and "security" are read from it, and it becomes the process's
// environment for the command front ends.  The security level read here
// is the one the handshake announces; each command reads the counter again
// before it authenticates (Rh), so a level raised applies at once.
#pragma once

#include "db/dbenv.h"
#include "rpc/rpchub.h"
#include "server/settings.h"
#include "sys/logsink.h"

class RhServer : public RpcHub {
 public:
  explicit RhServer(const ServerSettings& s);

  // Opens the database environment and reads the counters; prints the
  // "db files ... will be created" line for a new database unless inetd.
  void Open(Error* e);
  // Makes the secret behind the call-back digests (Open does); false,
  // with e set, when the system's random source fails.
  bool MakeSecret(Error* e);
  void Close();
  DbEnv* Env() { return &env_; }
  // Registers the function tables and sets the protocol variables.
  void SetUpTables();

  const ServerSettings& Settings() const { return settings_; }
  const StrPtr& Root() const { return settings_.root; }
  const StrPtr& AuthPort() const { return settings_.authPort; }

  LogSink* ServiceLog() { return &log_; }
  LogSink* AuditLog() { return &audit_; }
  bool AuditOn() const { return auditOn_; }
  // Points the service's logs at the configured files (step 12).
  void OpenLogs();

  bool Unicode() const { return unicode_; }
  int MonitorLevel() const { return monitor_; }
  int SecurityLevel() const { return security_; }

  // The per-server secret mixed into every call-back digest: random bytes
  // drawn at start-up, kept only in memory and inherited by forked
  // children, so a client cannot compute a digest itself.
  const StrPtr& Secret() const { return secret_; }

 private:
  ServerSettings settings_;
  DbEnv env_;
  LogSink log_;
  LogSink audit_;
  bool auditOn_ = false;
  bool unicode_ = false;
  int monitor_ = 0;
  int security_ = 0;
  StrBuf secret_;
};
