// LogSink: where logged Errors go.  One process-wide instance (Global())
// carries start-up failures and the server's log entries; the connection
// service keeps further instances for its own error log and audit log.
//
// Targets: stderr (the default), syslog (file name "syslog"), or a file
// that is opened for append, written and closed for every entry, so that
// entries from several server processes never interleave.  On stderr each
// entry is written in one write() under an exclusive fcntl lock on
// descriptor 2.
//
// Tagged entries (failures) read: tag, " ", severity name, ":\n", then each
// message on its own line after a tab.  Untagged entries (informational
// lines) are the messages alone, each ended by a newline.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

class LogSink {
 public:
  LogSink() : tag_("Vandrell server") {}

  static LogSink* Global();

  void SetTag(const char* tag) { tag_.Set(tag); }
  const StrPtr& Tag() const { return tag_; }

  // "syslog" selects syslog; any other non-empty name is an append file;
  // an empty name returns to stderr.
  void SetTarget(const StrPtr& name);
  bool IsFile() const { return !file_.IsEmpty(); }
  bool IsSyslog() const { return syslog_; }
  bool IsConfigured() const { return syslog_ || IsFile(); }
  const StrPtr& FileName() const { return file_; }

  // Checks that the log file can be opened for append ("open" system error).
  void TestOpen(Error* e) const;

  // Writes the error tagged (failures and warnings) or untagged.
  void Log(const Error& err) const { Write(err, true); }
  void LogUntagged(const Error& err) const { Write(err, false); }
  void Write(const Error& err, bool tagged) const;

  // A tagged entry of one message already expanded, written without
  // allocating memory (for signal handlers).  Long texts are cut.
  void WriteSignalSafe(const char* text, int len, int severity) const;

  // Severity names used in tagged entries.
  static const char* SeverityName(int severity);

  // The raw form of one entry (exposed for tests).
  StrBuf Render(const Error& err, bool tagged) const;

 private:
  StrBuf tag_;
  StrBuf file_;
  bool syslog_ = false;
};
