// LogSink: entry forms and the append-file target.
#include "sys/logsink.h"

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "common/testfile.h"
#include "server/msgserver.h"

namespace {

// Tagged rendering writes a header line, then each message on its own tab-indented line. Here the
// message set second (Operation) is printed above the one set first.
TEST(LogSink, TaggedAndUntaggedForms) {
  LogSink sink;
  Error e;
  e.Set(MsgServer::ConnectionBroken) << "1.2.3.4:5";
  e.Set(MsgServer::Operation) << "user-sync";
  EXPECT_EQ(sink.Render(e, true),
            "Vandrell server error:\n\tOperation: user-sync\n\tConnection from 1.2.3.4:5 broken.\n");

  // The word after the header's leading text follows the severity: E_WARN gives "warning", while
  // the broken-connection error gives "error".
  static const ErrorId kWarning = KX_MSG(E_WARN, 0, EV_NONE, ES_SERVER, 999, "A warning.");
  Error w;
  w.Set(kWarning);
  EXPECT_EQ(sink.Render(w, true), "Vandrell server warning:\n\tA warning.\n");

  Error info;
  // Untagged rendering adds no header and no tab, only the text and a newline.
  info.Set(MsgServer::Text) << "a line";
  EXPECT_EQ(sink.Render(info, false), "a line\n");

  Error fatal;
  fatal.Set(MsgServer::ExitedOnSignal) << 12 << 9;
  // SetTag replaces the header's leading text; the fatal signal entry still reads "error".
  sink.SetTag("other tag");
  EXPECT_EQ(sink.Render(fatal, true), "other tag error:\n\tProcess 12 exited on a signal 9!\n");
}

// Log, LogUntagged and WriteSignalSafe all append to the one file in call order. WriteSignalSafe
// takes raw bytes and a length and is framed like a tagged entry.
TEST(LogSink, FileTargetAppendsEveryEntry) {
  TestDir dir;
  std::string path = dir.path() + "/log";
  LogSink sink;
  sink.SetTarget(StrRef(path.c_str()));
  EXPECT_TRUE(sink.IsFile());
  Error probe;
  sink.TestOpen(&probe);
  EXPECT_FALSE(probe.Test());

  Error e;
  e.Set(MsgServer::HandshakeFailed);
  sink.Log(e);
  Error info;
  info.Set(MsgServer::Text) << "second";
  sink.LogUntagged(info);
  sink.WriteSignalSafe("third", 5, E_FATAL);
  EXPECT_EQ(ReadFile(path),
            "Vandrell server error:\n\tHandshake failed.\nsecond\n"
            "Vandrell server error:\n\tthird\n");

  // TestOpen reports a path whose directory is missing as an "open:" error with the path and the
  // system's reason.
  LogSink bad;
  bad.SetTarget(StrRef((dir.path() + "/no/such/log").c_str()));
  Error err;
  bad.TestOpen(&err);
  EXPECT_EQ(std::string(err.Text().Text()), "open: " + dir.path() + "/no/such/log: No such file or directory");

  // The word "syslog" as a target selects the system log, not a file of that name.
  LogSink sys;
  sys.SetTarget(StrRef("syslog"));
  EXPECT_TRUE(sys.IsSyslog());
  EXPECT_FALSE(sys.IsFile());
}

}  // namespace
