// Placeholder until the offline operation is built: it answers with a
// clear failure instead of pretending to work.
#include "server/modes.h"
#include "server/msgserver.h"
#include "sys/logsink.h"

int RunCommandMode(const ServerSettings&, int, char**) {
  Error e;
  e.Set(MsgServer::ModeUnavailable) << "Running a command under the table locks (-c)";
  LogSink::Global()->Log(e);
  return 255;
}
