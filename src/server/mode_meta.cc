// kxd -m file...: describes each RCS archive's trunk revisions as journal
// records importing them (one change per revision), written to standard
// output.  Each archive's records are followed by a transaction marker.
// An archive that cannot be read is logged as "%file%: metadata dump
// failed" over its cause and the next one is tried; the exit status is
// 255 when any failed.
#include <memory>

#include "db/journalfmt.h"
#include "lbr/msglbr.h"
#include "lbr/rcsmeta.h"
#include "server/modes.h"
#include "sys/filesys.h"
#include "sys/logsink.h"
#include "sys/serverproc.h"

int RunMetaMode(const ServerSettings&, int argc, char** argv) {
  std::unique_ptr<FileSys> out(CreateFile(LFT_BINARY));
  out->Set(StrRef("-"));
  Error oe;
  out->Open(FOM_WRITE, &oe);
  if (oe.Test()) {
    LogSink::Global()->Log(oe);
    return 255;
  }
  RcsMetaDump dump;
  bool failed = false;
  for (int i = 0; i < argc; i++) {
    Error e;
    StrBuf lines;
    dump.Dump(StrRef(argv[i]), &lines, &e);
    if (e.Test()) {
      e.Set(MsgLbr::MetaDumpFailed) << argv[i];
      LogSink::Global()->Log(e);
      failed = true;
      continue;
    }
    DbJournalFmt::AppendMarker(&lines, JOP_END, SysGetPid(), SysNowSeconds());
    out->Write(lines.Text(), lines.Length(), &oe);
  }
  out->Close(&oe);
  if (oe.Test()) {
    LogSink::Global()->Log(oe);
    return 255;
  }
  return failed ? 255 : 0;
}
