#include "server/modes.h"
#include "server/msgserver.h"
#include "sys/logsink.h"

int RunServerMode(const ServerSettings& s) {
  Error e;
  LogSink* log = LogSink::Global();
  if (!s.log.IsEmpty()) {
    log->SetTarget(s.log);
    log->TestOpen(&e);
    if (e.Test()) {
      LogSink stderrSink;
      stderrSink.Log(e);
      return 255;
    }
  }
  e.Set(MsgServer::ModeUnavailable) << "The network server";
  log->Log(e);
  return 255;
}
