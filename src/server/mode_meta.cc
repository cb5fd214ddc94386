// Placeholder until the offline operation is built: it answers with a
// clear failure instead of pretending to work.
#include "server/modes.h"
#include "server/msgserver.h"
#include "sys/logsink.h"

int RunMetaMode(const ServerSettings&, int, char**) {
  Error e;
  e.Set(MsgServer::ModeUnavailable) << "Archive metadata dump (-m)";
  LogSink::Global()->Log(e);
  return 255;
}
