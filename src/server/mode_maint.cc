// Placeholder until the offline operation is built: it answers with a
// clear failure instead of pretending to work.
#include "server/modes.h"
#include "server/msgserver.h"
#include "sys/logsink.h"

int RunMaintMode(const ServerSettings&, int, char**) {
  Error e;
  e.Set(MsgServer::ModeUnavailable) << "Database maintenance (-x)";
  LogSink::Global()->Log(e);
  return 255;
}
